#include "platform/ParallelPort.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define ZYLAR_HAVE_PORT_IO 1
#endif

#include "platform/Clock.h"
#include "platform/Registry.h"
#include "zylar/PortDevice.h"

namespace zylar::platform {

namespace {

using zylar::portio::IsLptRegister;

constexpr std::uint32_t kBases[3] = {0x378, 0x278, 0x3BC};

ParallelResult FromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return ParallelResult::kNoDevice;
    case EACCES:
    case EPERM:
      return ParallelResult::kDenied;
    case EBUSY:
      return ParallelResult::kBusy;
    default:
      return ParallelResult::kIoError;
  }
}

class SystemFiles final : public DeviceFiles {
 public:
  int Open(const std::string& path, int flags) override {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    return ::ioctl(fd, request, argument) == 0 ? 0 : -errno;
  }
  void Close(int fd) override { ::close(fd); }
};

// The first number of a base-addr file ("888\t0\n"), or -1.
long FirstNumber(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  long value = 0;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 9) {
    value = value * 10 + (text[i] - '0');
    ++i;
    ++digits;
  }
  return digits ? value : -1;
}

}  // namespace

ParallelPortAccess::~ParallelPortAccess() = default;
DeviceFiles::~DeviceFiles() = default;

DeviceFiles& SystemDeviceFiles() {
  static SystemFiles files;
  return files;
}

PpdevParallelPort::PpdevParallelPort(DeviceFiles& files, std::string procRoot)
    : m_files(files), m_procRoot(std::move(procRoot)) {}

std::string PpdevParallelPort::DeviceFor(std::uint32_t base) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::path(m_procRoot) / "sys" / "dev" / "parport";
  fs::directory_iterator it(folder, ec);
  if (ec) return std::string();
  // The lowest-numbered port at that base, whatever order the listing gives.
  long best = -1;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    constexpr std::string_view kPrefix = "parport";
    if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    const std::string digits = name.substr(kPrefix.size());
    if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "base-addr");
    std::string text;
    if (!in || !std::getline(in, text)) continue;
    if (FirstNumber(text) != static_cast<long>(base)) continue;
    const long number = std::atol(digits.c_str());
    if (best < 0 || number < best) best = number;
  }
  return best < 0 ? std::string() : "/dev/parport" + std::to_string(best);
}

ParallelResult PpdevParallelPort::Write(std::uint32_t port, std::uint8_t value) {
  if (!IsLptRegister(port)) return ParallelResult::kRefused;
  const std::uint32_t base = port & ~3u;
  const std::uint32_t offset = port - base;
  unsigned long request = 0;
  if (offset == 0) {
    request = PPWDATA;
  } else if (offset == 2) {
    request = PPWCONTROL;
  } else {
    return ParallelResult::kNotSupported;
  }
  const std::string device = DeviceFor(base);
  if (device.empty()) return ParallelResult::kNoDevice;
  const int fd = m_files.Open(device, O_RDWR);
  if (fd < 0) return FromErrno(-fd);
  ParallelResult result = ParallelResult::kOk;
  int r = m_files.Ioctl(fd, PPCLAIM, nullptr);
  if (r != 0) {
    result = FromErrno(-r);
  } else {
    unsigned char byte = value;
    r = m_files.Ioctl(fd, request, &byte);
    if (r != 0) result = FromErrno(-r);
    m_files.Ioctl(fd, PPRELEASE, nullptr);
  }
  m_files.Close(fd);
  return result;
}

ParallelResult RawParallelPort::Write(std::uint32_t port, std::uint8_t value) {
  if (!IsLptRegister(port)) return ParallelResult::kRefused;
#if defined(ZYLAR_HAVE_PORT_IO)
  const std::uint32_t base = port & ~3u;
  int index = 0;
  while (kBases[index] != base) ++index;
  const std::uint32_t bit = 1u << index;
  if (!(m_granted & bit)) {
    // Only the four registers of this port, never a wider range.
    if (::ioperm(base, 4, 1) != 0) return FromErrno(errno);
    m_granted |= bit;
  }
  ::outb(value, static_cast<unsigned short>(port));
  return ParallelResult::kOk;
#else
  (void)value;
  (void)kBases;
  return ParallelResult::kNotSupported;
#endif
}

ParallelResult RecordingParallelPort::Write(std::uint32_t port, std::uint8_t value) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_failure != ParallelResult::kOk) return m_failure;
  if (!IsLptRegister(port)) return ParallelResult::kRefused;
  if (m_failAfter == 0) {
    m_failAfter = -1;
    return m_onceFailure;
  }
  if (m_failAfter > 0) --m_failAfter;
  m_writes.push_back({port, value, CurrentClock().NowMs()});
  return ParallelResult::kOk;
}

std::vector<RecordingParallelPort::Entry> RecordingParallelPort::Writes() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_writes;
}

void RecordingParallelPort::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_writes.clear();
}

void RecordingParallelPort::FailWith(ParallelResult result) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_failure = result;
}

void RecordingParallelPort::FailOnce(int taken, ParallelResult result) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_failAfter = taken < 0 ? 0 : taken;
  m_onceFailure = result;
}

bool RawPortAccessAllowed() {
  RegKey key = kNoKey;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, kParallelPortsKey, &key) != ERROR_SUCCESS) return false;
  std::uint32_t type = 0;
  std::uint32_t data = 0;
  std::uint32_t size = sizeof data;
  const long r = RegQueryValue(key, kRawPortAccessValue, &type, &data, &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof data && data != 0;
}

namespace {
std::atomic<ParallelPortAccess*> g_parallel{nullptr};
}

ParallelPortAccess& CurrentParallelPort() {
  if (ParallelPortAccess* injected = g_parallel.load()) return *injected;
  if (RawPortAccessAllowed()) {
    static RawParallelPort raw;
    return raw;
  }
  static PpdevParallelPort ppdev(SystemDeviceFiles());
  return ppdev;
}

void SetParallelPort(ParallelPortAccess* access) { g_parallel.store(access); }

}  // namespace zylar::platform
