/*
 * Gives callers byte and word access to PC parallel port registers through interchangeable
 * backends: the Linux ppdev driver, direct x86 port instructions, and an in-memory recorder that
 * touches no hardware. A caller passes Claim the list of register uses it needs and a body. Claim
 * checks the list, acquires the ports, runs the body with a PortRegisters object, and returns the
 * body's result or the failure that kept it from running. Inside the body a register access must
 * match a declared use in both port and kind, or it is refused. CurrentParallelPort picks the
 * backend: an injected one first, then raw access if the registry allows it, otherwise ppdev.
 */
#include "platform/ParallelPort.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
// The port instructions and ioperm exist only on x86, so on other processors
// RawParallelPort::Claim compiles to a plain kNotSupported.
#define ZYLAR_HAVE_PORT_IO 1
#endif

#include "platform/Clock.h"
#include "platform/Registry.h"
#include "zylar/PortDevice.h"

namespace zylar::platform {

namespace {

using zylar::portio::IsLptRegister;

// The position in this table is also the bit number in RawParallelPort's m_granted, so 0x378 is
// bit 0, 0x278 bit 1 and 0x3BC bit 2.
constexpr std::uint32_t kBases[3] = {0x378, 0x278, 0x3BC};

// Takes a positive errno value. DeviceFiles calls report failure as a negative one, so callers
// negate it first.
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

// Folds the POSIX convention of -1 plus errno into one return value: zero or more is success, a
// negative number is the negated errno. A caller therefore never has to read errno after some
// other call may have changed it.
class SystemFiles final : public DeviceFiles {
 public:
  int Open(const std::string& path, int flags) override {
    // O_CLOEXEC keeps a claimed port's descriptor from leaking into a program started by exec
    // while the claim is held.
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
  // Stopping at nine digits keeps the value below 1,000,000,000, which fits even a 32-bit long.
  // For "888\t0" the loop ends at the tab with 888, which is 0x378.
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
PortRegisters::~PortRegisters() = default;

// Spins rather than sleeps, because a sleep can overrun a delay of a few microseconds by far more
// than its length. The steady clock keeps the wait unaffected by changes to the system time. Zero
// returns at once.
void PortRegisters::Stall(std::uint32_t microseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  while (std::chrono::steady_clock::now() < until) {
  }
}

// A complete claim for a single byte. To keep the port between several writes, declare them all in
// one Claim instead.
ParallelResult ParallelPortAccess::Write(std::uint32_t port, std::uint8_t value) {
  const PortUse use{port, PortAccessKind::kWriteByte};
  return Claim(std::span<const PortUse>(&use, 1), [&](PortRegisters& r) { return r.Write(port, value); });
}

// The function-local static is built on first use, so it is ready even when another static's
// constructor asks for it.
DeviceFiles& SystemDeviceFiles() {
  static SystemFiles files;
  return files;
}

namespace {

bool IsWord(PortAccessKind kind) { return kind == PortAccessKind::kReadWord || kind == PortAccessKind::kWriteWord; }

// The common checks of every backend: LPT registers only, and a word's two
// registers inside one port.
ParallelResult CheckUses(std::span<const PortUse> uses) {
  for (const PortUse& use : uses) {
    if (!IsLptRegister(use.port)) return ParallelResult::kRefused;
    // A word covers port and port + 1, so offset 3 would run past the port: a word at 0x37B would
    // also touch 0x37C.
    if (IsWord(use.kind) && (use.port & 3u) == 3u) return ParallelResult::kNotSupported;
  }
  return ParallelResult::kOk;
}

// Matches port and kind exactly: a declared kReadWord does not permit a byte read of the same
// register.
bool Declared(std::span<const PortUse> uses, std::uint32_t port, PortAccessKind kind) {
  for (const PortUse& use : uses) {
    if (use.port == port && use.kind == kind) return true;
  }
  return false;
}

// The distinct bases of the uses, in the order of their first use.
std::vector<std::uint32_t> BasesOf(std::span<const PortUse> uses) {
  std::vector<std::uint32_t> bases;
  for (const PortUse& use : uses) {
    // Clearing the two low bits gives the base: 0x37A becomes 0x378.
    const std::uint32_t base = use.port & ~3u;
    bool seen = false;
    for (std::uint32_t b : bases) seen = seen || b == base;
    if (!seen) bases.push_back(base);
  }
  return bases;
}

// What ppdev reaches, by offset from the base.
bool PpdevReaches(const PortUse& use) {
  const std::uint32_t offset = use.port & 3u;
  switch (use.kind) {
    case PortAccessKind::kWriteByte:
      return offset == 0 || offset == 2;
    case PortAccessKind::kReadByte:
      return offset <= 2;
    case PortAccessKind::kReadWord:
      // A word read is made of two byte reads here, so offset 0 takes data and status, and offset
      // 1 status and control. Offset 2 would need B + 3, for which ppdev has no request.
      return offset <= 1;
    case PortAccessKind::kWriteWord:
      return false;  // a word write always takes B + 1 or B + 3
  }
  return false;
}

// Turns register accesses into ppdev requests on the descriptors Claim has opened. It holds only
// references and a span into Claim's data, so it must not be used after the body returns.
class PpdevRegisters final : public PortRegisters {
 public:
  PpdevRegisters(DeviceFiles& files, std::span<const PortUse> uses,
                 const std::vector<std::pair<std::uint32_t, int>>& claimed)
      : m_files(files), m_uses(uses), m_claimed(claimed) {}
  ParallelResult Write(std::uint32_t port, std::uint8_t value) override {
    if (!Declared(m_uses, port, PortAccessKind::kWriteByte)) return ParallelResult::kRefused;
    unsigned char byte = value;
    // Anything but offset 0 is taken as control. That holds because Claim has already turned away
    // byte writes at offsets 1 and 3 through PpdevReaches.
    return Call(port, (port & 3u) == 0 ? PPWDATA : PPWCONTROL, &byte);
  }
  ParallelResult Read(std::uint32_t port, std::uint8_t& value) override {
    if (!Declared(m_uses, port, PortAccessKind::kReadByte)) return ParallelResult::kRefused;
    return ReadOne(port, value);
  }
  ParallelResult WriteWord(std::uint32_t, std::uint16_t) override { return ParallelResult::kRefused; }
  ParallelResult ReadWord(std::uint32_t port, std::uint16_t& value) override {
    if (!Declared(m_uses, port, PortAccessKind::kReadWord)) return ParallelResult::kRefused;
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    ParallelResult r = ReadOne(port, low);
    if (r == ParallelResult::kOk) r = ReadOne(port + 1, high);
    // The lower port gives the low byte: 0x34 at B and 0x12 at B + 1 make 0x1234. The value is set
    // even when a read failed, so it counts only with kOk.
    value = static_cast<std::uint16_t>(low | (high << 8));
    return r;
  }

 private:
  ParallelResult ReadOne(std::uint32_t port, std::uint8_t& value) {
    // Indexed by the register offset. Offset 3 would be out of range, and PpdevReaches keeps it
    // from getting this far, including as the second half of a word.
    static constexpr unsigned long kRequests[3] = {PPRDATA, PPRSTATUS, PPRCONTROL};
    unsigned char byte = 0;
    const ParallelResult r = Call(port, kRequests[port & 3u], &byte);
    value = byte;
    return r;
  }
  // Finds the descriptor by the port's base, since one claim may span several parallel ports.
  ParallelResult Call(std::uint32_t port, unsigned long request, unsigned char* byte) {
    for (const auto& [base, fd] : m_claimed) {
      if (base == (port & ~3u)) {
        const int r = m_files.Ioctl(fd, request, byte);
        return r == 0 ? ParallelResult::kOk : FromErrno(-r);
      }
    }
    return ParallelResult::kRefused;
  }
  DeviceFiles& m_files;
  std::span<const PortUse> m_uses;
  const std::vector<std::pair<std::uint32_t, int>>& m_claimed;
};

}  // namespace

PpdevParallelPort::PpdevParallelPort(DeviceFiles& files, std::string procRoot)
    : m_files(files), m_procRoot(std::move(procRoot)) {}

// Maps a base address to a device path by reading each port's base-addr file under the proc root.
// An empty string means that no port reports this base or that the folder can't be listed.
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
    // Skips entries without the prefix, and the bare prefix with no number after it.
    if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    const std::string digits = name.substr(kPrefix.size());
    // Six digits at most keeps atol within range and leaves out names with anything but digits
    // after the prefix.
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

// Everything that can be decided without opening a device is checked first, so an unsupported use
// or a missing port fails before any port is claimed.
ParallelResult PpdevParallelPort::Claim(std::span<const PortUse> uses, const Body& body) {
  if (ParallelResult r = CheckUses(uses); r != ParallelResult::kOk) return r;
  for (const PortUse& use : uses) {
    if (!PpdevReaches(use)) return ParallelResult::kNotSupported;
  }
  const std::vector<std::uint32_t> bases = BasesOf(uses);
  std::vector<std::string> devices;
  for (std::uint32_t base : bases) {
    devices.push_back(DeviceFor(base));
    if (devices.back().empty()) return ParallelResult::kNoDevice;
  }
  std::vector<std::pair<std::uint32_t, int>> claimed;
  ParallelResult result = ParallelResult::kOk;
  for (std::size_t i = 0; i < bases.size() && result == ParallelResult::kOk; ++i) {
    const int fd = m_files.Open(devices[i], O_RDWR);
    if (fd < 0) {
      result = FromErrno(-fd);
      break;
    }
    const int r = m_files.Ioctl(fd, PPCLAIM, nullptr);
    if (r != 0) {
      result = FromErrno(-r);
      // This descriptor is not in the claimed list yet, so the release loop below would miss it.
      // Ports claimed earlier are still released there.
      m_files.Close(fd);
      break;
    }
    claimed.emplace_back(bases[i], fd);
  }
  // The body runs only when every port was claimed; a partial claim goes straight to the release.
  if (result == ParallelResult::kOk) {
    PpdevRegisters registers(m_files, uses, claimed);
    result = body(registers);
  }
  // Releases in reverse order of claiming. Results of the release are ignored, so the caller sees
  // the body's outcome.
  for (auto it = claimed.rbegin(); it != claimed.rend(); ++it) {
    m_files.Ioctl(it->second, PPRELEASE, nullptr);
    m_files.Close(it->second);
  }
  return result;
}

#if defined(ZYLAR_HAVE_PORT_IO)
namespace {
// Issues the port instructions directly. These report no errors, so a declared access returns kOk
// whether or not a device answers.
class RawRegisters final : public PortRegisters {
 public:
  explicit RawRegisters(std::span<const PortUse> uses) : m_uses(uses) {}
  ParallelResult Write(std::uint32_t port, std::uint8_t value) override {
    if (!Declared(m_uses, port, PortAccessKind::kWriteByte)) return ParallelResult::kRefused;
    ::outb(value, static_cast<unsigned short>(port));
    return ParallelResult::kOk;
  }
  ParallelResult Read(std::uint32_t port, std::uint8_t& value) override {
    if (!Declared(m_uses, port, PortAccessKind::kReadByte)) return ParallelResult::kRefused;
    value = ::inb(static_cast<unsigned short>(port));
    return ParallelResult::kOk;
  }
  ParallelResult WriteWord(std::uint32_t port, std::uint16_t value) override {
    if (!Declared(m_uses, port, PortAccessKind::kWriteWord)) return ParallelResult::kRefused;
    ::outw(value, static_cast<unsigned short>(port));
    return ParallelResult::kOk;
  }
  ParallelResult ReadWord(std::uint32_t port, std::uint16_t& value) override {
    if (!Declared(m_uses, port, PortAccessKind::kReadWord)) return ParallelResult::kRefused;
    value = ::inw(static_cast<unsigned short>(port));
    return ParallelResult::kOk;
  }

 private:
  std::span<const PortUse> m_uses;
};
}  // namespace
#endif

ParallelResult RawParallelPort::Claim(std::span<const PortUse> uses, const Body& body) {
  if (ParallelResult r = CheckUses(uses); r != ParallelResult::kOk) return r;
#if defined(ZYLAR_HAVE_PORT_IO)
  for (std::uint32_t base : BasesOf(uses)) {
    // The search has no end test: it relies on CheckUses having let through only ports whose base
    // is in kBases.
    int index = 0;
    while (kBases[index] != base) ++index;
    const std::uint32_t bit = 1u << index;
    if (!(m_granted.load() & bit)) {
      // Only the four registers of this port, never a wider range.
      if (::ioperm(base, 4, 1) != 0) return FromErrno(errno);
      m_granted.fetch_or(bit);
    }
  }
  RawRegisters registers(uses);
  return body(registers);
#else
  (void)body;
  (void)kBases;
  return ParallelResult::kNotSupported;
#endif
}

// Plays the hardware for a claim: accesses become events in the owner, and reads get their values
// from its scripts. The same declaration check as in the real backends applies, so an undeclared
// access is refused here too and leaves no event.
class RecordingParallelPort::Registers final : public PortRegisters {
 public:
  Registers(RecordingParallelPort& owner, std::span<const PortUse> uses) : m_owner(owner), m_uses(uses) {}
  ParallelResult Write(std::uint32_t port, std::uint8_t value) override {
    if (!Declared(m_uses, port, PortAccessKind::kWriteByte)) return ParallelResult::kRefused;
    {
      std::lock_guard<std::mutex> lock(m_owner.m_lock);
      // Counts down the writes still to be taken. After FailOnce(2, kBusy) two byte writes are
      // recorded, the third returns kBusy without an event and sets the counter to -1, and the
      // fourth is recorded again. Word writes don't take part in the count.
      if (m_owner.m_failAfter == 0) {
        m_owner.m_failAfter = -1;
        return m_owner.m_onceFailure;
      }
      if (m_owner.m_failAfter > 0) --m_owner.m_failAfter;
    }
    // Record takes m_lock itself, and std::mutex is not recursive, so the lock above must be
    // released first.
    m_owner.Record(EventKind::kWrite, port, value);
    return ParallelResult::kOk;
  }
  ParallelResult Read(std::uint32_t port, std::uint8_t& value) override {
    if (!Declared(m_uses, port, PortAccessKind::kReadByte)) return ParallelResult::kRefused;
    value = m_owner.NextRead(port);
    m_owner.Record(EventKind::kRead, port, value);
    return ParallelResult::kOk;
  }
  ParallelResult WriteWord(std::uint32_t port, std::uint16_t value) override {
    if (!Declared(m_uses, port, PortAccessKind::kWriteWord)) return ParallelResult::kRefused;
    m_owner.Record(EventKind::kWriteWord, port, value);
    return ParallelResult::kOk;
  }
  ParallelResult ReadWord(std::uint32_t port, std::uint16_t& value) override {
    if (!Declared(m_uses, port, PortAccessKind::kReadWord)) return ParallelResult::kRefused;
    // Takes one scripted value from each of the two ports, low byte first, but records a single
    // event with the combined word.
    const std::uint8_t low = m_owner.NextRead(port);
    const std::uint8_t high = m_owner.NextRead(port + 1);
    value = static_cast<std::uint16_t>(low | (high << 8));
    m_owner.Record(EventKind::kReadWord, port, value);
    return ParallelResult::kOk;
  }
  // Records the requested delay without waiting. The event has port 0 and carries the microseconds
  // in its value.
  void Stall(std::uint32_t microseconds) override { m_owner.Record(EventKind::kStall, 0, microseconds); }

 private:
  RecordingParallelPort& m_owner;
  std::span<const PortUse> m_uses;
};

ParallelResult RecordingParallelPort::Claim(std::span<const PortUse> uses, const Body& body) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // A failure set by FailWith comes before the checks on the uses, and neither kind of refusal
    // leaves an event.
    if (m_failure != ParallelResult::kOk) return m_failure;
  }
  if (ParallelResult r = CheckUses(uses); r != ParallelResult::kOk) return r;
  const std::vector<std::uint32_t> bases = BasesOf(uses);
  // The lock is not held from here on, because Record and the accesses made by the body each take
  // it.
  for (std::uint32_t base : bases) Record(EventKind::kClaim, base, 0);
  Registers registers(*this, uses);
  const ParallelResult result = body(registers);
  for (auto it = bases.rbegin(); it != bases.rend(); ++it) Record(EventKind::kRelease, *it, 0);
  return result;
}

void RecordingParallelPort::Record(EventKind kind, std::uint32_t port, std::uint32_t value) {
  const std::int64_t now = CurrentClock().NowMs();
  std::lock_guard<std::mutex> lock(m_lock);
  m_events.push_back({kind, port, value, now});
}

// Answers from the port's script while it lasts, then from the answer function, and with 0xFF if
// there is none.
std::uint8_t RecordingParallelPort::NextRead(std::uint32_t port) {
  std::function<std::uint8_t(std::uint32_t)> answer;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_scripts.find(port);
    if (it != m_scripts.end() && !it->second.empty()) {
      const std::uint8_t value = it->second.front();
      it->second.pop_front();
      return value;
    }
    // Copied so that the function is called after the lock is released; it may then use this
    // object without deadlocking.
    answer = m_answer;
  }
  return answer ? answer(port) : 0xFF;
}

// Byte writes only; word writes appear just in Events.
std::vector<RecordingParallelPort::Entry> RecordingParallelPort::Writes() const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<Entry> writes;
  for (const Event& e : m_events) {
    if (e.kind == EventKind::kWrite) writes.push_back({e.port, static_cast<std::uint8_t>(e.value), e.timeMs});
  }
  return writes;
}

