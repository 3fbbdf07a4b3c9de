/*
 * Sends one UDP question, gathers the servers that answer in time, then asks each over HTTP for
 * its devices and keeps the telescopes. DiscoverAlpacaTelescopes drives both stages:
 * DiscoverAlpacaServers pairs each sender's address with the port from ParseDiscoveryAnswer, and
 * the entries ParseConfiguredTelescopes makes from an HTTP body are then given that host and port.
 * Bad answers and failed transfers are passed over without a message, so an empty list can also
 * mean that the search itself failed. The current options are one static object without a lock.
 */
#include "ascom/AlpacaDiscovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "ascom/AlpacaHttp.h"

namespace zylar::camera {

namespace {

constexpr std::size_t kMaxDatagram = 512;
constexpr std::size_t kMaxName = 256;
constexpr char kQuestion[] = "alpacadiscovery1";

AlpacaDiscoveryOptions& Options() {
  static AlpacaDiscoveryOptions options;
  return options;
}

// A JSON number that is a whole number in lo..hi.
bool WholeNumber(const QJsonValue& value, double lo, double hi, int* out) {
  // The range is tested before the cast, because converting a double outside int's range is
  // undefined. For 1..65535, 11111 passes, while 80.5, 70000 and the string "80" are refused and
  // *out stays as it was.
  if (!value.isDouble()) return false;
  const double v = value.toDouble();
  if (!std::isfinite(v) || v != std::floor(v) || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

std::string PlainName(const QString& text) {
  std::string name = text.toStdString();
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  if (name.size() > kMaxName) {
    // The cut must not split a UTF-8 character, so it moves back over continuation bytes
    // (10xxxxxx). If a two-byte character fills bytes 255 and 256, name[256] is a continuation
    // byte, cut becomes 255 and the whole character goes.
    std::size_t cut = kMaxName;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

// Owns the descriptor, so every early return of the search closes it; a copy would close it twice.
class Socket {
 public:
  Socket() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

bool ParseDiscoveryAnswer(std::string_view datagram, int* port) {
  if (datagram.empty() || datagram.size() > kMaxDatagram) return false;
  QJsonParseError error{};
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(datagram.data(), static_cast<qsizetype>(datagram.size())), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
  return WholeNumber(doc.object().value("AlpacaPort"), 1, 65535, port);
}

bool ParseConfiguredTelescopes(const std::string& body, std::vector<DiscoveredTelescope>* telescopes) {
  QJsonObject object;
  if (!AlpacaAnswerObject(body, "configureddevices", &object, nullptr)) return false;
  const QJsonValue value = object.value("Value");
  if (!value.isArray()) return false;
  for (const QJsonValue& entry : value.toArray()) {
    if (!entry.isObject()) continue;
    const QJsonObject device = entry.toObject();
    const QJsonValue type = device.value("DeviceType");
    const QJsonValue name = device.value("DeviceName");
    int number = -1;
    if (!type.isString() || type.toString().compare("Telescope", Qt::CaseInsensitive) != 0) continue;
    if (!name.isString() || !WholeNumber(device.value("DeviceNumber"), 0, 2147483647.0, &number)) continue;
    DiscoveredTelescope t;
    t.deviceNumber = number;
    t.name = PlainName(name.toString());
    telescopes->push_back(std::move(t));
  }
  return true;
}

std::vector<AlpacaServer> DiscoverAlpacaServers(const AlpacaDiscoveryOptions& options) {
  std::vector<AlpacaServer> servers;
  Socket socket;
  if (socket.fd() < 0) return servers;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(options.targetPort));
  // The range is tested on the int itself, since the cast above would wrap 65537 to port 1.
  if (options.targetPort < 1 || options.targetPort > 65535 ||
      ::inet_pton(AF_INET, options.targetAddress.c_str(), &target.sin_addr) != 1) {
    return servers;
  }
  // Without this option the system refuses a send to a broadcast address; the sendto below then
  // reports it, so the result here is not examined.
  const int on = 1;
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  if (::sendto(socket.fd(), kQuestion, sizeof kQuestion - 1, 0, reinterpret_cast<const sockaddr*>(&target),
               sizeof target) < 0) {
    return servers;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(options.waitMs, 0));
  int answers = 0;
  // Every datagram received counts, even one refused below, so a stream of junk ends the loop as
  // surely as good answers do.
  while (answers < options.maxAnswers) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd pfd{socket.fd(), POLLIN, 0};
    // A time-out or an interrupted wait goes back to the deadline test, which alone decides
    // whether to wait again for the time left.
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[kMaxDatagram + 1];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // With MSG_TRUNC the result is the datagram's full length even when the buffer holds less: 600
    // bytes give n = 600 with 513 stored. The size test below must therefore come before the
    // string_view, which would otherwise run past the buffer.
    const ssize_t n = ::recvfrom(socket.fd(), buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                                 &length);
    if (n < 0) continue;
    ++answers;
    // An answer that does not fit is refused whole, never read in part.
    if (static_cast<std::size_t>(n) > kMaxDatagram || length != sizeof from || from.sin_family != AF_INET) continue;
    int port = 0;
    if (!ParseDiscoveryAnswer(std::string_view(buffer, static_cast<std::size_t>(n)), &port)) continue;
    char host[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &from.sin_addr, host, sizeof host) == nullptr) continue;
    const bool known = std::any_of(servers.begin(), servers.end(),
                                   [&](const AlpacaServer& s) { return s.host == host && s.port == port; });
    if (!known) servers.push_back({host, port});
  }
  return servers;
}

std::vector<DiscoveredTelescope> DiscoverAlpacaTelescopes(const AlpacaDiscoveryOptions& options) {
  std::vector<DiscoveredTelescope> found;
  // Servers are asked one after another, so the waits add up: with the default options, 2 s of
  // listening and 16 servers at 5 s each come to 82 s at worst.
  for (const AlpacaServer& server : DiscoverAlpacaServers(options)) {
    const std::string url = "http://" + server.host + ":" + std::to_string(server.port) +
                            "/management/v1/configureddevices?ClientID=" + std::to_string(AlpacaClientId()) +
                            "&ClientTransactionID=1";
    std::string body;
    std::vector<DiscoveredTelescope> telescopes;
    if (!AlpacaTransfer(url, nullptr, options.connectMs, options.totalMs, "configureddevices", &body, nullptr) ||
        !ParseConfiguredTelescopes(body, &telescopes)) {
      continue;
    }
    for (DiscoveredTelescope& t : telescopes) {
      t.host = server.host;
      t.port = server.port;
      found.push_back(std::move(t));
    }
  }
  return found;
}

void SetAlpacaDiscoveryOptions(const AlpacaDiscoveryOptions& options) { Options() = options; }
const AlpacaDiscoveryOptions& CurrentAlpacaDiscoveryOptions() { return Options(); }

}  // namespace zylar::camera
