// The safe save every document writer uses: the old file survives every
// failure and no temporary file is left; links are followed to the real file;
// the replaced file's mode is kept and a new one follows the umask, which the
// save never changes; read-only targets are refused; any name length the file
// system allows works.
#include "platform/SafeSave.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace zp = zylar::platform;
namespace fs = std::filesystem;

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Saves `text` over target; true when the commit succeeded.
bool Save(const std::string& target, const std::string& text) {
  zp::SafeSave out;
  if (out.Begin(target) != zp::SaveStart::kReady) return false;
  if (::write(out.Fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
  return out.Commit();
}

class SafeSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder name with a space, dots and non-ASCII letters.
    std::string tmpl = std::string(ZYLAR_TEST_TMP) + "/safe s\u00e4ve.d-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    m_oldMask = ::umask(022);
  }
  void TearDown() override {
    ::umask(m_oldMask);
    fs::remove_all(m_dir);
  }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  // Names in the folder (and its sub-folders), links included.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(m_dir)) {
      names.push_back(fs::relative(e.path(), m_dir).string());
    }
    return names;
  }
  std::string m_dir;
  mode_t m_oldMask = 022;
};

TEST_F(SafeSaveTest, TemporaryFileBesideTheTargetBecomesTheTargetOnlyAtCommit) {
  const std::string target = Path("frame.fits");
  Write(target, "old");
  zp::SafeSave out;
  ASSERT_EQ(out.Begin(target), zp::SaveStart::kReady);
  EXPECT_EQ(fs::path(out.TempPath()).parent_path(), fs::path(target).parent_path());
  EXPECT_EQ(fs::path(out.TempPath()).filename().string().rfind(".frame.fits.tmp-", 0), 0u);
  ASSERT_EQ(::write(out.Fd(), "new", 3), 3);
  EXPECT_EQ(Read(target), "old");
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(Read(target), "new");
  EXPECT_EQ(Entries(), std::vector<std::string>{"frame.fits"});
}

TEST_F(SafeSaveTest, AbandonedOrFailedSavesLeaveTheOldFileAndNoTemporary) {
  const std::string target = Path("keep.tif");
  Write(target, "old");
  {
    zp::SafeSave out;
    ASSERT_EQ(out.Begin(target), zp::SaveStart::kReady);
    std::fputs("half", out.Stream());
  }  // destroyed without a commit
  {
    zp::SafeSave out;
    ASSERT_EQ(out.Begin(target), zp::SaveStart::kReady);
    out.Abandon();
    EXPECT_FALSE(out.Commit());
  }
  // A write that outgrows the file size limit (as a full disk would stop
  // it), in a child so that the limit stays there.
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    int code = 0;
    {
      zp::SafeSave out;
      if (out.Begin(target) != zp::SaveStart::kReady) {
        code = 2;
      } else {
        // The writer sees its write fail and gives up; the object abandons
        // the save.
        const std::string big(4000, 'x');
        std::size_t done = 0;
        ssize_t n = 0;
        while (done < big.size() && (n = ::write(out.Fd(), big.data() + done, big.size() - done)) > 0) {
          done += static_cast<std::size_t>(n);
        }
        if (done == big.size()) code = 3;
      }
    }
    ::_exit(code);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(Read(target), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"keep.tif"});
}

