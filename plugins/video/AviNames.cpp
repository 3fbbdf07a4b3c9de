/*
 * Works out a free file name by looking at the names already in the folder. A number in brackets
 * at the end of the given name is split off as the starting count, and the folder is then scanned
 * for the same stem and extension to move past the highest number in use. The file is not created,
 * so the name is free only as of the scan.
 */
#include "AviNames.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

namespace zylar::video {
namespace {

namespace fs = std::filesystem;

// The decimal number that text is, when it fits an int.
std::optional<int> Number(const std::string& text) {
  // Ten digits are enough for INT_MAX, and the limit keeps the sum below from overflowing.
  if (text.empty() || text.size() > 10) return std::nullopt;
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > INT_MAX) return std::nullopt;
  return static_cast<int>(n);
}

}  // namespace

std::string MakeNextAviName(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::path(path);
  if (!fs::is_regular_file(p, ec)) {
    const std::size_t slash = path.rfind('/');
    // A bare name or one directly under the root has no folder to check.
    if (slash != std::string::npos && slash > 0 && !fs::is_directory(fs::path(path.substr(0, slash)), ec))
      return {};
    return path;
  }
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot in a folder name is no extension.
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  std::string rest = hasExt ? path.substr(0, dot) : path;
  const std::string ext = hasExt ? path.substr(dot) : std::string();
  long long count = 2;
  if (!rest.empty() && rest.back() == ')') {
    const std::size_t open = rest.rfind('(');
    if (open != std::string::npos && (slash == std::string::npos || open > slash)) {
      // With "a(5).avi" the rest becomes "a" and the count 5; the scan then meets that file itself
      // and moves on to 6.
      if (const auto n = Number(rest.substr(open + 1, rest.size() - open - 2))) {
        rest.erase(open);
        count = *n;
      }
    }
  }
  const std::size_t restSlash = rest.rfind('/');
  const std::string folder = restSlash == std::string::npos ? std::string(".") : rest.substr(0, restSlash + 1);
  const std::string stem = (restSlash == std::string::npos ? rest : rest.substr(restSlash + 1)) + "(";
  const std::string tail = ")" + ext;
  for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= stem.size() + tail.size() || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    const auto n = Number(name.substr(stem.size(), name.size() - stem.size() - tail.size()));
    // The sum is made in long long, as INT_MAX + 1 would overflow an int.
    if (n && *n >= count) count = static_cast<long long>(*n) + 1;
  }
  char number[32];
  std::snprintf(number, sizeof number, "(%lld)", count);
  return rest + number + ext;
}

}  // namespace zylar::video
