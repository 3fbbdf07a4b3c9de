#pragma once

// Finding Alpaca telescopes on the network, only when the user asks (the
// chooser's Discover button): one datagram "alpacadiscovery1" to the
// discovery port (UDP 32227, the broadcast address unless set otherwise),
// then at most `maxAnswers` answers within `waitMs`. Every answer is
// untrusted: it counts only as a strict JSON object {"AlpacaPort": n} with
// an integer n in 1..65535 in a datagram of at most 512 bytes; the server's
// host is the sender's address, never a name the answer gives; a server
// answering twice is asked once. Each server's management API
// ("/management/v1/configureddevices") is then asked for its devices, and
// only telescopes with a device number 0 or more are kept. Names are plain
// text (control characters become blanks, at most 256 bytes kept).
// User-interface thread; blocks for at most waitMs plus the transfers'
// time-outs.

#include <string>
#include <string_view>
#include <vector>

namespace zylar::camera {

struct AlpacaDiscoveryOptions {
  std::string targetAddress = "255.255.255.255";  // dotted IPv4
  int targetPort = 32227;
  int waitMs = 2000;
  int maxAnswers = 16;
  long connectMs = 2000;  // the management API's transfers
  long totalMs = 5000;
};

struct AlpacaServer {
  std::string host;  // dotted IPv4 of the sender
  int port = 0;
};

struct DiscoveredTelescope {
  std::string host;
  int port = 0;
  int deviceNumber = 0;
  std::string name;  // the device's name as plain text
};

// The port of one discovery answer; false for anything but the strict form.
bool ParseDiscoveryAnswer(std::string_view datagram, int* port);
// The telescopes of a configured-devices answer (an Alpaca answer whose
// "Value" is an array of device objects); entries of wrong types are left
// out. False when the answer itself is unsound.
bool ParseConfiguredTelescopes(const std::string& body, std::vector<DiscoveredTelescope>* telescopes);

std::vector<AlpacaServer> DiscoverAlpacaServers(const AlpacaDiscoveryOptions& options);
std::vector<DiscoveredTelescope> DiscoverAlpacaTelescopes(const AlpacaDiscoveryOptions& options);

// The options the chooser uses (tests point it at a loopback responder).
void SetAlpacaDiscoveryOptions(const AlpacaDiscoveryOptions& options);
const AlpacaDiscoveryOptions& CurrentAlpacaDiscoveryOptions();

}  // namespace zylar::camera
