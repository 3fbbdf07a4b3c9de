/*
 * Turns a port name into a device path and sends bytes and modem line changes to it, or to a
 * recorder that stands in for the device. CreateSerialPort picks the implementation: the installed
 * factory's port if it gives one, else the termios port. Both implementations resolve names
 * through SerialDevicePath, must be opened before use, and report failure as false with a sentence
 * in m_error. The termios port works on a non-blocking descriptor and bounds its writes by a
 * time-out. The recorder shares a locked script with its owner, which holds the events and the
 * failures to play.
 */
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Registry.h"

namespace zylar::platform {

namespace {

// Changes ASCII letters only, so the result does not depend on the process locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Termios wants its own speed constants, so only rates in the table work; there is no rounding to
// a near one. On false, speed is left untouched.
bool SpeedOf(int baud, speed_t* speed) {
  static constexpr struct {
    int baud;
    speed_t speed;
  } kSpeeds[] = {
      {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
      {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
      {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
      {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& s : kSpeeds) {
    if (s.baud == baud) {
      *speed = s.speed;
      return true;
    }
  }
  return false;
}

// Asks for the size first, then for the data. A missing key or value, another type or more than
// 4096 bytes all leave found false, which lets the caller tell "no entry" from an entry that is
// empty.
std::string StoredPath(const std::string& valueName, bool* found) {
  *found = false;
  RegKey key = kNoKey;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, kSerialPortsKey, &key) != ERROR_SUCCESS) return std::string();
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  std::string text;
  if (RegQueryValue(key, valueName, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
      size <= 4096) {
    text.resize(size);
    if (RegQueryValue(key, valueName, &type, text.data(), &size) == ERROR_SUCCESS) {
      // The size is the one the second query reported. Text from the first NUL on is cut, since a
      // stored string may carry its terminator.
      text.resize(size);
      const std::size_t nul = text.find('\0');
      if (nul != std::string::npos) text.resize(nul);
      *found = true;
    }
  }
  RegCloseKey(key);
  return text;
}

}  // namespace

bool SerialDevicePath(std::string_view name, std::string* path, std::string* why) {
  // Every refusal clears path, so a caller cannot go on with a stale one.
  auto refuse = [&](std::string sentence) {
    if (why) *why = std::move(sentence);
    path->clear();
    return false;
  };
  if (!name.empty() && name.front() == '/') {
    // The path is later passed to open as a C string, which would end at the NUL and name a
    // different file.
    if (name.find('\0') != std::string_view::npos) return refuse("A device path may not hold a NUL character.");
    *path = std::string(name);
    return true;
  }
  const bool com = name.size() > 3 && Lower(name[0]) == 'c' && Lower(name[1]) == 'o' && Lower(name[2]) == 'm';
  std::string_view digits = com ? name.substr(3) : std::string_view();
  // At most three digits also keeps the sum below from overflowing. A leading zero is refused, so
  // "COM0" and "COM01" fail while "com7" passes.
  if (!com || digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string_view::npos ||
      digits.front() == '0') {
    return refuse(Quoted(name) + " is not a serial port name (COM1 to COM256, or a device path).");
  }
  int number = 0;
  for (char c : digits) number = number * 10 + (c - '0');
  if (number < 1 || number > kMaxComNumber) {
    return refuse(Quoted(name) + " is beyond the serial ports (COM1 to COM256).");
  }
  const std::string valueName = "COM" + std::to_string(number);
  bool found = false;
  const std::string stored = StoredPath(valueName, &found);
  // Without an entry in the store, COM numbers count from 1 and ttyS devices from 0: COM1 is
  // /dev/ttyS0 and COM7 is /dev/ttyS6. An entry that is present but unusable is an error and does
  // not fall back to this.
  if (!found) {
    *path = "/dev/ttyS" + std::to_string(number - 1);
    return true;
  }
  if (stored.empty() || stored.front() != '/') {
    return refuse("The store maps " + valueName + " to " + Quoted(stored) + ", which is not a device path.");
  }
  *path = stored;
  return true;
}

SerialPort::~SerialPort() = default;

TermiosSerialPort::~TermiosSerialPort() { Close(); }

// The sentence stays until the next failure or the next successful Open; a successful Write does
// not clear it.
bool TermiosSerialPort::Fail(std::string why) {
  m_error = std::move(why);
  return false;
}

// Closes the old port first, so a failed Open leaves the object closed. The members take the new
// descriptor only after every step has succeeded.
bool TermiosSerialPort::Open(std::string_view name, const SerialSettings& settings) {
  Close();
  std::string path;
  std::string why;
  if (!SerialDevicePath(name, &path, &why)) return Fail(why);
  speed_t speed = B0;
  if (!SpeedOf(settings.baud, &speed)) return Fail(std::to_string(settings.baud) + " is not a serial port speed.");
  // O_NONBLOCK keeps open from waiting for a carrier and makes Write's time-out possible; O_NOCTTY
  // keeps the port from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail("The serial port " + path + " cannot be opened: " + std::strerror(errno) + ".");
  // The sentence, with its strerror text, is built before this runs, so close cannot change the
  // errno it reports.
  auto failClosed = [&](std::string sentence) {
    ::close(fd);
    return Fail(std::move(sentence));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd)) {
    return failClosed(path + " is not a serial port (not a terminal device).");
  }
  // The lock is advisory: it keeps out programs that also use flock on the device. It belongs to
  // this open descriptor, so a second Open of the same port in this process is refused too, and
  // closing releases it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return failClosed("The serial port " + path + " is in use by another program.");
    return failClosed("The serial port " + path + " cannot be locked: " + std::strerror(errno) + ".");
  }
  termios tio {};
  if (::tcgetattr(fd, &tio) != 0) {
    return failClosed("The settings of the serial port " + path + " cannot be read: " + std::strerror(errno) + ".");
  }
  ::cfmakeraw(&tio);
  // Clears what an earlier user may have left, then builds eight data bits, one stop bit and no
  // hardware flow control. With PARODD cleared, setting PARENB alone means even parity. CLOCAL
  // ignores the carrier line.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  if (settings.evenParity) tio.c_cflag |= PARENB;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 || ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    return failClosed("The serial port " + path + " does not take its settings: " + std::strerror(errno) + ".");
  }
  int lines = 0;
  // A device without modem lines, such as a pseudo-terminal, still opens; the result is kept for
  // SetModemLine.
  m_hasModemLines = ::ioctl(fd, TIOCMGET, &lines) == 0;
  if (settings.dtrOn && m_hasModemLines) {
    const int bit = TIOCM_DTR;
    if (::ioctl(fd, TIOCMBIS, &bit) != 0) {
      return failClosed("DTR of the serial port " + path + " cannot be raised: " + std::strerror(errno) + ".");
    }
  }
  m_fd = fd;
  m_path = path;
  m_error.clear();
  return true;
}

bool TermiosSerialPort::Write(const void* bytes, std::size_t count) {
  if (m_fd < 0) return Fail("The serial port is not open.");
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::size_t done = 0;
  // Real time, whatever clock the process is given: this bounds a wait on the device.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
  while (done < count) {
    const ssize_t n = ::write(m_fd, p + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // A signal interrupted the call before any byte was taken, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return Fail("Writing to the serial port " + m_path + " failed: " + std::strerror(errno) + ".");
    }
    // Less than a millisecond left rounds down to 0 and counts as expired. The write comes before
    // this test in the loop, so data gets one more try after poll runs out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return Fail("The serial port " + m_path + " took " + std::to_string(done) + " of " + std::to_string(count) +
                  " bytes before its time-out.");
    }
    pollfd pfd{m_fd, POLLOUT, 0};
    const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) {
      return Fail("Waiting for the serial port " + m_path + " failed: " + std::strerror(errno) + ".");
    }
    // Only an error without POLLOUT ends here. If both are set, the next write is tried and
    // reports the precise errno.
    if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(pfd.revents & POLLOUT)) {
      return Fail("The serial port " + m_path + " went away.");
    }
  }
  return true;
}

