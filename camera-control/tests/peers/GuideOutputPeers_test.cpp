// The guide outputs against their peers: the relay box and the LX200 mount on
// a pseudo-terminal, the loopback Alpaca telescope, and the simulated
// camera's mount that they move.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "AlpacaTelescopePeer.h"
#include "GuideOutputSupport.h"
#include "PlugInTestSupport.h"
#include "SerialPeer.h"
#include "guide/GuideOutput.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"
#include "platform/TestRegistry.h"

namespace zc = zylar::camera;
namespace zp = zylar::platform;
namespace tp = zylar::testpeer;
using Strings = std::vector<std::string>;
using Moves = std::vector<std::pair<int, int>>;
using guidetest::FakeHost;
using guidetest::Hex;

// Over a pseudo-terminal: the relay box and the LX200 mount decode what the
// outputs send, stamped with the test clock, and move their mount.
class GuideOutputPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_pty.Ok()) << m_pty.Error();
    tp::MapSerialPort("COM4", m_pty.SlavePath());
  }
  // Opens output `kind` on COM4 with the peer's times on a test clock, sends
  // the pulses (x, y, settle) and gives the mount's moves.
  Moves PulseThrough(tp::SerialPeer& peer, int kind, const std::vector<std::array<int, 3>>& pulses) {
    Moves moves;
    peer.Start();
    {
      zp::TestClock clock;
      tp::SyncedTestTime time(clock, peer, [&](int x, int y) { moves.emplace_back(x, y); });
      zc::CGuideOutput output(&m_host, ZYLAR_BIN_DIR, "");
      EXPECT_TRUE(output.OpenGuideOutput(kind, 3));
      for (const auto& p : pulses) EXPECT_TRUE(output.GuidePulse(p[0], p[1], p[2]));
      EXPECT_TRUE(peer.WaitForBytes(time.Written()));
    }
    peer.Stop();
    return moves;
  }
  zp::ScopedTestRegistry m_registry;
  tp::PtyPair m_pty;
  FakeHost m_host;
};

TEST_F(GuideOutputPty, TheRelayBoxMovesTheMountForEachRelaysTime) {
  tp::SxRelayBoxPeer peer(m_pty);
  const Moves moves = PulseThrough(peer, 5, {{50, -30, 10}, {0, 0, 0}});
  std::vector<std::string> got;
  for (const auto& b : peer.Bytes()) got.push_back(Hex(b.value) + "@" + std::to_string(b.timeMs));
  EXPECT_EQ(got, (Strings{"0D@2100", "00@2100", "03@2100", "01@2400", "00@2600", "00@2610", "00@2610"}));
  // The mount moves while the relays are closed: both axes for 300 ms, X for 200 ms more.
  EXPECT_EQ(moves, (Moves{{30, -30}, {20, 0}}));
}

TEST_F(GuideOutputPty, TheLx200MountDecodesMovesAndStops) {
  tp::Lx200MountPeer peer(m_pty);
  const Moves moves = PulseThrough(peer, 7, {{50, -30, 10}, {-20, 40, 0}});
  std::vector<std::string> got;
  for (const auto& c : peer.Commands()) got.push_back(c.text + "@" + std::to_string(c.timeMs));
  EXPECT_EQ(got, (Strings{":Mw#@0", ":Ms#@0", ":Qs#@300", ":Qw#@500", ":Me#@510", ":Mn#@510", ":Qe#@710",
                          ":Qn#@910"}));
  EXPECT_EQ(moves, (Moves{{30, -30}, {20, 0}, {-20, 20}, {0, 20}}));
}

