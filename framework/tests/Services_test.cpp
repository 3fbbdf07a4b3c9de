#include "framework/Services.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QDir>
#include <QLocalSocket>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"

namespace {

using namespace zylar::fw;

// Runs the event loop until flag is set (no longer -1) or ms have passed.
void PumpUntilSet(const std::atomic<int>& flag, int ms) {
  QElapsedTimer t;
  t.start();
  while (flag < 0 && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(WaitCursor, CountedGuardRestoresOnceAtTheEnd) {
  zylar::fw::test::App();
  {
    WaitCursor outer;
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    {
      WaitCursor inner;
      EXPECT_EQ(WaitCursor::Depth(), 2);
    }
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
  }
  EXPECT_EQ(WaitCursor::Depth(), 0);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(SingleInstance, SecondStartSendsItsOpenCommand) {
  zylar::fw::test::App();
  const std::string name = "zylar-test-" + std::to_string(::getpid());
  SingleInstance first(name);
  std::vector<std::string> got;
  first.SetCommandHandler([&](const std::string& t) { got.push_back(t); });
  ASSERT_TRUE(first.Listen());
  // The second start runs on its own thread: its Send waits for the answer
  // that the first instance's event loop gives.
  std::atomic<int> result{-1};
  std::thread sender([&] {
    SingleInstance second(name);
    result = second.Send("[open(\"/data/M42.fit\")]", 2000) ? 1 : 0;
  });
  PumpUntilSet(result, 3000);
  sender.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(got, std::vector<std::string>{"[open(\"/data/M42.fit\")]"});
  SingleInstance again(name);
  EXPECT_FALSE(again.Listen());  // the first instance still listens
  SingleInstance probe(name + "-none");
  EXPECT_FALSE(probe.Send("[open(\"x\")]", 100));  // nobody listens there
  SingleInstance lines(name);
  EXPECT_FALSE(lines.Send("two\nlines", 100));     // refused before sending
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    m_had = std::getenv(name) != nullptr;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_had) setenv(m_name, m_old.c_str(), 1); else unsetenv(m_name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  std::string m_old;
  bool m_had = false;
};

bool OwnerOnlySocket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

// The socket of a bare name is the user's: in a private runtime folder when
// there is one, else in the temporary folder under a name with the user id;
// either way only the owner may connect. (The folders are short ones in /tmp:
// a socket's address holds at most 106 bytes, the next tests cover deeper ones.)
TEST(SingleInstance, TheChannelBelongsToTheUser) {
  zylar::fw::test::App();
  std::string base = "/tmp/zylar-si-XXXXXX";
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  const std::string runtime = base + "/rt";
  const std::string temp = base + "/tmp";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(temp);
  ScopedEnv tmpdir("TMPDIR", temp);
  const std::string name = "zylar-user-" + std::to_string(::getpid());
  ::chmod(runtime.c_str(), 0700);
  {
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
    {
      SingleInstance first(name);
      ASSERT_TRUE(first.Listen());
      EXPECT_TRUE(OwnerOnlySocket(runtime + "/" + name));
    }
    // A runtime folder that others may enter is not the user's own.
    ::chmod(runtime.c_str(), 0755);
    const std::string fallback = temp + "/" + name + "-" + std::to_string(::getuid());
    {
      SingleInstance first(name);
      ASSERT_TRUE(first.Listen());
      EXPECT_TRUE(OwnerOnlySocket(fallback));
      EXPECT_FALSE(std::filesystem::exists(runtime + "/" + name));
    }
    unsetenv("XDG_RUNTIME_DIR");
    {
      SingleInstance first(name);
      ASSERT_TRUE(first.Listen());
      EXPECT_TRUE(OwnerOnlySocket(fallback));
    }
  }
  std::filesystem::remove_all(base);
}

// Regression: a runtime or temporary folder too deep for a socket's address
// made Listen fail, and the program took itself for a second instance.
TEST(SingleInstance, AFolderTooDeepForASocketGivesWayToTmp) {
  zylar::fw::test::App();
  const std::string deep = std::string(ZYLAR_TEST_TMP) + "/" + std::string(110, 'd');
  std::filesystem::create_directories(deep);
  ::chmod(deep.c_str(), 0700);
  ScopedEnv xdg("XDG_RUNTIME_DIR", deep);
  ScopedEnv tmpdir("TMPDIR", deep);
  const std::string name = "zylar-deep-" + std::to_string(::getpid());
  SingleInstance first(name);
  ASSERT_TRUE(first.Listen());
  EXPECT_TRUE(OwnerOnlySocket("/tmp/" + name + "-" + std::to_string(::getuid())));
  EXPECT_FALSE(std::filesystem::exists(deep + "/" + name));
  SingleInstance second(name);
  EXPECT_FALSE(second.Listen());  // it finds the first one on the same channel
}

// Regression: Qt listens on no path of 107 bytes, though the address holds
// one, and binds a socket first in a new folder beside it ("<folder>/.XXXXXX/s",
// 10 bytes after the folder); either too long made Listen fail.
TEST(SingleInstance, APathQtCannotListenOnGivesWayToTmp) {
  zylar::fw::test::App();
  std::string base = "/tmp/zylar-si-XXXXXX";
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  const std::string uid = "-" + std::to_string(::getuid());
  const std::string shallow = base + "/t";
  const std::string deep = base + "/" + std::string(98 - base.size() - 1, 't');  // 98 bytes
  struct Case {
    std::string folder, name;
  } cases[] = {
      {shallow, std::string(107 - shallow.size() - 1 - uid.size(), 'n')},  // a path of 107 bytes
      {deep, "zq"},                                                        // a first bind of 108
  };
  ScopedEnv xdg("XDG_RUNTIME_DIR", "");  // no runtime folder
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + "/" + c.name);
    std::filesystem::create_directories(c.folder);
    ScopedEnv tmpdir("TMPDIR", c.folder);
    SingleInstance first(c.name);
    ASSERT_TRUE(first.Listen());
    EXPECT_TRUE(OwnerOnlySocket("/tmp/" + c.name + uid));
  }
  std::filesystem::remove_all(base);
}

// A client that connects and sends nothing, or only part of a line, is
// dropped after the time-out; one that sends more than a command may hold is
// dropped at once. Neither reaches the handler, and the channel keeps serving.
TEST(SingleInstance, SilentAndOversizedClientsAreDropped) {
  zylar::fw::test::App();
  const std::string path =
      (std::filesystem::temp_directory_path() / ("zylar-silent-" + std::to_string(::getpid()))).string();
  SingleInstance first(path);
  first.SetClientTimeout(200);
  std::vector<std::string> got;
  first.SetCommandHandler([&](const std::string& t) { got.push_back(t); });
  ASSERT_TRUE(first.Listen());
  struct Case {
    const char* what;
    QByteArray bytes;
  };
  const Case cases[] = {{"nothing", QByteArray()},
                        {"half a line", QByteArray("[open(\"/data/a.fit")},
                        {"one MiB", QByteArray(1 << 20, 'x')}};
  for (const Case& c : cases) {
    std::atomic<int> dropped{-1};
    std::thread client([&] {
      QLocalSocket socket;
      socket.connectToServer(QString::fromStdString(path));
      if (!socket.waitForConnected(1000)) {
        dropped = 0;
        return;
      }
      if (!c.bytes.isEmpty()) {
        socket.write(c.bytes);
        socket.waitForBytesWritten(1000);
      }
      dropped = socket.waitForDisconnected(3000) || socket.state() == QLocalSocket::UnconnectedState ? 1 : 0;
    });
    PumpUntilSet(dropped, 5000);
    client.join();
    EXPECT_EQ(dropped, 1) << c.what;
  }
  EXPECT_TRUE(got.empty());
  std::atomic<int> result{-1};
  std::thread sender([&] { result = SingleInstance(path).Send("[open(\"/data/b.fit\")]", 2000) ? 1 : 0; });
  PumpUntilSet(result, 3000);
  sender.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(got, std::vector<std::string>{"[open(\"/data/b.fit\")]"});
}

}  // namespace
