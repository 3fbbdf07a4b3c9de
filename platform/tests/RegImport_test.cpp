/*
 * Feeds REGEDIT4 texts to the importer and checks what reaches the current-user hive. An import is
 * bound to one allowed key: a text that stays below it is written, and one that strays or is
 * malformed is refused as a whole with an error code and a reason. Two small helpers open the
 * store afresh to look at the result, so the checks do not depend on what the importer reports.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Registry.h"
#include "platform/TestRegistry.h"

namespace zp = zylar::platform;

namespace {

constexpr const char* kAllowed = "Software\\Halvane\\Zylar QX Parvo\\Settings";

// Reads a text value for comparison, with markers in place of a missing key or an unreadable
// value. The last stored byte is dropped as the terminator, so "1", stored as two bytes, returns
// "1"; size 0 gives an empty string instead of wrapping below zero. Values over 256 bytes do not
// fit and return "<no value>".
std::string Text(const std::string& path, const std::string& name) {
  zp::RegKey k = zp::kNoKey;
  if (zp::RegOpenKey(zp::HKEY_CURRENT_USER, path, &k) != zp::ERROR_SUCCESS) return "<no key>";
  char buf[256] = {};
  std::uint32_t size = sizeof buf;
  std::uint32_t type = 0;
  const long r = zp::RegQueryValue(k, name, &type, buf, &size);
  zp::RegCloseKey(k);
  if (r != zp::ERROR_SUCCESS) return "<no value>";
  return std::string(buf, size ? size - 1 : 0);
}

bool KeyExists(const std::string& path) {
  zp::RegKey k = zp::kNoKey;
  if (zp::RegOpenKey(zp::HKEY_CURRENT_USER, path, &k) != zp::ERROR_SUCCESS) return false;
  zp::RegCloseKey(k);
  return true;
}

TEST(RegImport, WritesTextsWordsAndBlocksBelowTheAllowedKey) {
  zp::ScopedTestRegistry reg;
  // Covers a quoted text, a dword and a hex block whose backslash carries it over to an indented
  // second line, all with CRLF line ends.
  const std::string text =
      "REGEDIT4\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Halvane\\Zylar QX Parvo\\Settings\\BarState]\r\n"
      "\"Buttons\"=\"57600,57601,0,57603\"\r\n"
      "\"Visible\"=dword:00000001\r\n"
      "\"Layout\"=hex:01,02,\\\r\n  03\r\n";
  // Pre-filled to show that a successful import clears the reason.
  std::string why = "unchanged";
  ASSERT_EQ(zp::RegImportText(text, kAllowed, &why), zp::ERROR_SUCCESS);
  EXPECT_TRUE(why.empty());
  const std::string key = std::string(kAllowed) + "\\BarState";
  EXPECT_EQ(Text(key, "Buttons"), "57600,57601,0,57603");
  zp::RegKey k = zp::kNoKey;
  ASSERT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, key, &k), zp::ERROR_SUCCESS);
  std::uint32_t word = 0, size = 4, type = 0;
  EXPECT_EQ(zp::RegQueryValue(k, "visible", &type, &word, &size), zp::ERROR_SUCCESS);
  EXPECT_EQ(type, zp::REG_DWORD);
  EXPECT_EQ(word, 1u);
  unsigned char block[8] = {};
  // size is both input and output: the previous query left the value's length in it, so the
  // buffer's capacity must be set again.
  size = sizeof block;
  EXPECT_EQ(zp::RegQueryValue(k, "Layout", &type, block, &size), zp::ERROR_SUCCESS);
  EXPECT_EQ(type, zp::REG_BINARY);
  // Stops here on a wrong length; otherwise block[2] could be an untouched zero byte.
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(block[2], 3);
  zp::RegCloseKey(k);
}

// Each text is refused whole: nothing of it reaches the store.
TEST(RegImport, RefusesEveryKeyOutsideAndEveryMalformedText) {
  struct Case {
    const char* what;
    std::string text;
    long code;
  };
  // A valid section placed ahead of most bad ones. If the importer wrote as it parsed, key A would
  // exist after the refusal.
  const std::string good = "[HKEY_CURRENT_USER\\Software\\Halvane\\Zylar QX Parvo\\Settings\\A]\n\"v\"=\"1\"\n";
  // Well-formed keys outside the allowed one give ERROR_ACCESS_DENIED, even with no values. Syntax
  // errors, deletions and the other hive give ERROR_INVALID_PARAMETER. "SettingsX" begins with the
  // allowed path but is a different key, so the comparison has to end at a backslash.
  const Case cases[] = {
      {"a sibling key", good + "[HKEY_CURRENT_USER\\Software\\Halvane\\Zylar QX Parvo\\Other]\n\"v\"=\"1\"\n",
       zp::ERROR_ACCESS_DENIED},
      {"a key above with a value", good + "[HKEY_CURRENT_USER\\Software\\Halvane]\n\"v\"=\"1\"\n",
       zp::ERROR_ACCESS_DENIED},
      {"a prefix that is no parent", "[HKEY_CURRENT_USER\\Software\\Halvane\\Zylar QX Parvo\\SettingsX]\n\"v\"=\"1\"\n",
       zp::ERROR_ACCESS_DENIED},
      {"an empty key outside", good + "[HKEY_CURRENT_USER\\Software\\Run]\n", zp::ERROR_ACCESS_DENIED},
      {"the other hive", good + "[HKEY_LOCAL_MACHINE\\Software\\Halvane\\Zylar QX Parvo\\Settings]\n\"v\"=\"1\"\n",
       zp::ERROR_INVALID_PARAMETER},
      {"a deletion", good + "[-HKEY_CURRENT_USER\\Software\\Halvane\\Zylar QX Parvo\\Settings\\A]\n",
       zp::ERROR_INVALID_PARAMETER},
      {"a value deletion", good + "\"v\"=-\n", zp::ERROR_INVALID_PARAMETER},
      {"broken data", good + "\"w\"=dword:xyz\n", zp::ERROR_INVALID_PARAMETER},
      {"no header", good, zp::ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    zp::ScopedTestRegistry reg;
    const std::string text = std::string(c.what) == "no header" ? c.text : "REGEDIT4\n\n" + c.text;
    std::string why;
    EXPECT_EQ(zp::RegImportText(text, kAllowed, &why), c.code) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_FALSE(KeyExists(std::string(kAllowed) + "\\A")) << c.what;
    // Looks higher up as well, so a parent key created on the way would also be caught.
    EXPECT_FALSE(KeyExists("Software\\Halvane")) << c.what;
  }
}

TEST(RegImport, RefusesANulCharacterAndNeverReadsPastTheText) {
  zp::ScopedTestRegistry reg;
  // The NUL is appended separately, since inside the literal it would end the string there.
  std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Halvane\\Zylar QX Parvo\\Settings\\A]\n\"v\"=\"1";
  text.push_back('\0');
  text += "\"\n";
  EXPECT_EQ(zp::RegImportText(text, kAllowed), zp::ERROR_INVALID_PARAMETER);
  // A text cut inside a quoted value is malformed, not read beyond its end.
  const std::string cut = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Halvane\\Zylar QX Parvo\\Settings\\A]\n\"v\"=\"1";
  EXPECT_EQ(zp::RegImportText(std::string_view(cut.data(), cut.size()), kAllowed), zp::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(KeyExists(std::string(kAllowed) + "\\A"));
}

TEST(RegImport, AFailedWriteLeavesNothingBehind) {
  zp::ScopedTestRegistry reg;
  zp::RegInjectFailure(zp::RegFailure::Write, zp::ERROR_WRITE_FAULT);
  const std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Halvane\\Zylar QX Parvo\\Settings\\A]\n\"v\"=\"1\"\n";
  EXPECT_NE(zp::RegImportText(text, kAllowed), zp::ERROR_SUCCESS);
  zp::RegClearInjectedFailures();
  // Reads from the file again, so neither memory nor disk may hold a trace of the failed import.
  reg.Reread();
  EXPECT_FALSE(KeyExists(std::string(kAllowed) + "\\A"));
}

}  // namespace
