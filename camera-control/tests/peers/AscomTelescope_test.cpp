// The telescope link over ASCOM Alpaca against the loopback telescope.

#include "ascom/AscomTelescope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "AlpacaTelescopePeer.h"
#include "ascom/DispatchDriver.h"
#include "platform/Registry.h"
#include "platform/TestRegistry.h"

namespace zc = zylar::camera;
namespace zp = zylar::platform;
namespace tp = zylar::testpeer;
using Fault = tp::AlpacaTelescopePeer::Fault;
using Members = std::vector<std::string>;

// Each test gets its own registry and its own loopback telescope. The registry is declared first,
// so it is in place before the peer registers its name and is destroyed only after the peer.
class Telescope : public ::testing::Test {
 protected:
  void SetUp() override {
    zc::InitAlpacaClient();
    ASSERT_TRUE(m_peer.Start()) << "the loopback telescope cannot listen";
    m_peer.Register("Loop.Telescope");
  }
  zp::ScopedTestRegistry m_registry;
  tp::AlpacaTelescopePeer m_peer;
};

// Follows one telescope object through its life: connect, a second connect, a pulse, destruction.
// The requests the peer recorded show what each step sent.
TEST_F(Telescope, ConnectsPulsesAndDisconnects) {
  std::vector<std::pair<int, int>> moves;
  m_peer.SetMount([&](int direction, int ms) { moves.emplace_back(direction, ms); });
  EXPECT_TRUE(zc::HasTelescopeDrivers());
  {
    // The inner scope ends the telescope's life while the peer is still listening, so the request
    // sent by its destructor can be checked below.
    zc::CAscomTelescope telescope("Loop.Telescope");
    std::vector<bool> notices;
    telescope.SetConnectingNotice([&](bool showing) { notices.push_back(showing); });
    ASSERT_TRUE(telescope.Connect()) << telescope.Telescope().LastError();
    EXPECT_TRUE(telescope.IsConnected());
    EXPECT_TRUE(m_peer.Connected());
    // The notice goes up once and comes down once, and it is down by the time Connect returns.
    EXPECT_EQ(notices, (std::vector<bool>{true, false}));
    // Connect writes the property, reads it back, and only then asks for the pulse guide
    // capability. The tests below refuse at each of the last two steps.
    EXPECT_EQ(m_peer.Members(), (Members{"PUT connected", "GET connected", "GET canpulseguide"}));
    EXPECT_TRUE(telescope.Connect());  // connected already: no call
    EXPECT_EQ(m_peer.Requests().size(), 3u);

    ASSERT_TRUE(telescope.PulseGuide(2, 200));
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0], std::make_pair(2, 200));
    // The copy has to outlive pulse, which is a reference to its last element.
    const auto requests = m_peer.Requests();
    const auto& pulse = requests.back();
    EXPECT_EQ(pulse.method, "PUT");
    EXPECT_EQ(pulse.member, "pulseguide");
    // Alpaca counts directions as 0 north, 1 south, 2 east and 3 west, so PulseGuide(2, 200) asks
    // for 200 ms east.
    EXPECT_EQ(pulse.parameters.at("direction"), "2");
    EXPECT_EQ(pulse.parameters.at("duration"), "200");
    EXPECT_FALSE(pulse.parameters.at("clientid").empty());
    // Transaction ids count up, in the query of a get and the body of a put.
    EXPECT_EQ(requests[0].parameters.at("clienttransactionid"), "1");
    EXPECT_EQ(requests[1].parameters.at("clienttransactionid"), "2");
    // The three requests of the first Connect took the ids 1 to 3. The second Connect sent nothing
    // and used up no id, so the pulse has 4.
    EXPECT_EQ(pulse.parameters.at("clienttransactionid"), "4");
    EXPECT_EQ(requests[0].parameters.at("connected"), "True");
  }
  // Destruction disconnects.
  EXPECT_FALSE(m_peer.Connected());
  EXPECT_EQ(m_peer.Members().back(), "PUT connected");
  // Connecting and disconnecting both show as "PUT connected"; only the parameter tells them
  // apart.
  EXPECT_EQ(m_peer.Requests().back().parameters.at("connected"), "False");
}

