/*
 * Derives one output name from the names of several images by keeping what they share at the
 * start. The first AddName fixes the reference text and marks its digits; later calls can only
 * shorten the common length or mark a digit as differing, so add all names before asking for the
 * result. BuildName writes X for differing digits: M31_001.fit and M31_002.fit give M31_00X.
 * BuildNameId does the same with a suffix taken from the string table.
 */
#include "combine/CombineNames.h"

#include <algorithm>
#include <cctype>

#include "strings/StringTable.h"

namespace {

constexpr std::uint8_t kDiffers = 'X';

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The length of the name without its extension: up to its last '.', or the
// whole name when the only '.' is its first character or there is none.
std::size_t StemLength(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name.size() : dot;
}

}  // namespace

void CUtilCombineNames::AddName(const std::string& name) {
  if (!m_started) {
    m_started = true;
    FirstName = name;
    CommonLength = static_cast<std::int32_t>(StemLength(name));
    DigitMarks.assign(static_cast<std::size_t>(CommonLength), 0);
    for (std::int32_t i = 0; i < CommonLength; ++i) DigitMarks[static_cast<std::size_t>(i)] = IsDigit(name[i]) ? 1 : 0;
    return;
  }
  const std::int32_t end = std::min<std::int32_t>(CommonLength, static_cast<std::int32_t>(name.size()));
  std::int32_t i = 0;
  for (; i < end; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (Lower(name[at]) == Lower(FirstName[at])) continue;
    // A mismatch is tolerated only where both names hold a digit. A mark already set to kDiffers
    // is nonzero too, so a third name may differ there again.
    if (IsDigit(name[at]) && DigitMarks[at] != 0) {
      DigitMarks[at] = kDiffers;
      continue;
    }
    break;
  }
  CommonLength = i;
}

std::string CUtilCombineNames::BuildName(const std::string& suffix, bool force) const {
  std::string base;
  bool append;
  if (CommonLength >= 2 && !DigitMarks.empty() && DigitMarks[0] != kDiffers) {
    base = FirstName.substr(0, static_cast<std::size_t>(CommonLength));
    for (std::size_t i = 0; i < base.size(); ++i)
      if (DigitMarks[i] == kDiffers) base[i] = 'X';
    append = force;
  } else {
    // With too little in common, or a differing first digit, the first name's stem serves, and the
    // suffix is added unless already there, whatever force says.
    base = FirstName.substr(0, StemLength(FirstName));
    append = !(base.size() >= suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0);
  }
  if (!append || suffix.empty()) return base;
  if (!base.empty() && IsAlnum(base.back())) base += '-';
  return base + suffix;
}

std::string CUtilCombineNames::BuildNameId(int id, bool force) const {
  return BuildName(std::string(zylar::strings::Text(id)), force);
}