TEST_F(SafeSaveTest, ReplacedFileKeepsItsModeAndANewFileFollowsTheUmask) {
  for (mode_t mode : {0600u, 0640u, 0604u, 0755u, 0666u}) {
    SCOPED_TRACE(mode);
    const std::string target = Path("private.png");
    Write(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    ASSERT_TRUE(Save(target, "new"));
    EXPECT_EQ(ModeOf(target), mode);
    EXPECT_EQ(Read(target), "new");
  }
  for (mode_t mask : {022u, 027u, 077u, 0u}) {
    SCOPED_TRACE(mask);
    const std::string target = Path("new.bmp");
    fs::remove(target);
    ::umask(mask);
    ASSERT_TRUE(Save(target, "new"));
    EXPECT_EQ(ModeOf(target), 0666u & ~mask);
  }
}

// The process umask is shared by every thread: a save that set it to 0 for a
// moment would let another thread's file be created world-writable.
TEST_F(SafeSaveTest, TheUmaskIsNeverChangedOnTheWay) {
  ::umask(027);
  std::atomic<bool> done{false};
  std::atomic<int> readings{0};
  std::atomic<int> changed{0};
  std::thread watcher([&] {
    while (!done.load()) {
      std::ifstream status("/proc/self/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
          ++readings;
          if (std::strtol(line.c_str() + 6, nullptr, 8) != 027) ++changed;
        }
      }
    }
  });
  Write(Path("old"), "x");
  for (int i = 0; i < 20000 && changed.load() == 0; ++i) {
    // The mode is settled when the save begins: new files and replacements.
    zp::SafeSave out;
    ASSERT_EQ(out.Begin(Path(i % 2 ? "old" : "new")), zp::SaveStart::kReady);
  }
  done = true;
  watcher.join();
  if (readings.load() == 0) GTEST_SKIP() << "this kernel does not show the umask in /proc/self/status";
  EXPECT_EQ(changed.load(), 0);
}

TEST_F(SafeSaveTest, ReadOnlyTargetsAreRefusedBeforeAnythingIsMade) {
  const std::string target = Path("locked.fit");
  Write(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  EXPECT_TRUE(zp::IsReadOnlyTarget(target));
  zp::SafeSave out;
  EXPECT_EQ(out.Begin(target), zp::SaveStart::kReadOnly);
  EXPECT_EQ(out.Fd(), -1);
  EXPECT_EQ(Read(target), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"locked.fit"});
  // Through a link too.
  ASSERT_EQ(::symlink("locked.fit", Path("link.fit").c_str()), 0);
  EXPECT_TRUE(zp::IsReadOnlyTarget(Path("link.fit")));
  EXPECT_EQ(out.Begin(Path("link.fit")), zp::SaveStart::kReadOnly);

  const std::string writable = Path("open.fit");
  Write(writable, "old");
  EXPECT_FALSE(zp::IsReadOnlyTarget(writable));
  EXPECT_FALSE(zp::IsReadOnlyTarget(Path("missing.fit")));
  // A folder is no file to refuse as read-only; the save cannot make it one.
  ASSERT_EQ(::mkdir(Path("dir.fit").c_str(), 0555), 0);
  EXPECT_FALSE(zp::IsReadOnlyTarget(Path("dir.fit")));
  EXPECT_EQ(out.Begin(Path("dir.fit")), zp::SaveStart::kCannotCreate);
}