// The refusal comes at the last step of Connect, after the peer has accepted the connection. The
// driver object must then be let go, not kept half connected.
TEST_F(Telescope, ADriverThatCannotPulseGuideIsReleased) {
  m_peer.SetCanPulseGuide(false);
  zc::CAscomTelescope telescope("Loop.Telescope");
  EXPECT_FALSE(telescope.Connect());
  EXPECT_FALSE(telescope.IsConnected());
  EXPECT_FALSE(telescope.Telescope().IsCreated());
  // Not connected: a pulse sends nothing.
  m_peer.ClearRequests();
  EXPECT_FALSE(telescope.PulseGuide(0, 100));
  EXPECT_TRUE(m_peer.Requests().empty());
  // "Connected" reading false is refused as well.
  m_peer.SetCanPulseGuide(true);
  m_peer.SetConnectedAnswer(false);
  // The same object may try again after a refusal. This time the put is accepted but the read back
  // says false, so a successful put alone doesn't count as connected.
  EXPECT_FALSE(telescope.Connect());
}

TEST_F(Telescope, UnknownOrEmptyNamesFailQuietly) {
  zp::RegKey key = zp::kNoKey;
  ASSERT_EQ(zp::RegCreateKey(zp::HKEY_LOCAL_MACHINE, "software\\ASCOM\\Telescope Drivers\\Bad.Address", &key),
            zp::ERROR_SUCCESS);
  zp::RegSetString(key, "AlpacaAddress", "http://user@127.0.0.1:1/api/v1/telescope/0");
  zp::RegCloseKey(key);
  // This driver has a key but no AlpacaAddress value, so its name is found and there is still
  // nowhere to call.
  ASSERT_EQ(zp::RegCreateKey(zp::HKEY_LOCAL_MACHINE, "software\\ASCOM\\Telescope Drivers\\No.Address", &key),
            zp::ERROR_SUCCESS);
  zp::RegCloseKey(key);
  // The backslash in the last name is the registry's path separator, so such a name would point
  // below a driver's key instead of at one.
  for (const char* name : {"", "Unknown.Telescope", "Bad.Address", "No.Address", "a\\b"}) {
    zc::CAscomTelescope telescope(name);
    EXPECT_FALSE(telescope.Connect()) << name;
    EXPECT_FALSE(telescope.IsConnected());
  }
  EXPECT_TRUE(m_peer.Requests().empty());
}

TEST_F(Telescope, NoTelescopeDriversWithoutTheirKey) {
  // The nested registry hides the fixture's, where SetUp has already registered a telescope, until
  // the end of the test.
  zp::ScopedTestRegistry empty;
  EXPECT_FALSE(zc::HasTelescopeDrivers());
}

