// The telescope chooser against the loopback Alpaca peers: discovery on a
// test port of 127.0.0.1, the management API, the registration of a chosen
// telescope and the link the choice connects; untrusted answers ignored; the
// "Connecting" window around every connect.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <string>
#include <vector>

#include "AlpacaTelescopePeer.h"
#include "CameraLibrarySupport.h"
#include "ascom/AlpacaDiscovery.h"
#include "ascom/AscomTelescope.h"
#include "ascom/DispatchDriver.h"
#include "ascom/TelescopeChooser.h"
#include "framework/Services.h"
#include "platform/MessageSink.h"
#include "platform/Registry.h"
#include "platform/TestRegistry.h"
#include "settings/DialogSettings.h"

namespace {

namespace zc = zylar::camera;
namespace zf = zylar::fw;
namespace zp = zylar::platform;
namespace tp = zylar::testpeer;

using cameratest::App;

// Builds the body of a discovery reply, so Answer(11111) gives {"AlpacaPort":11111}. The reply
// names only a port; the tests expect the host to come out as 127.0.0.1.
std::string Answer(int port) { return "{\"AlpacaPort\":" + std::to_string(port) + "}"; }

// Records the "Connecting" window's show and paint events and whether it was
// there while the wait cursor was on.
class ConnectingWatch final : public QObject {
 public:
  // Filtering on the application object lets the watch see the events of every widget, including a
  // window that Connect makes and destroys internally.
  ConnectingWatch() { App().installEventFilter(this); }
  ~ConnectingWatch() override { App().removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w != nullptr && w->isWindow() && w->windowTitle() == "Connecting") {
      // A show counts only while the wait cursor is on. A window shown without the cursor leaves
      // the count at 0, so a test expecting exactly 1 catches that as well as a second show.
      if (event->type() == QEvent::Show) shown += zf::WaitCursor::Depth() > 0 ? 1 : 0;
      if (event->type() == QEvent::Paint) ++painted;
    }
    // Returning false passes every event on, so watching does not change how the window behaves.
    return false;
  }
  static int Visible() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += w->isVisible() && w->windowTitle() == "Connecting" ? 1 : 0;
    return n;
  }
  int shown = 0;
  int painted = 0;
};

// Fixture with two loopback servers, one offering a telescope and one only a camera, so each
// discovery also has to filter by device type. The chooser and the discovery options are
// program-wide settings: SetUp points the options at the test port, tests install a scripted
// chooser, and TearDown puts both back.
class Chooser : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    zc::InitAlpacaClient();
    // The servers must be listening before the replies are built below, because Answer takes the
    // ports they were given.
    ASSERT_TRUE(telescope.Start()) << "the loopback telescope cannot listen";
    ASSERT_TRUE(cameraOnly.Start());
    cameraOnly.SetConfiguredDevices(
        "[{\"DeviceName\":\"Loopback camera\",\"DeviceType\":\"Camera\",\"DeviceNumber\":0,\"UniqueID\":\"c1\"}]");
    ASSERT_TRUE(telescope.StartDiscovery()) << "no UDP port on 127.0.0.1";
    // One responder answers for both servers of this host.
    telescope.SetDiscoveryReplies({Answer(telescope.Port()), Answer(cameraOnly.Port())});
    zc::AlpacaDiscoveryOptions options;
    options.targetAddress = "127.0.0.1";
    options.targetPort = telescope.DiscoveryPort();
    options.waitMs = 400;
    zc::SetAlpacaDiscoveryOptions(options);
  }
  void TearDown() override {
    // The scripted chooser captures this fixture, so it must be gone before the fixture is
    // destroyed.
    zc::SetTelescopeChooser({});
    zc::SetAlpacaDiscoveryOptions(zc::AlpacaDiscoveryOptions{});
  }
  // The chooser dialog driven as a user would: Discover, the row of name
  // (none: Cancel), OK.
  void ChooseInDialog(const std::string& rowName) {
    // The lambda runs later, inside the link's ChooseTelescope, when ChooseInDialog has already
    // returned. That is why rowName is captured by value, and why rows is filled only after that
    // call.
    zc::SetTelescopeChooser([this, rowName](QWidget* parent, const std::string& current) {
      zc::CDlgTelescopeChooser dialog(current, parent);
      EXPECT_TRUE(dialog.Create());
      dialog.Click(zc::chooser_id::kDiscover);
      rows = dialog.RowNames();
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // A name that matches no row selects nothing here, yet OK is still clicked below; tests
        // therefore check rows as well.
        if (rows[i] == rowName) dialog.UserSelect(zc::chooser_id::kList, static_cast<int>(i));
      }
      dialog.Click(rowName.empty() ? zf::IDCANCEL : zf::IDOK);
      return dialog.Chosen();
    });
  }
  // The registered name is made of host, port and device number: port 32323 gives
  // Alpaca.127.0.0.1.32323.0. The last 0 is the device number.
  std::string Discovered() const { return "Alpaca.127.0.0.1." + std::to_string(telescope.Port()) + ".0"; }

  zp::ScopedTestRegistry registry;
  zp::RecordingMessageSink messages;
  zp::RecordingBeepSink beeps;
  // Declared after the two recorders it refers to, so it is destroyed before them.
  zp::ScopedSinks sinks{messages, beeps};
  tp::AlpacaTelescopePeer telescope;
  tp::AlpacaTelescopePeer cameraOnly;
  std::vector<std::string> rows;
};