TEST_F(SafeSaveTest, LinksAreFollowedToTheFileTheyName) {
  ASSERT_EQ(::mkdir(Path("real").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Path("links").c_str(), 0700), 0);
  const std::string real = Path("real/image.tif");
  Write(real, "old");
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string link;
    std::string points;  // what the link holds
  } cases[] = {
      {"absolute", Path("links/abs.tif"), real},
      {"relative", Path("links/rel.tif"), "../real/image.tif"},
      {"chain", Path("links/chain.tif"), "rel.tif"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::symlink(c.points.c_str(), c.link.c_str()), 0);
    EXPECT_EQ(fs::canonical(zp::FollowFileLinks(c.link)), fs::canonical(real));
    zp::SafeSave out;
    ASSERT_EQ(out.Begin(c.link), zp::SaveStart::kReady);
    // Beside the real file, so that the rename stays on its file system.
    EXPECT_EQ(fs::canonical(fs::path(out.TempPath()).parent_path()), fs::canonical(Path("real")));
    const std::string text = "new " + std::to_string(++n);
    ASSERT_EQ(::write(out.Fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_TRUE(out.Commit());
    EXPECT_TRUE(IsLink(c.link));
    EXPECT_EQ(Read(real), text);
    EXPECT_EQ(ModeOf(real), 0600u);
  }
  // A link to a file not made yet makes it where the link points.
  ASSERT_EQ(::symlink("../real/later.tif", Path("links/later.tif").c_str()), 0);
  ASSERT_TRUE(Save(Path("links/later.tif"), "made"));
  EXPECT_TRUE(IsLink(Path("links/later.tif")));
  EXPECT_EQ(Read(Path("real/later.tif")), "made");
  // A loop of links names no file.
  ASSERT_EQ(::symlink("loop2", Path("links/loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", Path("links/loop2").c_str()), 0);
  EXPECT_EQ(zp::FollowFileLinks(Path("links/loop1")), "");
  zp::SafeSave out;
  EXPECT_EQ(out.Begin(Path("links/loop1")), zp::SaveStart::kCannotCreate);
}

TEST_F(SafeSaveTest, NamesUpToTheFileSystemLimitSave) {
  // 255 bytes: the longest name; the second one in two-byte letters, cut
  // for the temporary name between letters, never inside one.
  const std::string ascii(251, 'a');
  std::string letters;
  for (int i = 0; i < 125; ++i) letters += "\u00e4";
  for (const std::string& name : {ascii + ".fit", letters + ".fit"}) {
    SCOPED_TRACE(name.size());
    const std::string target = Path(name);
    Write(target, "old");
    zp::SafeSave out;
    ASSERT_EQ(out.Begin(target), zp::SaveStart::kReady);
    const std::string temp = fs::path(out.TempPath()).filename().string();
    EXPECT_LE(temp.size(), 1u + 64u + 5u + 6u);
    const std::string kept = temp.substr(1, temp.find(".tmp-") - 1);
    EXPECT_EQ(name.rfind(kept, 0), 0u);
    EXPECT_EQ(kept.size() % (name == ascii + ".fit" ? 1 : 2), 0u);
    ASSERT_EQ(::write(out.Fd(), "new", 3), 3);
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(Read(target), "new");
    fs::remove(target);
  }
  EXPECT_TRUE(Entries().empty());
}

TEST_F(SafeSaveTest, WhatCannotBeSavedIsRefused) {
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string target;
  } cases[] = {{"missing folder", Path("no/such.fit")},
               {"a folder as target", Path("folder")},
               {"empty path", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zp::SafeSave out;
    EXPECT_EQ(out.Begin(c.target), zp::SaveStart::kCannotCreate);
    EXPECT_NE(out.Error(), 0);
    EXPECT_FALSE(out.Commit());
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"folder"});
}

// A save that must not replace: a file that appears while the new one is
// written wins, whatever it holds, and the new file is dropped.
TEST_F(SafeSaveTest, ANoReplaceCommitNeverReplacesAFileThatAppearedMeanwhile) {
  const std::string target = Path("frame_0001.fit");
  {
    zp::SafeSave out;
    ASSERT_EQ(out.Begin(target), zp::SaveStart::kReady);
    ASSERT_EQ(::write(out.Fd(), "new", 3), 3);
    Write(target, "theirs");
    EXPECT_FALSE(out.CommitNoReplace());
    EXPECT_EQ(out.Error(), EEXIST);
  }
  EXPECT_EQ(Read(target), "theirs");
  EXPECT_EQ(Entries(), std::vector<std::string>{"frame_0001.fit"});
  // Nothing there: the file is made as a plain commit makes it.
  const std::string fresh = Path("frame_0002.fit");
  zp::SafeSave out;
  ASSERT_EQ(out.Begin(fresh), zp::SaveStart::kReady);
  ASSERT_EQ(::write(out.Fd(), "new", 3), 3);
  ASSERT_TRUE(out.CommitNoReplace());
  EXPECT_EQ(Read(fresh), "new");
  EXPECT_EQ(ModeOf(fresh), 0644u);
  EXPECT_EQ(Entries().size(), 2u);
}

}  // namespace
