#include "framework/Strings.h"

#include <iterator>

#include "strings/StringTable.h"

namespace zylar::fw {

namespace {

constexpr zylar::strings::TextEntry kCameraEntries[] = {
#include "CameraTexts.inc"
    {0, ""},
};

const zylar::strings::TextTable& Camera() {
  static const zylar::strings::TextTable table(kCameraEntries, std::size(kCameraEntries));
  return table;
}

}  // namespace

std::string_view LoadText(int id, TextTable table) {
  if (table == TextTable::Main) return zylar::strings::Text(id);
  return Camera().Text(id);
}

bool HasText(int id, TextTable table) {
  if (table == TextTable::Main) return zylar::strings::Has(id);
  return Camera().Has(id);
}

int CameraTextCount() { return Camera().Count(); }
int CameraTextFirstDuplicate() { return Camera().FirstDuplicateId(); }

}  // namespace zylar::fw
