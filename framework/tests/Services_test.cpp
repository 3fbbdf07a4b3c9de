#include "framework/Services.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <atomic>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"

namespace {

using namespace zylar::fw;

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
  QElapsedTimer t;
  t.start();
  while (result < 0 && t.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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

}  // namespace