std::vector<RecordingParallelPort::Event> RecordingParallelPort::Events() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_events;
}

// Drops the events only. Scripts, the answer function and pending failures stay in force.
void RecordingParallelPort::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_events.clear();
}

// Applies to every later claim until it is called again with kOk.
void RecordingParallelPort::FailWith(ParallelResult result) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_failure = result;
}

void RecordingParallelPort::FailOnce(int taken, ParallelResult result) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_failAfter = taken < 0 ? 0 : taken;
  m_onceFailure = result;
}

// Appends to what is still queued for the port, so repeated calls extend the script.
void RecordingParallelPort::ScriptReads(std::uint32_t port, std::vector<std::uint8_t> values) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto& queue = m_scripts[port];
  queue.insert(queue.end(), values.begin(), values.end());
}

void RecordingParallelPort::Answer(std::function<std::uint8_t(std::uint32_t port)> answer) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_answer = std::move(answer);
}

// Any doubt means no: a missing key or value, a type other than REG_DWORD, a wrong size and zero
// all give false.
bool RawPortAccessAllowed() {
  RegKey key = kNoKey;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, kParallelPortsKey, &key) != ERROR_SUCCESS) return false;
  std::uint32_t type = 0;
  std::uint32_t data = 0;
  // Passed in as the room available and read back as the size of the stored value.
  std::uint32_t size = sizeof data;
  const long r = RegQueryValue(key, kRawPortAccessValue, &type, &data, &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof data && data != 0;
}

namespace {
std::atomic<ParallelPortAccess*> g_parallel{nullptr};
}

// The choice is made anew on each call, while each backend is built once, when first needed.
ParallelPortAccess& CurrentParallelPort() {
  if (ParallelPortAccess* injected = g_parallel.load()) return *injected;
  if (RawPortAccessAllowed()) {
    static RawParallelPort raw;
    return raw;
  }
  static PpdevParallelPort ppdev(SystemDeviceFiles());
  return ppdev;
}

// The pointer is not owned: the object must outlive its use here. Passing nullptr brings back the
// choice between raw and ppdev.
void SetParallelPort(ParallelPortAccess* access) { g_parallel.store(access); }

}  // namespace zylar::platform
