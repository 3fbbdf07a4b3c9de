#pragma once

#include <string>
#include <string_view>

namespace zylar::strings {

// The main program's string table: texts by number, as the resource tables
// of the original program held them. Texts are UTF-8.
//
// Text(id) returns the text, or an empty view when the table has no such id.
// The views point into static storage and stay valid for the whole run.
std::string_view Text(int id);

// True when the table holds an entry for id.
bool Has(int id);

// Number of entries in the table (for the table's own checks).
int Count();

// The id of the first entry that appears twice in the sources, or 0.
int FirstDuplicateId();

}  // namespace zylar::strings