TEST_F(Chooser, DiscoveryListsTheTelescopeOnly) {
  const std::vector<zc::DiscoveredTelescope> found = zc::DiscoverAlpacaTelescopes(zc::CurrentAlpacaDiscoveryOptions());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].host, "127.0.0.1");
  EXPECT_EQ(found[0].port, telescope.Port());
  EXPECT_EQ(found[0].deviceNumber, 0);
  EXPECT_EQ(found[0].name, "Loopback Alpaca telescope");
  // One question is enough for both servers, since the single responder sends two replies to it.
  EXPECT_EQ(telescope.DiscoveryQuestions(), 1);
  // Both servers were asked for their devices.
  EXPECT_EQ(telescope.Members().back(), "GET /management/v1/configureddevices");
  // Comparing the whole list shows that a server without a telescope receives this one request and
  // no other.
  EXPECT_EQ(cameraOnly.Members(), (std::vector<std::string>{"GET /management/v1/configureddevices"}));
}

TEST_F(Chooser, ChoosingADiscoveredTelescopeRegistersStoresAndConnectsIt) {
  cameraOnly.Register("Loop.Registered");  // a registered driver is listed before discovery
  ChooseInDialog(Discovered());
  zc::CAscomTelescope link("");
  EXPECT_TRUE(link.ChooseTelescope());
  // Two rows: the registered driver and the discovered telescope. The camera server answers
  // discovery too but adds no row of its own.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "Loop.Registered");
  EXPECT_EQ(rows[1], Discovered());
  EXPECT_EQ(link.TelescopeName(), Discovered());
  EXPECT_EQ(zc::ReadProfileText("ASCOMTelescopeName", ""), Discovered());
  EXPECT_TRUE(link.IsConnected());
  EXPECT_TRUE(telescope.Connected());
  // Registered in the machine hive with its device name and address.
  std::string name, description;
  bool listed = false;
  // The index runs from 0 until the first subkey that cannot be read, which ends the loop.
  for (int i = 0; zc::EnumMachineSubkey(zc::kTelescopeDriversKey, i, &name, &description); ++i) {
    if (name == Discovered()) {
      listed = true;
      EXPECT_EQ(description, "Loopback Alpaca telescope");
    }
  }
  EXPECT_TRUE(listed);
  zc::CDispatchDriver driver;
  // The driver is made from the name alone, so the matching address below must come from what the
  // choice registered.
  ASSERT_TRUE(driver.Create(Discovered()));
  EXPECT_EQ(zc::FormatAlpacaAddress(driver.Address()), telescope.Address());
  EXPECT_TRUE(messages.Shown().empty());
}

