/*
 * Checks temporary files on the real file system: permissions, unique names, the moment the name
 * disappears, and the refusal to open anything that already exists. The fixture gives each test a
 * private folder, so counting its entries shows whether a name was left behind. One test replaces
 * the random part of the names with a fixed script to force collisions. The last test needs no
 * folder and instead changes TMPDIR, which the whole process shares, and puts it back.
 */
#include "platform/TempFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace zp = zylar::platform;

namespace {

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = zp::SystemTempFolder() + "/zylar-temp-XXXXXX";
    // mkdtemp replaces the six X characters inside the string itself, so the buffer has to be
    // writable and holds the final path afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::size_t Entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(m_dir), {}));
  }
  std::string m_dir;
};

TEST_F(TempFileTest, FilesAreOwnerOnlyUniqueAndRegular) {
  const mode_t old = ::umask(0);  // even a permissive umask gives 0600
  std::set<std::string> paths;
  // The files are kept here until the loop ends; if each closed at once, its name would be free
  // again and uniqueness among 50 live files would not be tested.
  std::vector<zp::TempFile> files;
  for (int i = 0; i < 50; ++i) {
    zp::TempFile t = zp::TempFile::Create(m_dir, "t1a", ".tmp", zp::TempDisposal::kUnlinkAtClose);
    ASSERT_TRUE(t.valid()) << t.error();
    struct stat st{};
    // lstat does not follow links, so a symbolic link at this path would fail the regular-file
    // check instead of passing as its target.
    ASSERT_EQ(::lstat(t.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 07777 takes in the set-id and sticky bits too, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(std::filesystem::path(t.path()).filename().string().rfind("t1a", 0), 0u);
    paths.insert(t.path());
    files.push_back(std::move(t));
  }
  ::umask(old);
  EXPECT_EQ(paths.size(), 50u);
  files.clear();
  EXPECT_EQ(Entries(), 0u);  // all removed at close
}

TEST_F(TempFileTest, DisposalDecidesWhenTheNameGoes) {
  zp::TempFile now = zp::TempFile::Create(m_dir, "n", "", zp::TempDisposal::kUnlinkNow);
  ASSERT_TRUE(now.valid());
  EXPECT_FALSE(std::filesystem::exists(now.path()));
  ASSERT_EQ(::write(now.fd(), "abc", 3), 3);  // still usable through its descriptor
  EXPECT_EQ(::lseek(now.fd(), 0, SEEK_SET), 0);
  char buf[3];
  EXPECT_EQ(::read(now.fd(), buf, 3), 3);

  zp::TempFile later = zp::TempFile::Create(m_dir, "c", "", zp::TempDisposal::kUnlinkAtClose);
  ASSERT_TRUE(later.valid());
  EXPECT_TRUE(std::filesystem::exists(later.path()));
  const std::string laterPath = later.path();
  // The move must hand over the duty to unlink: the name survives the move, and closing the new
  // owner removes it.
  zp::TempFile moved = std::move(later);
  EXPECT_TRUE(std::filesystem::exists(laterPath));
  EXPECT_EQ(moved.Close(), 0);
  EXPECT_FALSE(std::filesystem::exists(laterPath));

  std::string kept;
  {
    zp::TempFile keep = zp::TempFile::Create(m_dir, "k", "", zp::TempDisposal::kKeep);
    kept = keep.path();
  }
  EXPECT_TRUE(std::filesystem::exists(kept));
}

// Names handed out in turn: the first two are planted beforehand (a link to a
// victim file and a plain file), so the temporary file must skip both.
int g_nameIndex = 0;
// The index runs on between calls and wraps after four names, so a test sets it to 0 first to
// start from AAAAAA.
std::string ScriptedNames() {
  static const char* kNames[] = {"AAAAAA", "BBBBBB", "CCCCCC", "DDDDDD"};
  return kNames[g_nameIndex++ % 4];
}

TEST_F(TempFileTest, PlantedLinksAndTakenNamesAreNeverOpened) {
  const std::string victim = m_dir + "/victim";
  { std::ofstream(victim) << "precious"; }
  std::filesystem::create_symlink(victim, m_dir + "/tAAAAAA.tmp");
  { std::ofstream(m_dir + "/tBBBBBB.tmp") << "other"; }
  g_nameIndex = 0;
  zp::SetTempNameSourceForTests(&ScriptedNames);
  zp::TempFile t = zp::TempFile::Create(m_dir, "t", ".tmp", zp::TempDisposal::kUnlinkAtClose);
  // The script is taken out before the assertions, because a failing ASSERT leaves the test at
  // once and would keep it installed for later ones.
  zp::SetTempNameSourceForTests(nullptr);
  ASSERT_TRUE(t.valid()) << t.error();
  EXPECT_EQ(t.path(), m_dir + "/tCCCCCC.tmp");
  ASSERT_EQ(::write(t.fd(), "x", 1), 1);
  t.Close();
  std::string content;
  // Extraction reads one word, which is enough as both planted files hold a single word.
  std::ifstream(victim) >> content;
  EXPECT_EQ(content, "precious");
  std::ifstream(m_dir + "/tBBBBBB.tmp") >> content;
  EXPECT_EQ(content, "other");
  EXPECT_TRUE(std::filesystem::is_symlink(m_dir + "/tAAAAAA.tmp"));
}

TEST_F(TempFileTest, BadFolderOrPrefixFailsCleanly) {
  EXPECT_EQ(zp::TempFile::Create(m_dir + "/missing", "t", "", zp::TempDisposal::kUnlinkNow).error(), ENOENT);
  EXPECT_EQ(zp::TempFile::Create(m_dir, "../t", "", zp::TempDisposal::kUnlinkNow).error(), EINVAL);
  EXPECT_EQ(zp::TempFile::Create("", "t", "", zp::TempDisposal::kUnlinkNow).error(), EINVAL);
  int err = 0;
  EXPECT_EQ(zp::OpenTempStream(m_dir + "/missing", "t", &err), nullptr);
  EXPECT_EQ(err, ENOENT);
}

TEST_F(TempFileTest, StreamLeavesNoNameBehind) {
  std::FILE* f = zp::OpenTempStream(m_dir, "s");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Entries(), 0u);
  ASSERT_EQ(std::fwrite("hello", 1, 5, f), 5u);
  std::rewind(f);
  char buf[6] = {};
  ASSERT_EQ(std::fread(buf, 1, 5, f), 5u);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(std::fclose(f), 0);
}

TEST(SystemTempFolder, FollowsTmpdirWhenItIsAFolder) {
  const char* old = std::getenv("TMPDIR");
  // The value is copied because the setenv calls below may invalidate the pointer that getenv
  // returned.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", "/nonexistent-folder", 1);
  EXPECT_EQ(zp::SystemTempFolder(), "/tmp");
  // The trailing slash is dropped from the result, so callers can append "/name" without doubling
  // it.
  setenv("TMPDIR", "/usr/", 1);
  EXPECT_EQ(zp::SystemTempFolder(), "/usr");
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
}

}  // namespace
