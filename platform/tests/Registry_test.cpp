/*
 * Tests the registry store from the outside, through its calls and through the hive files it
 * writes. Keys and values are created by handle, then checked again after a reread, so that both
 * the state in memory and the REGEDIT4 text on disk are covered. Other tests fork processes to
 * check sharing and interrupted saves, plant damaged hives, or inject failures to see that memory
 * and file stay in step. Nearly all of them run in a scoped test registry with its own folder.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/TestRegistry.h"

namespace zp = zylar::platform;
using zp::RegKey;

namespace {

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string, so a check that some text is absent also passes when there is no file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the whole file behind the store's back, with no conversion of line ends.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Creates or opens a key below the current user and hands the handle to the caller, who closes it.
// A failure is recorded but does not end the test.
RegKey Create(const std::string& path, bool* created = nullptr) {
  RegKey k = zp::kNoKey;
  EXPECT_EQ(zp::RegCreateKey(zp::HKEY_CURRENT_USER, path, &k, created), zp::ERROR_SUCCESS);
  return k;
}

// Asks for the size first, then fetches exactly that many bytes. Nothing is stripped, so a text
// comes back with its terminator: "old" is four bytes.
std::string QueryBytes(RegKey k, const std::string& name, std::uint32_t* type) {
  std::uint32_t size = 0;
  if (zp::RegQueryValue(k, name, type, nullptr, &size) != zp::ERROR_SUCCESS) return "<missing>";
  std::string bytes(size, '\0');
  EXPECT_EQ(zp::RegQueryValue(k, name, type, bytes.data(), &size), zp::ERROR_SUCCESS);
  return bytes;
}

TEST(Registry, NamesCompareWithoutCaseAndKeepTheirCase) {
  zp::ScopedTestRegistry reg;
  RegKey k = Create("Software\\Halvane\\Zylar QX Parvo");
  ASSERT_EQ(zp::RegSetDword(k, "MyValue", 5), zp::ERROR_SUCCESS);
  // Overwrites the first value and does not add a second: the data becomes 6 while the name keeps
  // the spelling it was created with. Index 1 further down is therefore already past the end.
  ASSERT_EQ(zp::RegSetDword(k, "MYVALUE", 6), zp::ERROR_SUCCESS);  // the same value
  RegKey again = zp::kNoKey;
  ASSERT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "SOFTWARE\\halvane\\zylar qx parvo", &again), zp::ERROR_SUCCESS);
  std::uint32_t v = 0, size = 4;
  ASSERT_EQ(zp::RegQueryValue(again, "myvalue", nullptr, &v, &size), zp::ERROR_SUCCESS);
  EXPECT_EQ(v, 6u);
  std::string name;
  ASSERT_EQ(zp::RegEnumValue(again, 0, &name, nullptr, nullptr), zp::ERROR_SUCCESS);
  EXPECT_EQ(name, "MyValue");
  EXPECT_EQ(zp::RegEnumValue(again, 1, &name, nullptr, nullptr), zp::ERROR_NO_MORE_ITEMS);
  RegKey soft = zp::kNoKey;
  ASSERT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "software", &soft), zp::ERROR_SUCCESS);
  ASSERT_EQ(zp::RegEnumKey(soft, 0, &name), zp::ERROR_SUCCESS);
  EXPECT_EQ(name, "Halvane");
  // The case survives the file too.
  reg.Reread();
  ASSERT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "software\\HALVANE", &soft), zp::ERROR_SUCCESS);
  ASSERT_EQ(zp::RegEnumKey(soft, 0, &name), zp::ERROR_SUCCESS);
  EXPECT_EQ(name, "Zylar QX Parvo");
  for (RegKey h : {k, again, soft}) zp::RegCloseKey(h);
}

// Every type, size and name survives a save and a fresh read byte for byte.
TEST(Registry, TypesSizesAndOddNamesRoundTripThroughTheFile) {
  struct Case {
    std::string name;
    std::uint32_t type;
    std::string bytes;
  };
  // Byte strings with a NUL inside are built with an explicit length, as a plain literal would
  // stop at the first one. The set includes sizes that do not suit their type, such as a two-byte
  // dword and a text of size zero. The empty name is the key's default value and must stay
  // distinct from a value that is really named "@".
  const std::vector<Case> cases = {
      {"text", zp::REG_SZ, std::string("abc\0", 4)},
      {"empty text", zp::REG_SZ, std::string("\0", 1)},
      {"unterminated", zp::REG_SZ, "abc"},
      {"zero size text", zp::REG_SZ, ""},
      {"two lines", zp::REG_SZ, std::string("a\nb\"c\\d\0", 8)},
      {"utf8 \xC3\xA9", zp::REG_SZ, std::string("\xC3\xA9t\xC3\xA9\0", 6)},
      {"dword", zp::REG_DWORD, std::string("\x0a\x00\x00\x80", 4)},
      {"short dword", zp::REG_DWORD, std::string("\x01\x02", 2)},
      {"block", zp::REG_BINARY, std::string("\x00\xff\x10", 3)},
      {"empty block", zp::REG_BINARY, ""},
      {"multi", 7, std::string("a\0b\0\0", 5)},
      {"", zp::REG_SZ, std::string("default\0", 8)},
      {"quote\" back\\slash=eq", zp::REG_DWORD, std::string("\1\0\0\0", 4)},
      {"new\nline\ttab", zp::REG_BINARY, "x"},
      {"@", zp::REG_BINARY, "y"},
  };
  zp::ScopedTestRegistry reg;
  RegKey k = Create("Software\\Types");
  for (const Case& c : cases) {
    ASSERT_EQ(zp::RegSetValue(k, c.name, c.type, c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())),
              zp::ERROR_SUCCESS)
        << c.name;
  }
  zp::RegCloseKey(k);
  // Drops what is in memory, so the comparison below tests the writer and the parser together.
  reg.Reread();
  RegKey r = zp::kNoKey;
  ASSERT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Types", &r), zp::ERROR_SUCCESS);
  for (const Case& c : cases) {
    // 99 is none of the types in the table, so a query that fails to set the type is noticed.
    std::uint32_t type = 99, size = 0;
    ASSERT_EQ(zp::RegQueryValue(r, c.name, &type, nullptr, &size), zp::ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(size, c.bytes.size()) << c.name;
    EXPECT_EQ(QueryBytes(r, c.name, &type), c.bytes) << c.name;
  }
  // A buffer too small gives the size needed and copies nothing.
  char small[2] = {'?', '?'};
  // Goes in as the capacity, 2, and comes back as the length needed: 4 for "abc" and its
  // terminator.
  std::uint32_t size = sizeof small;
  EXPECT_EQ(zp::RegQueryValue(r, "text", nullptr, small, &size), zp::ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(small[0], '?');
  EXPECT_EQ(zp::RegQueryValue(r, "no such value", nullptr, nullptr, &size), zp::ERROR_FILE_NOT_FOUND);
  zp::RegCloseKey(r);

  const std::string file = ReadFile(reg.HiveFile());
  EXPECT_EQ(file.rfind("REGEDIT4\n", 0), 0u);
  EXPECT_NE(file.find("[HKEY_CURRENT_USER\\Software\\Types]\n"), std::string::npos);
  EXPECT_NE(file.find("\"text\"=\"abc\"\n"), std::string::npos);
  // The bytes 0a 00 00 80 are stored low byte first, so the number reads 8000000a.
  EXPECT_NE(file.find("\"dword\"=dword:8000000a\n"), std::string::npos);
  EXPECT_NE(file.find("\"block\"=hex:00,ff,10\n"), std::string::npos);
  EXPECT_NE(file.find("@=\"default\"\n"), std::string::npos);
  // A quoted text stands for one with a terminator. Without it the value has to be written as raw
  // bytes with its type number, or reading it back would add a fourth byte.
  EXPECT_NE(file.find("\"unterminated\"=hex(1):61,62,63\n"), std::string::npos);
}

TEST(Registry, ReadsAHandWrittenRegedit4File) {
  zp::ScopedTestRegistry reg;
  // Has what a person might type and the store does not write itself: CRLF line ends, a comment
  // line and continued hex lines. The name "x=" shows that a line is split at the equals sign
  // after the closing quote, not at the first one. In the file the path has a doubled backslash,
  // which reads back as a single one.
  WriteFile(reg.HiveFile(),
            "REGEDIT4\r\n\r\n; made by hand\r\n[HKEY_CURRENT_USER\\Software\\Hand]\r\n"
            "\"Long\"=hex:01,02,\\\r\n  03,04\r\n\"x=\"=hex:05,\\\r\n  06\r\n\"Word\"=dword:0000001f\r\n\"Path\"=\"C:\\\\x\"\r\n");
  RegKey k = zp::kNoKey;
  ASSERT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Hand", &k), zp::ERROR_SUCCESS);
  std::uint32_t type = 0;
  EXPECT_EQ(QueryBytes(k, "Long", &type), std::string("\1\2\3\4", 4));
  EXPECT_EQ(type, zp::REG_BINARY);
  EXPECT_EQ(QueryBytes(k, "x=", &type), std::string("\5\6", 2));
  EXPECT_EQ(QueryBytes(k, "Word", &type), std::string("\x1f\0\0\0", 4));
  EXPECT_EQ(QueryBytes(k, "Path", &type), std::string("C:\\x\0", 5));
  zp::RegCloseKey(k);
}

TEST(Registry, CreateOpenDeleteAndEnumerate) {
  zp::ScopedTestRegistry reg;
  RegKey k = zp::kNoKey;
  EXPECT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Missing", &k), zp::ERROR_FILE_NOT_FOUND);
  // A failed open must leave the handle at kNoKey.
  EXPECT_EQ(k, zp::kNoKey);
  bool created = false;
  RegKey a = Create("Software\\A\\B", &created);
  EXPECT_TRUE(created);
  // The same path in other case opens the existing key, so created has to be reset to false.
  RegKey a2 = Create("software\\a\\b", &created);
  EXPECT_FALSE(created);
  RegKey parent = Create("Software\\A");
  // The subkeys are created in the order B, c, a and listed as a, B, c. Sorting ignores case; by
  // byte value B would come first.
  Create("Software\\A\\c");
  Create("Software\\A\\a");
  std::vector<std::string> names;
  std::string name;
  for (std::uint32_t i = 0; zp::RegEnumKey(parent, i, &name) == zp::ERROR_SUCCESS; ++i) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "B", "c"}));

  // A key that still has subkeys cannot be deleted this way; RegDeleteTree below takes the whole
  // branch.
  EXPECT_EQ(zp::RegDeleteKey(zp::HKEY_CURRENT_USER, "Software\\A"), zp::ERROR_ACCESS_DENIED);
  EXPECT_EQ(zp::RegDeleteKey(parent, "b"), zp::ERROR_SUCCESS);
  // The handle is still open although its key was deleted, which is a different error from using a
  // closed handle, as tested further down.
  EXPECT_EQ(zp::RegSetDword(a, "x", 1), zp::ERROR_KEY_DELETED);  // its key is gone
  EXPECT_EQ(zp::RegDeleteKey(parent, "b"), zp::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(zp::RegDeleteTree(zp::HKEY_CURRENT_USER, "Software\\A"), zp::ERROR_SUCCESS);
  EXPECT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\A", &k), zp::ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(zp::RegCloseKey(a), zp::ERROR_SUCCESS);
  // A second close is reported and does no harm to other handles, so a handle value is not valid
  // again once closed.
  EXPECT_EQ(zp::RegCloseKey(a), zp::ERROR_INVALID_HANDLE);
  EXPECT_EQ(zp::RegSetDword(a, "x", 1), zp::ERROR_INVALID_HANDLE);
  // Values cannot be set on the hive root itself, only on keys below it.
  EXPECT_EQ(zp::RegSetDword(zp::HKEY_CURRENT_USER, "x", 1), zp::ERROR_ACCESS_DENIED);
  RegKey bad = zp::kNoKey;
  // Control characters are refused in key names. In the line-based file a newline would split the
  // key's header.
  EXPECT_EQ(zp::RegCreateKey(zp::HKEY_CURRENT_USER, "Software\\bad\nname", &bad), zp::ERROR_INVALID_NAME);
  EXPECT_EQ(zp::RegCreateKey(zp::HKEY_CURRENT_USER, "Software\\bad\x7f", &bad), zp::ERROR_INVALID_NAME);
  zp::RegCloseKey(a2);
  zp::RegCloseKey(parent);
}

// Key names hold any printable character but the backslash, as the Windows
// registry allows: brackets and a key line's other marks survive the file.
TEST(Registry, PrintableKeyNamesRoundTripThroughTheFile) {
  // Each name contains something that could be misread in the file: brackets that delimit a key
  // line, a leading dash that marks a deletion, a semicolon that starts a comment, or the marks of
  // a value line.
  const std::vector<std::string> names = {"Camera [USB]", "]", "[", "x]y[z", "-dash", ";semi", "\"quoted\"", "@", "=",
                                          "\xC3\xA9toile"};
  zp::ScopedTestRegistry reg;
  for (const std::string& n : names) {
    RegKey k = Create("Software\\Odd\\" + n);
    // Storing the name inside its own key shows later that each key came back with its own data
    // and was not mixed up with a neighbour.
    ASSERT_EQ(zp::RegSetString(k, "name", n), zp::ERROR_SUCCESS) << n;
    zp::RegCloseKey(k);
  }
  std::vector<std::string> problems;
  zp::SetRegistryProblemHandler([&](const std::string& p) { problems.push_back(p); });
  reg.Reread();
  for (const std::string& n : names) {
    RegKey k = zp::kNoKey;
    ASSERT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Odd\\" + n, &k), zp::ERROR_SUCCESS) << n;
    std::uint32_t type = 0;
    EXPECT_EQ(QueryBytes(k, "name", &type), n + std::string(1, '\0')) << n;
    zp::RegCloseKey(k);
  }
  EXPECT_TRUE(problems.empty());
  RegKey odd = zp::kNoKey;
  ASSERT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Odd", &odd), zp::ERROR_SUCCESS);
  // A count without names is enough here: a name cut at a bracket or split in two would change the
  // number of subkeys.
  std::uint32_t count = 0;
  while (zp::RegEnumKey(odd, count, nullptr) == zp::ERROR_SUCCESS) ++count;
  EXPECT_EQ(count, names.size());
  zp::RegCloseKey(odd);
}

TEST(Registry, HivesAreSeparateFiles) {
  zp::ScopedTestRegistry reg;
  RegKey m = zp::kNoKey;
  ASSERT_EQ(zp::RegCreateKey(zp::HKEY_LOCAL_MACHINE, "Software\\ASCOM", &m), zp::ERROR_SUCCESS);
  // The empty name sets the key's default value.
  ASSERT_EQ(zp::RegSetString(m, "", "x"), zp::ERROR_SUCCESS);
  RegKey u = zp::kNoKey;
  EXPECT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\ASCOM", &u), zp::ERROR_FILE_NOT_FOUND);
  EXPECT_NE(ReadFile(reg.HiveFile(true)).find("[HKEY_LOCAL_MACHINE\\Software\\ASCOM]"), std::string::npos);
  // The failed open above only looked at the user hive, and looking must not create its file.
  EXPECT_FALSE(std::filesystem::exists(reg.HiveFile(false)));
  zp::RegCloseKey(m);
}

// A change made by another process is seen by a process that had read the hive
// before, and a later change of its own does not wipe the other's out.
TEST(Registry, AnotherProcessesChangeIsSeenAndKept) {
  zp::ScopedTestRegistry reg;
  RegKey k = Create("Software\\Shared");
  ASSERT_EQ(zp::RegSetDword(k, "n", 1), zp::ERROR_SUCCESS);
  // The child starts with a copy of the parent's memory, including the hive as the parent last
  // knew it.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    RegKey c = zp::kNoKey;
    int rc = zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Shared", &c) == zp::ERROR_SUCCESS &&
                     zp::RegSetDword(c, "n", 2) == zp::ERROR_SUCCESS &&
                     zp::RegSetString(c, "child", "was here") == zp::ERROR_SUCCESS
                 ? 0
                 : 1;
    // Leaves with _exit so that the child does not run the test framework's shutdown or the
    // destructor of the parent's test registry. The exit code carries the result, as an assertion
    // failing in the child would not reach the parent.
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::uint32_t v = 0, size = 4;
  // Goes through the handle opened before the fork, so the parent has to notice that the file
  // changed and load it again.
  ASSERT_EQ(zp::RegQueryValue(k, "n", nullptr, &v, &size), zp::ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
  // This save must start from the child's version of the file. Written from the parent's older
  // copy it would erase "child", which is checked after the reread.
  ASSERT_EQ(zp::RegSetDword(k, "parent", 3), zp::ERROR_SUCCESS);
  zp::RegCloseKey(k);
  reg.Reread();
  k = zp::kNoKey;
  ASSERT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Shared", &k), zp::ERROR_SUCCESS);
  std::uint32_t type = 0;
  EXPECT_EQ(QueryBytes(k, "child", &type), std::string("was here\0", 9));
  EXPECT_EQ(QueryBytes(k, "parent", &type), std::string("\3\0\0\0", 4));
  zp::RegCloseKey(k);
}

// Two processes writing at the same time lose nothing: every write of both is in the file.
TEST(Registry, ConcurrentWritersLoseNothing) {
  zp::ScopedTestRegistry reg;
  zp::RegCloseKey(Create("Software\\Race"));
  // Two children with 25 values each must leave 50 in the key.
  constexpr int kEach = 25;
  std::vector<pid_t> kids;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      zp::RegUseFolder(reg.folder());
      RegKey c = zp::kNoKey;
      if (zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Race", &c) != zp::ERROR_SUCCESS) _exit(1);
      for (int i = 0; i < kEach; ++i) {
        // The names p0_0 to p0_24 and p1_0 to p1_24 never collide, so one update overwriting
        // another shows up as a missing value. Each set is a save of its own, which gives the
        // children many chances to interleave.
        if (zp::RegSetDword(c, "p" + std::to_string(p) + "_" + std::to_string(i), static_cast<std::uint32_t>(i)) !=
            zp::ERROR_SUCCESS)
          _exit(2);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  // Both children must have finished before the file is read. Code 1 means the key could not be
  // opened, 2 that a write failed.
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  reg.Reread();
  RegKey k = zp::kNoKey;
  ASSERT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Race", &k), zp::ERROR_SUCCESS);
  int count = 0;
  while (zp::RegEnumValue(k, static_cast<std::uint32_t>(count), nullptr, nullptr, nullptr) == zp::ERROR_SUCCESS) ++count;
  EXPECT_EQ(count, 2 * kEach);
  zp::RegCloseKey(k);
}

// A save cut short at any step leaves either the old file or the new one,
// never a torn one, and no damaged-file report at the next start.
TEST(Registry, SaveCutShortAtAnyStepLeavesOldOrNewFile) {
  // Each step runs in a fresh registry, so a file left behind by one interrupted save cannot
  // influence the next.
  for (int step = 0; step <= 5; ++step) {
    SCOPED_TRACE(step);
    zp::ScopedTestRegistry reg;
    RegKey k = Create("Software\\Crash");
    // Old and new differ in length and in every character, so a mixture of the two cannot pass for
    // either. "state" is not touched by the interrupted save and must survive in both outcomes.
    ASSERT_EQ(zp::RegSetString(k, "big", std::string(20000, 'o')), zp::ERROR_SUCCESS);
    ASSERT_EQ(zp::RegSetString(k, "state", "old"), zp::ERROR_SUCCESS);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The hook is a plain function pointer, which a lambda with captures cannot become. The step
      // is therefore passed through a static variable.
      static int s_step;
      s_step = step;
      // Ending the process inside the save imitates a crash at that point: no destructors run and
      // no stream buffers are flushed.
      zp::RegSetSaveStepHook(+[](int at) {
        if (at == s_step) _exit(42);
      });
      zp::RegSetString(k, "big", std::string(30000, 'n'));
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 42 proves that the hook fired at this step. If the save never reached it, the child would
    // end with 0 and the step would have tested nothing.
    EXPECT_EQ(WEXITSTATUS(status), 42);
    std::vector<std::string> problems;
    zp::SetRegistryProblemHandler([&](const std::string& p) { problems.push_back(p); });
    reg.Reread();
    RegKey r = zp::kNoKey;
    ASSERT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Crash", &r), zp::ERROR_SUCCESS);
    std::uint32_t type = 0;
    const std::string big = QueryBytes(r, "big", &type);
    // The new content counts from step 4 on: steps 0 to 3 must show 20000 times 'o', steps 4 and 5
    // 30000 times 'n'.
    const std::string expected = step >= 4 ? std::string(30000, 'n') : std::string(20000, 'o');
    EXPECT_EQ(big, expected + std::string(1, '\0'));
    EXPECT_EQ(QueryBytes(r, "state", &type), std::string("old\0", 4));
    EXPECT_TRUE(problems.empty());
    zp::RegCloseKey(r);
    zp::RegCloseKey(k);
  }
}

TEST(Registry, DamagedHiveIsReportedAndKeptAside) {
  struct Case {
    const char* what;
    std::string text;
  };
  // Each text breaks the format in one place: a missing header, data that stops in the middle of a
  // byte, a section of the other hive, or a name without quotes. An empty file also counts as
  // damaged, since it has no header either.
  const std::vector<Case> cases = {
      {"no header", "[HKEY_CURRENT_USER\\Software\\X]\n\"a\"=dword:1\n"},
      {"torn value", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\X]\n\"a\"=dword:00"
                     "00000001\n\"b\"=hex:01,0"},
      {"foreign hive", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\X]\n"},
      {"unquoted name", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\X]\na=dword:1\n"},
      {"empty file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zp::ScopedTestRegistry reg;
    // The file has to be in place before the first registry call, as that call loads the hive and
    // finds the damage.
    WriteFile(reg.HiveFile(), c.text);
    std::vector<std::string> problems;
    zp::SetRegistryProblemHandler([&](const std::string& p) { problems.push_back(p); });
    RegKey k = zp::kNoKey;
    // In some cases the key line itself is well-formed, yet the key must not be found: a damaged
    // hive is dropped whole, not used up to the bad line.
    EXPECT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\X", &k), zp::ERROR_FILE_NOT_FOUND);
    // One report per damaged file; it names the file and says where it was kept.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("HKEY_CURRENT_USER.reg"), std::string::npos);
    EXPECT_NE(problems[0].find("kept as"), std::string::npos) << problems[0];
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(reg.folder())) {
      // The rest of the name is not fixed, so the copy is searched for by this marker.
      if (e.path().filename().string().find(".damaged-") != std::string::npos) aside.push_back(e.path().string());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), c.text);
    // The hive goes on empty, and saving it makes a new file.
    RegKey n = Create("Software\\New");
    EXPECT_EQ(zp::RegSetDword(n, "v", 1), zp::ERROR_SUCCESS);
    // Read again after the save, to show that the new hive did not replace the copy set aside.
    EXPECT_EQ(ReadFile(aside[0]), c.text);
    zp::RegCloseKey(n);
  }
}

// Something at the hive's place that cannot be read (here a folder) is set
// aside like a damaged file, and never written over.
TEST(Registry, UnreadableHiveIsReportedAndKeptAside) {
  zp::ScopedTestRegistry reg;
  // A folder cannot be read as a hive, whatever the user's rights, so this also works when the
  // tests run as root. The file inside makes it non-empty and shows later that it was moved as it
  // was.
  std::filesystem::create_directory(reg.HiveFile());
  { std::ofstream(reg.HiveFile() + "/inside") << "x"; }
  std::vector<std::string> problems;
  zp::SetRegistryProblemHandler([&](const std::string& p) { problems.push_back(p); });
  // Creating the key is what loads the hive, so this one call has to report the problem, move the
  // folder away and go on with an empty hive.
  RegKey k = Create("Software\\After");
  EXPECT_EQ(zp::RegSetDword(k, "v", 1), zp::ERROR_SUCCESS);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("cannot be read"), std::string::npos) << problems[0];
  bool kept = false;
  for (const auto& e : std::filesystem::directory_iterator(reg.folder())) {
    if (e.path().filename().string().find(".damaged-") != std::string::npos) {
      kept = std::filesystem::exists(e.path() / "inside");
    }
  }
  EXPECT_TRUE(kept);
  // The save must have put a real file where the folder was.
  EXPECT_TRUE(std::filesystem::is_regular_file(reg.HiveFile()));
  zp::RegCloseKey(k);
}

TEST(Registry, InjectedFailuresChangeNothing) {
  zp::ScopedTestRegistry reg;
  RegKey k = Create("Software\\Inject");
  ASSERT_EQ(zp::RegSetDword(k, "v", 1), zp::ERROR_SUCCESS);
  const std::string before = ReadFile(reg.HiveFile());

  // The last argument limits the failure to one write, so the set after the checks goes through
  // without clearing anything.
  zp::RegInjectFailure(zp::RegFailure::Write, zp::ERROR_DISK_FULL, 1);
  EXPECT_EQ(zp::RegSetDword(k, "v", 2), zp::ERROR_DISK_FULL);
  std::uint32_t v = 0, size = 4;
  ASSERT_EQ(zp::RegQueryValue(k, "v", nullptr, &v, &size), zp::ERROR_SUCCESS);
  EXPECT_EQ(v, 1u);  // memory holds what the file holds
  // The failed save must leave the file unchanged byte for byte, not just readable.
  EXPECT_EQ(ReadFile(reg.HiveFile()), before);
  EXPECT_EQ(zp::RegSetDword(k, "v", 3), zp::ERROR_SUCCESS);  // count 1: only one failure

  // Without a count both creates fail. The key must not exist afterwards, which is checked once
  // the failures are cleared.
  zp::RegInjectFailure(zp::RegFailure::Create, zp::ERROR_ACCESS_DENIED);
  RegKey c = zp::kNoKey;
  EXPECT_EQ(zp::RegCreateKey(zp::HKEY_CURRENT_USER, "Software\\Other", &c), zp::ERROR_ACCESS_DENIED);
  EXPECT_EQ(zp::RegCreateKey(zp::HKEY_CURRENT_USER, "Software\\Other", &c), zp::ERROR_ACCESS_DENIED);
  // Failures are kept per kind of operation: this one makes opening an existing key fail, although
  // nothing is wrong with the key.
  zp::RegInjectFailure(zp::RegFailure::Open, zp::ERROR_ACCESS_DENIED);
  EXPECT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Inject", &c), zp::ERROR_ACCESS_DENIED);
  zp::RegClearInjectedFailures();
  EXPECT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Other", &c), zp::ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Inject", &c), zp::ERROR_SUCCESS);
  zp::RegCloseKey(c);
  zp::RegCloseKey(k);
}

TEST(Registry, BatchWritesOnceAndAFailedCommitDropsItsChanges) {
  zp::ScopedTestRegistry reg;
  RegKey k = Create("Software\\Batch");
  {
    // While the batch is open, changes stay in memory and the sets still report success. Trouble
    // with the file therefore shows up only in the result of Commit.
    zp::RegistryBatch batch;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(zp::RegSetDword(k, "v" + std::to_string(i), 7), zp::ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(reg.HiveFile()).find("\"v0\""), std::string::npos);  // not written yet
    EXPECT_EQ(batch.Commit(), zp::ERROR_SUCCESS);
  }
  // The last of the 100 values is enough to show that the commit wrote the whole batch.
  EXPECT_NE(ReadFile(reg.HiveFile()).find("\"v99\"=dword:00000007"), std::string::npos);
  {
    zp::RegistryBatch batch;
    ASSERT_EQ(zp::RegSetDword(k, "late", 1), zp::ERROR_SUCCESS);
    // Injected after the set, so that it hits the commit's write.
    zp::RegInjectFailure(zp::RegFailure::Write, zp::ERROR_WRITE_FAULT, 1);
    EXPECT_EQ(batch.Commit(), zp::ERROR_WRITE_FAULT);
  }
  std::uint32_t size = 0;
  // Memory must go back to what the file holds; a value that was never saved would otherwise seem
  // to exist until the next start.
  EXPECT_EQ(zp::RegQueryValue(k, "late", nullptr, nullptr, &size), zp::ERROR_FILE_NOT_FOUND);
  zp::RegCloseKey(k);
}

TEST(Registry, FolderComesFromTheEnvironment) {
  zp::RegUseFolder(std::string());
  const char* old = std::getenv("ZYLAR_REGISTRY_DIR");
  // Copied at once, because the pointer from getenv may become invalid when the environment is
  // changed below.
  const std::string saved = old ? old : "";
  setenv("ZYLAR_REGISTRY_DIR", "/some/where/", 1);
  // Called again after each change to the environment, before the folder is asked for.
  zp::RegUseFolder(std::string());
  // The trailing slash is dropped, so file names can be joined to the result without doubling it.
  EXPECT_EQ(zp::RegistryFolder(), "/some/where");
  unsetenv("ZYLAR_REGISTRY_DIR");
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string savedXdg = oldXdg ? oldXdg : "";
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("XDG_CONFIG_HOME", "/xdg", 1);
  zp::RegUseFolder(std::string());
  EXPECT_EQ(zp::RegistryFolder(), "/xdg/ZylarQX");
  // A relative folder would depend on the current directory. The result falls back to .config
  // below HOME.
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", "/home/someone", 1);
  zp::RegUseFolder(std::string());
  EXPECT_EQ(zp::RegistryFolder(), "/home/someone/.config/ZylarQX");
  // Without HOME the account's home folder, never a shared one such as /tmp.
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  zp::RegUseFolder(std::string());
  const std::string homeless = zp::RegistryFolder();
  // rfind with position 0 matches only at the start, so this rejects a path that begins with /tmp
  // and not one that merely contains it.
  EXPECT_EQ(homeless.rfind("/tmp", 0), std::string::npos) << homeless;
  const struct passwd* pw = getpwuid(geteuid());
  // The account may have no entry or no absolute home folder, for instance in a container; the
  // exact path is checked only when there is one.
  if (pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    EXPECT_EQ(homeless, std::string(pw->pw_dir) + "/.config/ZylarQX");
  }
  // Puts the environment back for the tests that follow. The checks above are all EXPECT, which do
  // not leave the function, so this part is reached even when one fails. A variable that was unset
  // or empty before is not set again.
  if (!savedHome.empty()) setenv("HOME", savedHome.c_str(), 1);
  if (!savedXdg.empty()) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  if (!saved.empty()) setenv("ZYLAR_REGISTRY_DIR", saved.c_str(), 1);
  zp::RegUseFolder(std::string());
}

}  // namespace