TEST_F(Chooser, CancelUnknownAndUnpulsableChoices) {
  telescope.Register("Loop.Telescope");
  zc::WriteProfileText("ASCOMTelescopeName", "Loop.Telescope");
  zc::CAscomTelescope link("Loop.Telescope");
  // The link has to be up first, otherwise the steps below could not tell a kept link from one
  // that never existed.
  ASSERT_TRUE(link.Connect());
  // Cancel keeps the name, the stored name and the link.
  ChooseInDialog("");
  EXPECT_FALSE(link.ChooseTelescope());
  EXPECT_EQ(link.TelescopeName(), "Loop.Telescope");
  EXPECT_EQ(zc::ReadProfileText("ASCOMTelescopeName", ""), "Loop.Telescope");
  EXPECT_TRUE(link.IsConnected());
  EXPECT_TRUE(telescope.Connected());
  // The same telescope again: the link stays, nothing is called.
  telescope.ClearRequests();
  zc::SetTelescopeChooser([](QWidget*, const std::string& current) { return current; });
  EXPECT_TRUE(link.ChooseTelescope());
  EXPECT_TRUE(telescope.Requests().empty());
  // An unknown name fails quietly: the old link is ended, the new one is down.
  zc::SetTelescopeChooser([](QWidget*, const std::string&) { return std::string("No.Such.Telescope"); });
  // True means that a choice was made, not that it connected; the outcome shows only in
  // IsConnected. The chosen name is stored even though the connection failed.
  EXPECT_TRUE(link.ChooseTelescope());
  EXPECT_FALSE(link.IsConnected());
  EXPECT_FALSE(telescope.Connected());
  EXPECT_EQ(zc::ReadProfileText("ASCOMTelescopeName", ""), "No.Such.Telescope");
  // A telescope that cannot pulse-guide is not connected.
  cameraOnly.Register("Loop.NoPulses");
  cameraOnly.SetCanPulseGuide(false);
  zc::SetTelescopeChooser([](QWidget*, const std::string&) { return std::string("Loop.NoPulses"); });
  EXPECT_TRUE(link.ChooseTelescope());
  EXPECT_FALSE(link.IsConnected());
  EXPECT_TRUE(messages.Shown().empty());
  EXPECT_TRUE(beeps.Beeps().empty());
}

TEST_F(Chooser, UntrustedDiscoveryAnswersAreIgnored) {
  struct Case {
    const char* what;
    std::string datagram;
  };
  // Apart from the first and the empty one, the cases are well-formed JSON with a single defect
  // each. 70000 exceeds the largest port, 65535, and the oversize case holds a good port, so only
  // its length can rule it out.
  const Case cases[] = {
      {"not JSON", "AlpacaPort=11111"},
      {"no AlpacaPort", "{\"Port\":11111}"},
      {"port 0", "{\"AlpacaPort\":0}"},
      {"port 70000", "{\"AlpacaPort\":70000}"},
      {"port as text", "{\"AlpacaPort\":\"11111\"}"},
      {"fractional port", "{\"AlpacaPort\":11111.5}"},
      {"an array", "[{\"AlpacaPort\":11111}]"},
      {"oversize", "{\"AlpacaPort\":11111,\"x\":\"" + std::string(600, 'x') + "\"}"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    int port = -1;
    EXPECT_FALSE(zc::ParseDiscoveryAnswer(c.datagram, &port)) << c.what;
  }
  int port = 0;
  EXPECT_TRUE(zc::ParseDiscoveryAnswer(" { \"AlpacaPort\" : 11111 } ", &port));
  EXPECT_EQ(port, 11111);
  // On the wire: every bad answer, and the good one three times, give one server.
  std::vector<std::string> replies;
  for (const Case& c : cases) {
    // The empty case is tested by the parser only. Eight bad replies remain, and three good ones
    // follow them.
    if (!c.datagram.empty()) replies.push_back(c.datagram);
  }
  for (int i = 0; i < 3; ++i) replies.push_back(Answer(telescope.Port()));
  telescope.SetDiscoveryReplies(replies);
  zc::AlpacaDiscoveryOptions options = zc::CurrentAlpacaDiscoveryOptions();
  // Room for all 11 replies, so the good ones at the end are reached.
  options.maxAnswers = 64;
  const std::vector<zc::AlpacaServer> servers = zc::DiscoverAlpacaServers(options);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].host, "127.0.0.1");
  EXPECT_EQ(servers[0].port, telescope.Port());
  // A bounded number of answers: the first two bad ones end the wait.
  options.maxAnswers = 2;
  EXPECT_TRUE(zc::DiscoverAlpacaServers(options).empty());
}

