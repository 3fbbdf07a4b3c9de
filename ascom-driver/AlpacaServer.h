#pragma once

// The camera's network face: camera 0 at /api/v1/camera/0/<member> and the
// management API over HTTP (libmicrohttpd), and discovery on UDP. Bound to
// 127.0.0.1 unless the settings name another address; on loopback a request
// whose Host header names anything but a loopback host is refused, so a web
// page cannot reach the camera through a name that resolves here.
//
// Threads: the HTTP server and the discovery responder run threads of their
// own; every call of the camera object is handed to the apartment (the
// thread that made the object) and waited for.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "AscomCamera.h"

struct MHD_Daemon;

namespace zylar::ascom {

// Runs a call on the object's thread and returns when it is done.
using Apartment = std::function<void(const std::function<void()>&)>;

// A thread of its own as the apartment, for hosts without an event loop.
class ThreadApartment {
 public:
  ThreadApartment();
  ~ThreadApartment();
  void Run(const std::function<void()>& call);
  Apartment AsApartment() {
    return [this](const std::function<void()>& call) { Run(call); };
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>*> m_calls;
  bool m_stop = false;
  std::thread m_thread;
};

struct AlpacaSettings {
  std::string address = "127.0.0.1";  // IPv4 address to bind
  std::uint16_t httpPort = 11111;      // 0: any free port
  std::uint16_t discoveryPort = 32227; // 0: any free port
  std::string uniqueId;                // configureddevices' UniqueID
  unsigned connectionLimit = 16;
  unsigned connectionTimeoutSeconds = 30;
  std::size_t connectionMemoryLimit = 64 * 1024;  // per connection: headers and body
};

// The settings in the registry store (section "Alpaca" of the driver's
// profile): "Address", "Port", "DiscoveryPort" and "UniqueID", made once.
AlpacaSettings LoadAlpacaSettings();

// The Alpaca error number of a camera failure message.
int AlpacaErrorNumber(const std::string& message);

class AlpacaServer {
 public:
  // The camera is made, called and destroyed through the apartment.
  AlpacaServer(AlpacaSettings settings, Apartment apartment,
               std::function<zylar::platform::ComPtr<ICamera>()> makeCamera);
  ~AlpacaServer();
  AlpacaServer(const AlpacaServer&) = delete;
  AlpacaServer& operator=(const AlpacaServer&) = delete;

  // Starts both servers; false with the reason in *error.
  bool Start(std::string* error);
  void Stop();
  std::uint16_t HttpPort() const { return m_httpPort; }
  std::uint16_t DiscoveryPort() const { return m_discoveryPort; }

  struct Request;  // one HTTP request under way
  // The answer to one request; public for the HTTP callbacks.
  int Answer(void* connection, Request& request);

 private:
  void DiscoveryLoop();

  AlpacaSettings m_settings;
  Apartment m_apartment;
  zylar::platform::ComPtr<ICamera> m_camera;
  MHD_Daemon* m_daemon = nullptr;
  int m_udp = -1;
  int m_stopPipe[2] = {-1, -1};
  std::thread m_discovery;
  std::uint16_t m_httpPort = 0;
  std::uint16_t m_discoveryPort = 0;
  std::atomic<std::uint32_t> m_serverTransaction{0};
  bool m_loopback = true;
  // The last image's pixels as image bytes; the HTTP thread's alone.
  std::shared_ptr<const zylar::platform::SafeArray2D> m_bytesOf;
  std::shared_ptr<const std::string> m_bytes;
};

}  // namespace zylar::ascom
