#include "framework/Strings.h"

#include <algorithm>
#include <vector>

#include "strings/StringTable.h"

namespace zylar::fw {

namespace {

struct Entry {
  int id;
  const char* text;
};

constexpr Entry kCameraEntries[] = {
#include "CameraTexts.inc"
    {0, ""},
};

struct CameraTable {
  std::vector<Entry> entries;
  int duplicate = 0;
  CameraTable() {
    for (const Entry& e : kCameraEntries)
      if (e.id != 0) entries.push_back(e);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.id < b.id; });
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (entries[i].id == entries[i - 1].id) {
        duplicate = entries[i].id;
        break;
      }
    }
  }
  const Entry* Find(int id) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const Entry& e, int key) { return e.id < key; });
    return (it == entries.end() || it->id != id) ? nullptr : &*it;
  }
};

const CameraTable& Camera() {
  static const CameraTable table;
  return table;
}

}  // namespace

std::string_view LoadText(int id, TextTable table) {
  if (table == TextTable::Main) return zylar::strings::Text(id);
  const Entry* e = Camera().Find(id);
  return e ? std::string_view(e->text) : std::string_view();
}

bool HasText(int id, TextTable table) {
  if (table == TextTable::Main) return zylar::strings::Has(id);
  return Camera().Find(id) != nullptr;
}

int CameraTextCount() { return static_cast<int>(Camera().entries.size()); }
int CameraTextFirstDuplicate() { return Camera().duplicate; }

}  // namespace zylar::fw