TEST_F(Chooser, UnsoundDeviceListsGiveNoTelescope) {
  struct Case {
    const char* what;
    std::string devices;  // the Value array, or a whole body when it begins with '!'
  };
  const Case cases[] = {
      {"no telescope", "[{\"DeviceName\":\"Cam\",\"DeviceType\":\"Camera\",\"DeviceNumber\":0}]"},
      {"number as text", "[{\"DeviceName\":\"T\",\"DeviceType\":\"Telescope\",\"DeviceNumber\":\"0\"}]"},
      {"negative number", "[{\"DeviceName\":\"T\",\"DeviceType\":\"Telescope\",\"DeviceNumber\":-1}]"},
      {"fractional number", "[{\"DeviceName\":\"T\",\"DeviceType\":\"Telescope\",\"DeviceNumber\":0.5}]"},
      {"type not text", "[{\"DeviceName\":\"T\",\"DeviceType\":7,\"DeviceNumber\":0}]"},
      {"name not text", "[{\"DeviceName\":[],\"DeviceType\":\"Telescope\",\"DeviceNumber\":0}]"},
      {"entries not objects", "[\"Telescope\",0]"},
      {"value not a list", "{\"DeviceType\":\"Telescope\"}"},
      {"not JSON", "!Value: Telescope"},
      {"an error number", "!{\"Value\":[],\"ErrorNumber\":1025,\"ErrorMessage\":\"no\"}"},
  };
  telescope.SetDiscoveryReplies({Answer(telescope.Port())});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.devices[0] == '!') {
      telescope.SetManagementBody(c.devices.substr(1));
    } else {
      // A whole body set earlier would otherwise still be served in place of the device list.
      telescope.SetManagementBody("");
      telescope.SetConfiguredDevices(c.devices);
    }
    EXPECT_TRUE(zc::DiscoverAlpacaTelescopes(zc::CurrentAlpacaDiscoveryOptions()).empty());
  }
  // Control characters in a name become blanks.
  telescope.SetManagementBody("");
  // The bell and the line feed each become one blank, hence two blanks in the expected name. The
  // lower-case type is accepted, and device number 3 must come through unchanged.
  telescope.SetConfiguredDevices("[{\"DeviceName\":\"Mount\\u0007\\nOne\",\"DeviceType\":\"telescope\",\"DeviceNumber\":3}]");
  const auto found = zc::DiscoverAlpacaTelescopes(zc::CurrentAlpacaDiscoveryOptions());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Mount  One");
  EXPECT_EQ(found[0].deviceNumber, 3);
}

TEST_F(Chooser, TheConnectingWindowIsShownAndPaintedAndGoneOnEveryPath) {
  telescope.Register("Loop.Telescope");
  cameraOnly.Register("Loop.NoPulses");
  cameraOnly.SetCanPulseGuide(false);
  struct Case {
    const char* name;
    bool connects;
  };
  // One case for each way out of Connect: success, a telescope refused because it cannot
  // pulse-guide, and a name that is not registered.
  for (const Case& c : {Case{"Loop.Telescope", true}, Case{"Loop.NoPulses", false}, Case{"No.Such", false}}) {
    SCOPED_TRACE(c.name);
    // A new watch for each case starts its counts at 0, and it is installed before Connect so that
    // it misses no event.
    ConnectingWatch watch;
    zc::CAscomTelescope link(c.name);
    EXPECT_EQ(link.Connect(), c.connects);
    EXPECT_EQ(watch.shown, 1);
    // The test runs no event loop of its own, so a paint counted here happened during Connect. The
    // number of repaints may vary, hence at least one.
    EXPECT_GE(watch.painted, 1);
    EXPECT_EQ(ConnectingWatch::Visible(), 0);
    // Failed connects must release the wait cursor too, or the depth would stay above 0 for the
    // next case.
    EXPECT_EQ(zf::WaitCursor::Depth(), 0);
  }
}

}  // namespace
