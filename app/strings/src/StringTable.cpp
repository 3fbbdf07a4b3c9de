/*
 * Answers lookups by number from a compiled-in array, copied on first use into a vector sorted by
 * id and then searched by halving. The public functions all go through that one table, so
 * whichever is called first pays for the sort.
 */
#include "strings/StringTable.h"

#include <algorithm>
#include <array>
#include <vector>

namespace zylar::strings {

namespace {

struct Entry {
  int id;
  const char* text;
};

constexpr Entry kEntries[] = {
#include "AllTexts.inc"
    {0, ""},  // sentinel so that an empty gathering still compiles
};

struct SortedTable {
  std::vector<Entry> entries;
  int duplicate = 0;

  SortedTable() {
    for (const Entry& e : kEntries) {
      // Drops the sentinel, so Count() leaves it out and Text(0) is empty.
      if (e.id != 0) entries.push_back(e);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.id < b.id; });
    // Equal ids are neighbours after the sort, so this stops at the lowest repeated one.
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (entries[i].id == entries[i - 1].id) {
        duplicate = entries[i].id;
        break;
      }
    }
  }
};

const SortedTable& Table() {
  static const SortedTable table;
  return table;
}

const Entry* Find(int id) {
  const auto& entries = Table().entries;
  auto it = std::lower_bound(entries.begin(), entries.end(), id,
                             [](const Entry& e, int key) { return e.id < key; });
  // The search may land on the next larger id.
  if (it == entries.end() || it->id != id) return nullptr;
  return &*it;
}

}  // namespace

std::string_view Text(int id) {
  const Entry* e = Find(id);
  return e ? std::string_view(e->text) : std::string_view();
}

bool Has(int id) { return Find(id) != nullptr; }

int Count() { return static_cast<int>(Table().entries.size()); }

int FirstDuplicateId() { return Table().duplicate; }

}  // namespace zylar::strings