// Each case is tried twice: one Invoke on the driver, which shows the exact reason, then a whole
// Connect, which has to fail on the same fault.
TEST_F(Telescope, EveryBadAnswerIsAFailureWithinItsTimeOut) {
  struct Case {
    Fault fault;
    const char* member;  // the member that answers badly
    // A part of the expected LastError. "failed" stands for an exchange that didn't complete; the
    // other texts name what was wrong with a reply that did arrive.
    const char* why;
  } cases[] = {
      {Fault::kErrorNumber, "canpulseguide", "error 1025"},
      {Fault::kErrorNumber, "connected", "error 1025"},
      {Fault::kTruncated, "connected", "no JSON object"},
      {Fault::kMalformed, "canpulseguide", "no JSON object"},
      {Fault::kNotObject, "canpulseguide", "no JSON object"},
      {Fault::kWrongType, "canpulseguide", "no boolean Value"},
      {Fault::kWrongType, "connected", "no integer ErrorNumber"},  // the put's ErrorNumber "0"
      {Fault::kFractionalError, "canpulseguide", "no integer ErrorNumber"},
      {Fault::kOversize, "canpulseguide", "larger than 64 KiB"},
      {Fault::kRedirect, "canpulseguide", "HTTP 302"},
      {Fault::kHttpError, "connected", "HTTP 500"},
      {Fault::kDrop, "canpulseguide", "failed"},
      {Fault::kSlow, "canpulseguide", "failed"},
  };
  for (const Case& c : cases) {
    // The peer serves all the cases, so the fault of the previous one is taken back first.
    m_peer.SetFault("", Fault::kNone);
    m_peer.SetFault("connected", Fault::kNone);
    m_peer.SetFault("canpulseguide", Fault::kNone);
    // The 3000 ms matter to kSlow. They lie beyond the 300 and 600 ms time-outs and the 2500 ms
    // limit checked below, so a call that sat out the answer would be noticed.
    m_peer.SetFault(c.member, c.fault, 3000);
    m_peer.ClearRequests();
    zc::CAscomTelescope telescope("Loop.Telescope");
    telescope.Telescope().SetTimeouts(300, 600);
    ASSERT_TRUE(telescope.Telescope().Create("Loop.Telescope"));
    const auto start = std::chrono::steady_clock::now();
    zc::DispatchValue value;
    // "connected" can be written and read, and a fault is set for the member, not the method. The
    // kTruncated case takes the get; the other "connected" cases take the put.
    const bool put = std::string(c.member) == "connected" && c.fault != Fault::kTruncated;
    const zc::DispatchValue on = zc::DispatchValue::Bool(true);
    const bool ok = put ? telescope.Telescope().Invoke("Connected", zc::DISPATCH_PROPERTYPUT, &on, 1, nullptr)
                        : telescope.Telescope().Invoke(std::string(c.member) == "connected" ? "Connected"
                                                                                          : "CanPulseGuide",
                                                       zc::DISPATCH_PROPERTYGET, nullptr, 0, &value);
    EXPECT_FALSE(ok) << static_cast<int>(c.fault) << " " << c.member;
    // The reason is checked before Connect, which makes calls of its own on the same driver.
    EXPECT_NE(telescope.Telescope().LastError().find(c.why), std::string::npos)
        << static_cast<int>(c.fault) << ": " << telescope.Telescope().LastError();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    // And Connect as a whole fails, leaving nothing connected.
    EXPECT_FALSE(telescope.Connect()) << static_cast<int>(c.fault);
    EXPECT_FALSE(telescope.IsConnected());
  }
  // The redirect was never followed.
  for (const auto& r : m_peer.Requests()) EXPECT_NE(r.member, "redirected");
}

TEST_F(Telescope, ThePulseCallGetsItsDurationOnTopOfTheTimeOut) {
  zc::CAscomTelescope telescope("Loop.Telescope");
  ASSERT_TRUE(telescope.Connect());
  // Answers after 400 ms: beyond a 300 ms call, within 300 ms plus a 500 ms pulse.
  m_peer.SetFault("pulseguide", Fault::kSlow, 400);
  // Shortened only after Connect, so the tight times apply to the pulses alone.
  telescope.Telescope().SetTimeouts(300, 300);
  EXPECT_TRUE(telescope.PulseGuide(0, 500)) << telescope.Telescope().LastError();
  // The same 400 ms answer is now too late, as 300 ms plus a 10 ms pulse allows only 310 ms.
  EXPECT_FALSE(telescope.PulseGuide(0, 10));
  EXPECT_NE(telescope.Telescope().LastError().find("failed"), std::string::npos);
}

