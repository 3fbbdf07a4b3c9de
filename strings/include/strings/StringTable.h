#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zylar::strings {

// One line of a text table: `{id, "text"},` in the texts/*.inc files.
struct TextEntry {
  int id;
  const char* text;
};

// A table of texts by number, built once from entries in static storage
// (id 0 entries are ignored). Lookups return views into that storage.
class TextTable {
 public:
  TextTable(const TextEntry* entries, std::size_t count);

  // The text, or an empty view when the table has no such id.
  std::string_view Text(int id) const;
  bool Has(int id) const;
  int Count() const { return static_cast<int>(m_entries.size()); }
  // The id of the first entry that appears twice in the sources, or 0.
  int FirstDuplicateId() const { return m_duplicate; }

 private:
  const TextEntry* Find(int id) const;

  std::vector<TextEntry> m_entries;  // sorted by id
  int m_duplicate = 0;
};

// The two tables: the main program's (texts/main/*.inc) and the camera
// control library's (texts/camera/*.inc), whose numbers were assigned apart
// from the main program's and overlap them.
const TextTable& MainTable();
const TextTable& CameraTable();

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
