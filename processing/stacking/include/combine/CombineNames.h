#pragma once

// CUtilCombineNames: names a combined result from the names of its sources.
// The names are fed in order with AddName; the builder keeps the part that
// all of them share (without regard to case), with 'X' at every digit
// position where they differ: M42_001.fit, M42_002.fit and M42_013.fit give
// "M42_0XX". When they share fewer than two leading characters (or differ in
// the first digit) the first name without its extension is the base, and the
// suffix is added unless the base already ends with it: moon.fit and sun.fit
// with "Combined" give "moon-Combined".

#include <cstdint>
#include <string>
#include <vector>

class CUtilCombineNames {
 public:
  CUtilCombineNames() = default;
  virtual ~CUtilCombineNames() = default;

  void AddName(const std::string& name);
  // force: the suffix is added to a common part as well.
  std::string BuildName(const std::string& suffix, bool force) const;
  // BuildName with the text of string id.
  std::string BuildNameId(int id, bool force) const;

  std::string FirstName;
  // One mark per character of the first name's stem: 0 a non-digit, 1 a
  // digit, 'X' a digit position at which the names differ.
  std::vector<std::uint8_t> DigitMarks;
  std::int32_t CommonLength = 0;

 private:
  bool m_started = false;
};
