#pragma once

// Parallel-port access: the LPT registers (0x378-0x37B, 0x278-0x27B,
// 0x3BC-0x3BF) behind one small interface, with three backends:
//
// - ppdev: the kernel's parallel-port character devices. The port at base B
//   is /dev/parportN whose <proc>/sys/dev/parport/parportN/base-addr starts
//   with B; a request claims the port (PPCLAIM) for all of its accesses and
//   releases it (PPRELEASE) at its end. ppdev writes the data register B
//   (PPWDATA) and the control register B + 2 (PPWCONTROL) and reads B, B + 1
//   and B + 2 (PPRDATA, PPRSTATUS, PPRCONTROL); B + 3 and writes of B + 1 are
//   out of its reach. The device files go through a seam (DeviceFiles) so
//   tests hand in a fake.
// - raw port I/O (ioperm, inb/outb, inw/outw): only when the user has opted in
//   through the store (below), only for the LPT ranges, only on x86.
// - a recording fake for tests.
//
// Word accesses take `port` (low byte) and `port + 1` (high byte) together,
// both in the same port's four registers.
//
// The port device (zylario) uses CurrentParallelPort(). Nothing here throws.
// Requests may come from more than one thread (the guide outputs on the
// user-interface thread, a webcam's long-exposure timing on its own): each
// request takes its port for itself, and the backends keep no other state
// but the raw backend's grants, which are atomic.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace zylar::platform {

enum class ParallelResult {
  kOk,
  kRefused,       // not an LPT register
  kNoDevice,      // no parallel port at that base on this machine
  kNotSupported,  // a register this backend cannot reach
  kDenied,        // the port's device file may not be opened (permissions)
  kBusy,          // another program holds the port
  kIoError,       // the device failed the access
};

enum class PortAccessKind { kReadByte, kWriteByte, kReadWord, kWriteWord };

// One kind of access a request makes of one register.
struct PortUse {
  std::uint32_t port;
  PortAccessKind kind;
};

// The registers of the ports a request has taken, for the length of that
// request. An access the request did not declare answers kRefused.
class ZYLAR_PLATFORM_API PortRegisters {
 public:
  virtual ~PortRegisters();
  virtual ParallelResult Write(std::uint32_t port, std::uint8_t value) = 0;
  virtual ParallelResult Read(std::uint32_t port, std::uint8_t& value) = 0;
  virtual ParallelResult WriteWord(std::uint32_t port, std::uint16_t value) = 0;
  virtual ParallelResult ReadWord(std::uint32_t port, std::uint16_t& value) = 0;
  // Holds the processor for `microseconds`: a busy wait on the steady clock
  // (the port's timing is finer than any sleep).
  virtual void Stall(std::uint32_t microseconds);
};

class ZYLAR_PLATFORM_API ParallelPortAccess {
 public:
  using Body = std::function<ParallelResult(PortRegisters&)>;
  virtual ~ParallelPortAccess();
  // One request: checks that every use lies in the LPT ranges (kRefused) and
  // within this backend's reach (kNotSupported), both before anything is
  // touched; then takes the ports the uses lie in, runs `body` on their
  // registers and gives the ports back. The result is the failure of taking
  // a port (body not run) or body's result.
  virtual ParallelResult Claim(std::span<const PortUse> uses, const Body& body) = 0;
  // A request of one byte write to the LPT register `port`.
  ParallelResult Write(std::uint32_t port, std::uint8_t value);
};

// The device-file calls of the ppdev backend. Results as the system calls
// give them, with -errno for a failure.
class ZYLAR_PLATFORM_API DeviceFiles {
 public:
  virtual ~DeviceFiles();
  virtual int Open(const std::string& path, int flags) = 0;  // a descriptor, or -errno
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;  // 0, or -errno
  virtual void Close(int fd) = 0;
};

// The system's own device files.
ZYLAR_PLATFORM_API DeviceFiles& SystemDeviceFiles();

class ZYLAR_PLATFORM_API PpdevParallelPort final : public ParallelPortAccess {
 public:
  // files: not owned. procRoot: the folder that stands for /proc.
  explicit PpdevParallelPort(DeviceFiles& files, std::string procRoot = "/proc");
  ParallelResult Claim(std::span<const PortUse> uses, const Body& body) override;
  // The device file of the port at base, or empty when none is listed.
  std::string DeviceFor(std::uint32_t base) const;

 private:
  DeviceFiles& m_files;
  std::string m_procRoot;
};

class ZYLAR_PLATFORM_API RawParallelPort final : public ParallelPortAccess {
 public:
  ParallelResult Claim(std::span<const PortUse> uses, const Body& body) override;

 private:
  std::atomic<std::uint32_t> m_granted{0};  // bit i: the range of LPT base i is granted
};

// Records every access with the time of CurrentClock() and answers reads as
// scripted. A scripted failure replaces a request's (nothing is recorded).
// Stalls are recorded, not waited. Thread-safe.
class ZYLAR_PLATFORM_API RecordingParallelPort final : public ParallelPortAccess {
 public:
  struct Entry {
    std::uint32_t port;
    std::uint8_t value;
    std::int64_t timeMs;
  };
  enum class EventKind { kClaim, kRelease, kWrite, kRead, kWriteWord, kReadWord, kStall };
  struct Event {
    EventKind kind;
    std::uint32_t port;      // the base for claim and release, 0 for a stall
    std::uint32_t value;     // the byte or word, or the stall's microseconds
    std::int64_t timeMs;
  };
  ParallelResult Claim(std::span<const PortUse> uses, const Body& body) override;
  // The byte writes, oldest first.
  std::vector<Entry> Writes() const;
  // Every event, oldest first.
  std::vector<Event> Events() const;
  void Clear();  // forgets the events (the scripts stay)
  // Every later request answers `result` (kOk: back to recording).
  void FailWith(ParallelResult result);
  // Only the byte write after `taken` more good ones answers `result`.
  void FailOnce(int taken, ParallelResult result);
  // Reads of `port` answer these bytes in turn (a word read takes two: the
  // port's and the next register's); when a port's script is spent its
  // reads answer `Answer`'s value, else 0xFF.
  void ScriptReads(std::uint32_t port, std::vector<std::uint8_t> values);
  void Answer(std::function<std::uint8_t(std::uint32_t port)> answer);

 private:
  class Registers;
  std::uint8_t NextRead(std::uint32_t port);
  void Record(EventKind kind, std::uint32_t port, std::uint32_t value);

  mutable std::mutex m_lock;
  std::vector<Event> m_events;
  ParallelResult m_failure = ParallelResult::kOk;
  int m_failAfter = -1;
  ParallelResult m_onceFailure = ParallelResult::kOk;
  std::map<std::uint32_t, std::deque<std::uint8_t>> m_scripts;
  std::function<std::uint8_t(std::uint32_t)> m_answer;
};

// The store setting that allows raw port I/O: a nonzero REG_DWORD
// "RawPortAccess" in the machine hive's key below.
inline constexpr const char* kParallelPortsKey = "Software\\Halvane\\Zylar QX Parvo\\Parallel Ports";
inline constexpr const char* kRawPortAccessValue = "RawPortAccess";
ZYLAR_PLATFORM_API bool RawPortAccessAllowed();

// The access the process uses: the injected one, else raw port I/O when the
// store allows it, else ppdev over the system's device files.
ZYLAR_PLATFORM_API ParallelPortAccess& CurrentParallelPort();
// Injects an access (not owned). Null restores the default.
ZYLAR_PLATFORM_API void SetParallelPort(ParallelPortAccess* access);

}  // namespace zylar::platform
