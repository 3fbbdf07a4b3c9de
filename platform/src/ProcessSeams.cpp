/*
 * Keeps a process-wide table of names and untyped pointers that one piece of code sets and another
 * looks up.
 */
#include "platform/ProcessSeams.h"

#include <map>
#include <string>

namespace zylar::platform {

namespace {

std::map<std::string, void*, std::less<>>& Seams() {
  static std::map<std::string, void*, std::less<>> seams;
  return seams;
}

}  // namespace

// Stores the bare pointer without owning it; null removes the entry.
void SetProcessSeam(std::string_view name, void* value) {
  if (value == nullptr) {
    auto it = Seams().find(name);
    if (it != Seams().end()) Seams().erase(it);
    return;
  }
  Seams()[std::string(name)] = value;
}

void* ProcessSeam(std::string_view name) {
  auto it = Seams().find(name);
  return it == Seams().end() ? nullptr : it->second;
}

}  // namespace zylar::platform
