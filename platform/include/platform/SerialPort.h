#pragma once

// Serial ports: terminal devices opened raw and held exclusively, behind one
// small interface, with the system's termios port and a recording fake.
//
// Names: "COMn" (n 1 to 256, any letter case) stands for the device path
// that the machine hive's key kSerialPortsKey keeps in its REG_SZ value
// "COMn", or /dev/ttyS<n-1> when there is no such value; a name beginning
// with "/" is a device path as it stands. Anything else is refused.
//
// An open: O_RDWR | O_NOCTTY | O_NONBLOCK; the file must be a terminal; an
// exclusive flock (another holder makes the open fail); cfmakeraw; the
// speed, 8 data bits, even or no parity, one stop bit; the receiver on and
// modem control ignored for reading (CLOCAL). A failed open leaves the port
// closed. Writes wait for the device with poll, bounded by the write time-out,
// and succeed only when every byte went out. DTR and RTS are the modem lines
// TIOCM_DTR and TIOCM_RTS.
//
// One object is used by one thread at a time. Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"

namespace zylar::platform {

inline constexpr const char* kSerialPortsKey = "Software\\Halvane\\Zylar QX Parvo\\Serial Ports";
inline constexpr int kMaxComNumber = 256;

// The device path of a port name, or false with *why set to a sentence.
ZYLAR_PLATFORM_API bool SerialDevicePath(std::string_view name, std::string* path, std::string* why = nullptr);

struct SerialSettings {
  int baud = 9600;  // one of the standard speeds 50 to 4000000
  bool evenParity = false;
  bool dtrOn = false;  // raise DTR after the open (devices without modem lines have none to raise)
};

enum class ModemLine { kDtr, kRts };

class ZYLAR_PLATFORM_API SerialPort {
 public:
  virtual ~SerialPort();
  virtual bool Open(std::string_view name, const SerialSettings& settings) = 0;
  virtual bool IsOpen() const = 0;
  // True only when all count bytes were written within the write time-out.
  virtual bool Write(const void* bytes, std::size_t count) = 0;
  virtual bool SetModemLine(ModemLine line, bool on) = 0;
  virtual void Close() = 0;
  // Bounds each Write (milliseconds of real time, at least 1).
  virtual void SetWriteTimeoutMs(int ms) = 0;
  // Why the last call failed.
  virtual const std::string& LastError() const = 0;
};

inline constexpr int kDefaultSerialWriteTimeoutMs = 2000;

class ZYLAR_PLATFORM_API TermiosSerialPort final : public SerialPort {
 public:
  TermiosSerialPort() = default;
  ~TermiosSerialPort() override;
  TermiosSerialPort(const TermiosSerialPort&) = delete;
  TermiosSerialPort& operator=(const TermiosSerialPort&) = delete;

  bool Open(std::string_view name, const SerialSettings& settings) override;
  bool IsOpen() const override { return m_fd >= 0; }
  bool Write(const void* bytes, std::size_t count) override;
  bool SetModemLine(ModemLine line, bool on) override;
  void Close() override;
  void SetWriteTimeoutMs(int ms) override { m_timeoutMs = ms < 1 ? 1 : ms; }
  const std::string& LastError() const override { return m_error; }
  // Whether the open device has modem lines (a pseudo-terminal has none).
  bool HasModemLines() const { return m_hasModemLines; }

 private:
  bool Fail(std::string why);
  int m_fd = -1;
  int m_timeoutMs = kDefaultSerialWriteTimeoutMs;
  bool m_hasModemLines = false;
  std::string m_path;
  std::string m_error;
};

// Records opens, writes, line changes and closes with the time of
// CurrentClock(); failures are scripted. Thread-safe.
class ZYLAR_PLATFORM_API RecordingSerialPort final : public SerialPort {
 public:
  struct Event {
    enum Kind { kOpen, kWrite, kLine, kClose } kind;
    std::int64_t timeMs;
    std::string name;                 // kOpen: the name as given
    SerialSettings settings;          // kOpen
    std::vector<std::uint8_t> bytes;  // kWrite: the bytes that went out
    ModemLine line = ModemLine::kDtr; // kLine
    bool on = false;                  // kLine
  };
  // A shared record, so that a test sees what every port made by a factory did.
  struct Script {
    std::mutex lock;
    std::vector<Event> events;
    bool failOpen = false;
    bool failLines = false;
    // Bytes the device still takes before writes stop going out (< 0: no limit).
    long long writeBudget = -1;
    // Write calls still to go well before one fails, writing nothing (< 0: none fails).
    int failWriteAfter = -1;
  };

  explicit RecordingSerialPort(std::shared_ptr<Script> script = std::make_shared<Script>());
  bool Open(std::string_view name, const SerialSettings& settings) override;
  bool IsOpen() const override { return m_open; }
  bool Write(const void* bytes, std::size_t count) override;
  bool SetModemLine(ModemLine line, bool on) override;
  void Close() override;
  void SetWriteTimeoutMs(int) override {}
  const std::string& LastError() const override { return m_error; }
  const std::shared_ptr<Script>& GetScript() const { return m_script; }

 private:
  void Record(Event event);
  std::shared_ptr<Script> m_script;
  bool m_open = false;
  std::string m_error;
};

// The serial ports the process makes: the injected factory's, else
// TermiosSerialPort.
using SerialPortFactory = std::function<std::unique_ptr<SerialPort>()>;
ZYLAR_PLATFORM_API std::unique_ptr<SerialPort> CreateSerialPort();
// An empty factory restores the default.
ZYLAR_PLATFORM_API void SetSerialPortFactory(SerialPortFactory factory);

}  // namespace zylar::platform
