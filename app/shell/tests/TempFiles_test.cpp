/*
 * Checks how temporary files pick their folder, how they are named and when they disappear. Tests
 * set the folder through the VIEW_TempDir profile value, while TMPDIR stands for the system's
 * folder, used when that value is blank or unusable. Raw descriptors, unlinked files and listed
 * streams are each exercised against real directories, so results are read back from the file
 * system as well as from return values.
 */
#include "shell/TempFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/ProfileValues.h"
#include "platform/TempFile.h"
#include "platform/TestRegistry.h"
#include "shell/DefaultExtensions.h"

namespace zp = zylar::platform;

namespace {

using zylar::fw::WriteProfileValue;

class TempFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/zylar-shell-XXXXXX";
    // mkdtemp rewrites the X's in place, so m_dir can only be taken from tmpl after this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    std::filesystem::create_directory(m_dir + "/chosen");
    std::filesystem::create_directory(m_dir + "/system");
    const char* old = std::getenv("TMPDIR");
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    m_oldTmp = old ? old : "";
    setenv("TMPDIR", (m_dir + "/system").c_str(), 1);
  }
  void TearDown() override {
    // The stream list outlives a single test, so leftovers are closed here to keep the next test's
    // counts starting at zero.
    CloseTempFile(nullptr);
    if (m_oldTmp.empty()) unsetenv("TMPDIR"); else setenv("TMPDIR", m_oldTmp.c_str(), 1);
    std::filesystem::remove_all(m_dir);
  }
  std::size_t Entries(const std::string& dir) const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
  }
  zp::ScopedTestRegistry m_reg;
  std::string m_dir;
  std::string m_oldTmp;
};

TEST_F(TempFilesTest, CheckTempFolder) {
  { std::ofstream(m_dir + "/file") << "x"; }
  struct Case {
    std::string in;
    bool passes;
    std::string out;
  };
  // Surrounding blanks are trimmed in place, and a blank entry becomes the system folder. A
  // missing path or a plain file fails but leaves the text unchanged.
  const Case cases[] = {
      {"  " + m_dir + "/chosen\t", true, m_dir + "/chosen"},
      {"", true, m_dir + "/system"},
      {"   ", true, m_dir + "/system"},
      {m_dir + "/missing", false, m_dir + "/missing"},
      {m_dir + "/file", false, m_dir + "/file"},
  };
  for (const Case& c : cases) {
    std::string folder = c.in;
    EXPECT_EQ(CheckTempFolder(folder), c.passes) << c.in;
    EXPECT_EQ(folder, c.out);
  }
}

TEST_F(TempFilesTest, FilesGoToTheChosenFolderWithTheProcessPrefix) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
  std::string base32;
  // Builds the process id in base 32, most significant digit first: 1000 is 31*32 + 8, giving "v8"
  // and the prefix "tv8". Longer ids keep only their two leading digits, so 40000 ("1720") gives
  // "t17".
  for (unsigned long v = static_cast<unsigned long>(getpid()); v; v /= 32) base32.insert(base32.begin(), kDigits[v % 32]);
  EXPECT_EQ(TempFilePrefix(), ("t" + base32).substr(0, 3));

  WriteProfileValue("VIEW_TempDir", m_dir + "/chosen");
  std::string a, b;
  const int fa = CreateTempFile(0, &a);
  const int fb = CreateTempFile(0, &b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  EXPECT_NE(a, b);
  for (const std::string& p : {a, b}) {
    EXPECT_EQ(std::filesystem::path(p).parent_path().string(), m_dir + "/chosen");
    EXPECT_EQ(std::filesystem::path(p).filename().string().rfind(TempFilePrefix(), 0), 0u);
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  ::close(fa);
  ::close(fb);

  std::string gone;
  const int fg = CreateTempFile(1, &gone);
  ASSERT_GE(fg, 0);
  EXPECT_FALSE(std::filesystem::exists(gone));  // removed at once; lives through its descriptor
  ::close(fg);
  std::string name;
  // With mode 2 the result is a status, not a descriptor to close: 0 means the file was made, and
  // it stays on disk under its name.
  EXPECT_EQ(CreateTempFile(2, &name), 0);
  EXPECT_TRUE(std::filesystem::exists(name));
}

// Libraries that make temporary files without the shell (the combine engine)
// follow the chosen folder once start-up has loaded the defaults.
TEST_F(TempFilesTest, ThePlatformsProgramFolderFollowsTheChoice) {
  zp::SetProgramTempFolderSource(nullptr);
  EXPECT_EQ(zp::ProgramTempFolder(), m_dir + "/system");
  LoadDefaultExtensions();
  WriteProfileValue("VIEW_TempDir", " " + m_dir + "/chosen ");
  EXPECT_EQ(zp::ProgramTempFolder(), m_dir + "/chosen");
  // The value is looked up on each call, so a folder that doesn't exist falls back to the system's
  // without reloading the defaults.
  WriteProfileValue("VIEW_TempDir", m_dir + "/gone");
  EXPECT_EQ(zp::ProgramTempFolder(), m_dir + "/system");
  zp::SetProgramTempFolderSource(nullptr);
}

TEST_F(TempFilesTest, AnEmptyOrBadFolderMeansTheSystemsFolder) {
  for (const char* chosen : {"", "/no/such/folder"}) {
    WriteProfileValue("VIEW_TempDir", chosen);
    std::string p;
    EXPECT_EQ(CreateTempFile(2, &p), 0);
    EXPECT_EQ(std::filesystem::path(p).parent_path().string(), m_dir + "/system") << chosen;
  }
  // Nowhere to go at all: a folder where no file can be made, whoever runs the test.
  setenv("TMPDIR", "/proc", 1);
  // The missing choice forces the fallback to TMPDIR, now /proc, so both attempts fail.
  WriteProfileValue("VIEW_TempDir", m_dir + "/missing");
  EXPECT_EQ(CreateTempFile(0, nullptr), -1);
  EXPECT_EQ(OpenTempFile(), nullptr);
}

TEST_F(TempFilesTest, StreamsAreListedAndClosedTogether) {
  WriteProfileValue("VIEW_TempDir", m_dir + "/chosen");
  std::FILE* a = OpenTempFile();
  std::FILE* b = OpenTempFile();
  std::FILE* c = OpenTempFile();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Entries(m_dir + "/chosen"), 0u);  // no names left to find
  EXPECT_EQ(std::fputs("frame", b), 1);
  EXPECT_EQ(OpenTempFileCount(), 3);
  EXPECT_EQ(CloseTempFile(b), 1);
  EXPECT_EQ(OpenTempFileCount(), 2);
  EXPECT_EQ(CloseTempFile(b), 0);  // no longer listed
  // A null argument closes whatever is still listed, here a and c, and returns how many that was.
  EXPECT_EQ(CloseTempFile(nullptr), 2);
  EXPECT_EQ(OpenTempFileCount(), 0);
}

}  // namespace
