// The one stored form of an Alpaca device's address.

#include <gtest/gtest.h>

#include <string>

#include "ascom/DispatchDriver.h"

namespace zc = zylar::camera;

// Runs the parser over a table. Accepted rows reach both ends of the ranges, ports 1 and 65535 and
// devices 0 and 2147483647, and include a scheme in capitals. Refused rows step just outside, such
// as port 65536 or device 2147483648, or add something the form has no place for: a user name, a
// query, a fragment, a further path part or a port with a leading zero.
TEST(AlpacaAddress, OnlyTheOneFormOfCheckedPartsIsTaken) {
  // The host, port and device columns are compared only when ok is true; refused rows just fill
  // them.
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
    int device;
  } cases[] = {
      {"http://127.0.0.1:11111/api/v1/telescope/0", true, "127.0.0.1", 11111, 0},
      {"HTTP://mount.local:80/api/v1/telescope/12", true, "mount.local", 80, 12},
      {"http://[::1]:65535/api/v1/telescope/3", true, "[::1]", 65535, 3},
      {"http://h:1/api/v1/telescope/2147483647", true, "h", 1, 2147483647},
      {"https://127.0.0.1:11111/api/v1/telescope/0", false, "", 0, 0},
      {"ftp://127.0.0.1:11111/api/v1/telescope/0", false, "", 0, 0},
      {"http://user:pw@127.0.0.1:11111/api/v1/telescope/0", false, "", 0, 0},
      {"http://127.0.0.1:11111/api/v1/telescope/0?x=1", false, "", 0, 0},
      {"http://127.0.0.1:11111/api/v1/telescope/0#f", false, "", 0, 0},
      {"http://127.0.0.1:11111/api/v1/telescope/%30", false, "", 0, 0},
      {"http://127.0.0.1/api/v1/telescope/0", false, "", 0, 0},
      {"http://127.0.0.1:0/api/v1/telescope/0", false, "", 0, 0},
      {"http://127.0.0.1:65536/api/v1/telescope/0", false, "", 0, 0},
      {"http://127.0.0.1:011/api/v1/telescope/0", false, "", 0, 0},
      {"http://127.0.0.1:11111/api/v1/telescope/-1", false, "", 0, 0},
      {"http://127.0.0.1:11111/api/v1/telescope/2147483648", false, "", 0, 0},
      {"http://127.0.0.1:11111/api/v1/camera/0", false, "", 0, 0},
      {"http://127.0.0.1:11111/api/v1/telescope/0/connected", false, "", 0, 0},
      {"http://127.0.0.1:11111/api/v1/telescope/", false, "", 0, 0},
      {"http://bad_host:1/api/v1/telescope/0", false, "", 0, 0},
      {"http://-a:1/api/v1/telescope/0", false, "", 0, 0},
      {"http://a b:1/api/v1/telescope/0", false, "", 0, 0},
      {"http://[::1/api/v1/telescope/0", false, "", 0, 0},
      {"", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh address and reason for each row keep an earlier result from passing a later check.
    zc::AlpacaAddress a;
    std::string why;
    EXPECT_EQ(zc::ParseAlpacaAddress(c.text, &a, &why), c.ok) << c.text;
    if (c.ok) {
      // An IPv6 host is expected back with its brackets, as in [::1].
      EXPECT_EQ(a.host, c.host);
      EXPECT_EQ(a.port, c.port);
      EXPECT_EQ(a.deviceNumber, c.device);
      // The formatted address must parse again to the same host, this time without asking for a
      // reason.
      zc::AlpacaAddress again;
      EXPECT_TRUE(zc::ParseAlpacaAddress(zc::FormatAlpacaAddress(a), &again));
      EXPECT_EQ(again.host, a.host);
    } else {
      // Each refusal must also give a reason, even for empty text.
      EXPECT_FALSE(why.empty()) << c.text;
    }
  }
}