TEST_F(GuideOutputPty, APeerThatStopsReadingFailsThePulse) {
  tp::Lx200MountPeer peer(m_pty);
  peer.SetReading(false);
  peer.Start();
  zc::CGuideOutput output(&m_host, ZYLAR_BIN_DIR, "");
  ASSERT_TRUE(output.OpenGuideOutput(7, 3));
  ASSERT_NE(output.SerialPort(), nullptr);
  ASSERT_NE(output.SerialPort()->Port(), nullptr);
  output.SerialPort()->Port()->SetWriteTimeoutMs(30);
  // Fill the line so that nothing more goes in: the kernel moves bytes on
  // behind the writer for a while, so fill until a pause frees no room.
  const int filler = ::open(m_pty.SlavePath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  char block[1024] = {};
  for (int round = 0; round < 50; ++round) {
    int taken = 0;
    while (taken < 1 << 20 && ::write(filler, block, sizeof block) > 0) ++taken;
    while (taken < 1 << 20 && ::write(filler, block, 1) > 0) ++taken;
    if (taken == 0 && round > 0) break;
    ::usleep(20000);
  }
  ::close(filler);
  zp::TestClock clock;
  zp::ScopedTestTime time(clock);
  EXPECT_FALSE(output.GuidePulse(50, -30, 10));
  EXPECT_TRUE(clock.WaitsMs().empty());
}

TEST_F(GuideOutputPty, APortLockedByAnotherProcessDoesNotOpen) {
  tp::Lx200MountPeer peer(m_pty);
  peer.Start();
  tp::ForeignLock other(m_pty.SlavePath());
  ASSERT_TRUE(other.Ok());
  zc::CGuideOutput output(&m_host, ZYLAR_BIN_DIR, "");
  EXPECT_FALSE(output.OpenGuideOutput(7, 3));
  EXPECT_FALSE(output.GuidePulse(50, -30, 10));
  EXPECT_EQ(peer.Count(), 0u);
}

// The ASCOM output against the loopback telescope.
TEST(GuideOutputAscom, OnePulsePerCallAndReadyOnlyAfterTheMoveAndItsSettle) {
  zp::ScopedTestRegistry registry;
  tp::AlpacaTelescopePeer peer;
  ASSERT_TRUE(peer.Start());
  peer.Register("Loop.Telescope");
  zp::TestClock clock;
  zp::ScopedTestTime time(clock);
  FakeHost host;
  zc::CGuideOutput output(&host, ZYLAR_BIN_DIR, "Loop.Telescope");
  EXPECT_TRUE(output.IsAscomAvailable());
  ASSERT_TRUE(output.OpenGuideOutput(1, 0));
  peer.ClearRequests();

  ASSERT_TRUE(output.GuidePulse(20, 40, 10));
  auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].member, "pulseguide");
  EXPECT_EQ(requests[0].parameters.at("direction"), "2");
  EXPECT_EQ(requests[0].parameters.at("duration"), "200");
  EXPECT_TRUE(clock.WaitsMs().empty());  // no waiting in the call
  EXPECT_FALSE(output.IsReady());        // the mount is still moving
  clock.AdvanceMs(199);
  EXPECT_FALSE(output.IsReady());
  clock.AdvanceMs(1);
  EXPECT_FALSE(output.IsReady());  // the move is over: the settle timer starts
  clock.AdvanceMs(100);
  EXPECT_TRUE(output.IsReady());
  EXPECT_EQ(peer.Members(), (Strings{"PUT pulseguide", "GET ispulseguiding", "GET ispulseguiding",
                                     "GET ispulseguiding"}));

  struct Case {
    int x, y;
    const char* direction;
    const char* duration;
  } cases[] = {{-30, 0, "3", "300"}, {0, 50, "0", "500"}, {0, -50, "1", "500"}, {0, 0, "1", "0"}};
  for (const Case& c : cases) {
    peer.ClearRequests();
    ASSERT_TRUE(output.GuidePulse(c.x, c.y, 0));
    requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].parameters.at("direction"), c.direction);
    EXPECT_EQ(requests[0].parameters.at("duration"), c.duration);
    clock.AdvanceMs(1000);
    EXPECT_TRUE(output.IsReady());
  }
  // A failed call fails the pulse.
  peer.SetFault("pulseguide", tp::AlpacaTelescopePeer::Fault::kErrorNumber);
  EXPECT_FALSE(output.GuidePulse(10, 0, 0));
  // A telescope that cannot be connected fails the open.
  zc::CGuideOutput other(&host, ZYLAR_BIN_DIR, "Unknown.Telescope");
  EXPECT_FALSE(other.OpenGuideOutput(1, 0));
  EXPECT_FALSE(other.IsActive());
}

// The peers move the simulated camera's mount: a pulse of (50, -30) at 5 pixels per second of pulse
// moves it by (2.5, -1.5) pixels; the ASCOM output sends X only.
TEST_F(GuideOutputPty, ThePeersMoveTheSimulatorsMount) {
  const auto folder = plugintest::TestFolder();
  plugintest::Place(folder, "CCDPlugDummy.so", "CCDPlugDummy.so");
  plugintest::Dummy dummy(folder, "CCDPlugDummy.so");
  ASSERT_TRUE(dummy.pulse && dummy.mountOffset);
  auto offsetAfter = [&](const Moves& moves) {
    dummy.reset();
    dummy.Set("mount.rateX", 5);
    dummy.Set("mount.rateY", 5);
    zp::TestClock clock;
    zp::ScopedClock scoped(clock);
    for (const auto& [x, y] : moves) dummy.pulse(x, y);
    clock.AdvanceMs(5000);  // every move over
    double x = 0, y = 0;
    dummy.mountOffset(&x, &y);
    return std::make_pair(x, y);
  };
  for (int kind : {5, 7}) {
    std::unique_ptr<tp::SerialPeer> peer;
    if (kind == 5) {
      peer = std::make_unique<tp::SxRelayBoxPeer>(m_pty);
    } else {
      peer = std::make_unique<tp::Lx200MountPeer>(m_pty);
    }
    const auto [ox, oy] = offsetAfter(PulseThrough(*peer, kind, {{50, -30, 10}}));
    EXPECT_NEAR(ox, 2.5, 1e-6) << kind;
    EXPECT_NEAR(oy, -1.5, 1e-6) << kind;
  }
  tp::AlpacaTelescopePeer telescope;
  ASSERT_TRUE(telescope.Start());
  telescope.Register("Loop.Telescope");
  Moves moves;
  telescope.SetMount([&](int direction, int ms) {
    const int hundredths = ms / 10;
    moves.emplace_back(direction == 2 ? hundredths : direction == 3 ? -hundredths : 0,
                       direction == 0 ? hundredths : direction == 1 ? -hundredths : 0);
  });
  {
    zp::TestClock clock;
    zp::ScopedTestTime time(clock);
    zc::CGuideOutput output(&m_host, ZYLAR_BIN_DIR, "Loop.Telescope");
    ASSERT_TRUE(output.OpenGuideOutput(1, 0));
    ASSERT_TRUE(output.GuidePulse(50, -30, 10));
  }
  telescope.Stop();
  const auto [ox, oy] = offsetAfter(moves);
  EXPECT_NEAR(ox, 2.5, 1e-6);
  EXPECT_NEAR(oy, 0.0, 1e-6);
}