bool TermiosSerialPort::SetModemLine(ModemLine line, bool on) {
  if (m_fd < 0) return Fail("The serial port is not open.");
  if (!m_hasModemLines) return Fail("The serial port " + m_path + " has no modem lines.");
  const int bit = line == ModemLine::kDtr ? TIOCM_DTR : TIOCM_RTS;
  if (::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) {
    return Fail("The modem line of the serial port " + m_path + " cannot be set: " + std::strerror(errno) + ".");
  }
  return true;
}

void TermiosSerialPort::Close() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  m_hasModemLines = false;
}

RecordingSerialPort::RecordingSerialPort(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

// Takes the script's lock itself, and std::mutex is not recursive, so callers must have released
// it. That is why the methods below check the script in an inner block.
void RecordingSerialPort::Record(Event event) {
  event.timeMs = CurrentClock().NowMs();
  std::lock_guard<std::mutex> lock(m_script->lock);
  m_script->events.push_back(std::move(event));
}

bool RecordingSerialPort::Open(std::string_view name, const SerialSettings& settings) {
  Close();
  std::string path;
  // The path is resolved only to refuse bad names as the real port does and to word the error; the
  // event keeps the name as given.
  if (!SerialDevicePath(name, &path, &m_error)) return false;
  {
    std::lock_guard<std::mutex> lock(m_script->lock);
    if (m_script->failOpen) {
      m_error = "The serial port " + path + " is in use by another program.";
      return false;
    }
  }
  Event e{};
  e.kind = Event::kOpen;
  e.name = std::string(name);
  e.settings = settings;
  Record(std::move(e));
  m_open = true;
  return true;
}

bool RecordingSerialPort::Write(const void* bytes, std::size_t count) {
  if (!m_open) {
    m_error = "The serial port is not open.";
    return false;
  }
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::size_t taken = count;
  {
    std::lock_guard<std::mutex> lock(m_script->lock);
    // Counts down once per write: with 2, two writes pass and the third fails. The failure then
    // sets -1, which turns the count off, so later writes work again.
    if (m_script->failWriteAfter == 0) {
      m_script->failWriteAfter = -1;
      m_error = "The serial port refused the write.";
      return false;
    }
    if (m_script->failWriteAfter > 0) --m_script->failWriteAfter;
    // A budget of bytes over all writes, negative for no limit. With 10, a write of 6 passes; a
    // second write of 6 takes 4, records those 4 and fails. Once it is 0, any further non-empty
    // write fails without an event.
    if (m_script->writeBudget >= 0) {
      if (static_cast<long long>(taken) > m_script->writeBudget) taken = static_cast<std::size_t>(m_script->writeBudget);
      m_script->writeBudget -= static_cast<long long>(taken);
    }
  }
  if (taken > 0) {
    Event e{};
    e.kind = Event::kWrite;
    e.bytes.assign(p, p + taken);
    Record(std::move(e));
  }
  if (taken < count) {
    m_error = "The serial port took " + std::to_string(taken) + " of " + std::to_string(count) +
              " bytes before its time-out.";
    return false;
  }
  return true;
}

bool RecordingSerialPort::SetModemLine(ModemLine line, bool on) {
  if (!m_open) {
    m_error = "The serial port is not open.";
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_script->lock);
    if (m_script->failLines) {
      m_error = "The serial port has no modem lines.";
      return false;
    }
  }
  Event e{};
  e.kind = Event::kLine;
  e.line = line;
  e.on = on;
  Record(std::move(e));
  return true;
}

void RecordingSerialPort::Close() {
  // Open calls Close first, so without this test each first Open would record a close that never
  // happened.
  if (!m_open) return;
  m_open = false;
  Event e{};
  e.kind = Event::kClose;
  Record(std::move(e));
}

namespace {
std::mutex g_factoryLock;
// A static inside the function is built on first use, so a factory may be installed from another
// file's static initialiser.
SerialPortFactory& Factory() {
  static SerialPortFactory factory;
  return factory;
}
}  // namespace

std::unique_ptr<SerialPort> CreateSerialPort() {
  SerialPortFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    // Copied under the lock and called outside it, so a factory may itself call
    // SetSerialPortFactory without a deadlock. If it returns null, the termios port is used.
    factory = Factory();
  }
  if (factory) {
    if (std::unique_ptr<SerialPort> port = factory()) return port;
  }
  return std::make_unique<TermiosSerialPort>();
}

// An empty factory brings the termios port back. Ports already created are not affected.
void SetSerialPortFactory(SerialPortFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryLock);
  Factory() = std::move(factory);
}

}  // namespace zylar::platform
