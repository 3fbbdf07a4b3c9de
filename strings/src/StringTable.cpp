/*
 * Turns the text entries gathered by the includes into two sorted tables and finds texts in them
 * by binary search. The constructor sorts the entries, and Find, behind both Text and Has, relies
 * on that order. The free lookup functions ask the main table only.
 */
#include "strings/StringTable.h"

#include <algorithm>
#include <iterator>

namespace zylar::strings {

TextTable::TextTable(const TextEntry* entries, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (entries[i].id != 0) m_entries.push_back(entries[i]);
  }
  // Stable, so of two entries with one id Find reaches the one given earlier.
  std::stable_sort(m_entries.begin(), m_entries.end(),
                   [](const TextEntry& a, const TextEntry& b) { return a.id < b.id; });
  // Equal ids are now neighbours, so the lowest repeated id is kept: 20, 20, 10, 10 gives 10.
  for (std::size_t i = 1; i < m_entries.size(); ++i) {
    if (m_entries[i].id == m_entries[i - 1].id) {
      m_duplicate = m_entries[i].id;
      break;
    }
  }
}

const TextEntry* TextTable::Find(int id) const {
  auto it = std::lower_bound(m_entries.begin(), m_entries.end(), id,
                             [](const TextEntry& e, int key) { return e.id < key; });
  // With ids 10, 20 and 30, a search for 25 stops at 30, hence the comparison.
  if (it == m_entries.end() || it->id != id) return nullptr;
  return &*it;
}

std::string_view TextTable::Text(int id) const {
  const TextEntry* e = Find(id);
  return e ? std::string_view(e->text) : std::string_view();
}

bool TextTable::Has(int id) const { return Find(id) != nullptr; }

namespace {

constexpr TextEntry kEntries[] = {
#include "AllTexts.inc"
    {0, ""},  // so that an empty gathering still compiles
};

constexpr TextEntry kCameraEntries[] = {
#include "CameraTexts.inc"
    {0, ""},
};

}  // namespace

const TextTable& MainTable() {
  static const TextTable table(kEntries, std::size(kEntries));
  return table;
}

const TextTable& CameraTable() {
  static const TextTable table(kCameraEntries, std::size(kCameraEntries));
  return table;
}

std::string_view Text(int id) { return MainTable().Text(id); }

bool Has(int id) { return MainTable().Has(id); }

int Count() { return MainTable().Count(); }

int FirstDuplicateId() { return MainTable().FirstDuplicateId(); }

}  // namespace zylar::strings