// Invoke checks the member, the kind of access, the argument's type and the number of arguments
// before anything is sent.
TEST_F(Telescope, MembersOutsideTheTableAreRefusedWithoutACall) {
  zc::CDispatchDriver driver;
  EXPECT_FALSE(driver.Invoke("Connected", zc::DISPATCH_PROPERTYGET, nullptr, 0, nullptr));  // nothing held
  // Create sends no request either, as the empty request list below confirms.
  ASSERT_TRUE(driver.Create("Loop.Telescope"));
  const zc::DispatchValue one = zc::DispatchValue::Int(1);
  const zc::DispatchValue yes = zc::DispatchValue::Bool(true);
  EXPECT_FALSE(driver.Invoke("SlewToCoordinates", zc::DISPATCH_METHOD, &one, 1, nullptr));
  EXPECT_FALSE(driver.Invoke("CanPulseGuide", zc::DISPATCH_PROPERTYPUT, &yes, 1, nullptr));
  EXPECT_FALSE(driver.Invoke("Connected", zc::DISPATCH_PROPERTYPUT, &one, 1, nullptr));  // not a boolean
  EXPECT_FALSE(driver.Invoke("PulseGuide", zc::DISPATCH_METHOD, &one, 1, nullptr));      // one argument short
  EXPECT_TRUE(m_peer.Requests().empty());
  zc::DispatchValue value;
  EXPECT_TRUE(driver.Invoke("canpulseguide", zc::DISPATCH_PROPERTYGET, nullptr, 0, &value));  // any letter case
  EXPECT_TRUE(value.boolValue);
}

// Here the peer sends fixed bytes instead of acting as a telescope, which allows replies that are
// broken at the HTTP level.
TEST(TelescopeRaw, BrokenRepliesFail) {
  zp::ScopedTestRegistry registry;
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  // This body is 48 bytes long. Announced as 200, it leaves the client waiting for 152 bytes that
  // never come, so the transfer fails. Announced as 43, the transfer completes but the text ends
  // inside "ErrorMessage", so only the JSON parser can refuse it.
  const std::string good = "{\"Value\":true,\"ErrorNumber\":0,\"ErrorMessage\":\"\"}";
  struct Case {
    std::string reply;
    const char* why;
  } cases[] = {
      {"", "failed"},                                                                     // closed at once
      {header + "Content-Length: 200\r\n\r\n" + good, "failed"},                           // body cut short
      {"garbage\r\n\r\n", "failed"},                                                      // no HTTP at all
      {header + "Content-Length: " + std::to_string(good.size() - 5) + "\r\n\r\n" + good, "no JSON object"},
  };
  for (const Case& c : cases) {
    tp::AlpacaTelescopePeer peer;
    ASSERT_TRUE(peer.StartRaw(c.reply));
    // Every round registers the same name, so the driver must find the address of the current
    // peer.
    peer.Register("Raw.Telescope");
    zc::CDispatchDriver driver;
    ASSERT_TRUE(driver.Create("Raw.Telescope"));
    driver.SetTimeouts(300, 600);
    zc::DispatchValue value;
    EXPECT_FALSE(driver.Invoke("CanPulseGuide", zc::DISPATCH_PROPERTYGET, nullptr, 0, &value)) << c.reply;
    EXPECT_NE(driver.LastError().find(c.why), std::string::npos) << driver.LastError();
    // Proves that the call reached the peer and failed on its reply, not on a wrong address. More
    // than one connection is accepted.
    EXPECT_GE(peer.RawConnections(), 1);
  }
  // A good raw reply is taken: the raw mode itself is sound.
  tp::AlpacaTelescopePeer peer;
  // The header and body are those of the second and fourth cases; only the announced length
  // differs, 48 against 200 and 43.
  ASSERT_TRUE(peer.StartRaw(header + "Content-Length: " + std::to_string(good.size()) + "\r\n\r\n" + good));
  peer.Register("Raw.Telescope");
  zc::CDispatchDriver driver;
  ASSERT_TRUE(driver.Create("Raw.Telescope"));
  zc::DispatchValue value;
  EXPECT_TRUE(driver.Invoke("CanPulseGuide", zc::DISPATCH_PROPERTYGET, nullptr, 0, &value)) << driver.LastError();
}
