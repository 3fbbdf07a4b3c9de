/*
 * Looks up text by id in the main table or, for any other selector, in the camera table; the count
 * and duplicate queries ask the camera table alone.
 */
#include "framework/Strings.h"

#include "strings/StringTable.h"

namespace zylar::fw {

namespace {

const zylar::strings::TextTable& Table(TextTable table) {
  return table == TextTable::Main ? zylar::strings::MainTable() : zylar::strings::CameraTable();
}

}  // namespace

std::string_view LoadText(int id, TextTable table) { return Table(table).Text(id); }

bool HasText(int id, TextTable table) { return Table(table).Has(id); }

int CameraTextCount() { return zylar::strings::CameraTable().Count(); }
int CameraTextFirstDuplicate() { return zylar::strings::CameraTable().FirstDuplicateId(); }

}  // namespace zylar::fw
