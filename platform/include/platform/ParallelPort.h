#pragma once

// Parallel-port access: writes of the LPT registers (0x378-0x37B,
// 0x278-0x27B, 0x3BC-0x3BF) behind one small interface, with three backends:
//
// - ppdev: the kernel's parallel-port character devices. The port at base B
//   is /dev/parportN whose <proc>/sys/dev/parport/parportN/base-addr starts
//   with B; every access claims the port (PPCLAIM), writes (PPWDATA for the
//   data register B, PPWCONTROL for the control register B + 2) and releases
//   it (PPRELEASE). The status register B + 1 and B + 3 are out of its reach.
//   The device files go through a seam (DeviceFiles) so tests hand in a fake.
// - raw port I/O (ioperm and outb): only when the user has opted in through
//   the store (below), only for the LPT ranges, only on x86.
// - a recording fake for tests.
//
// The port device (zylario) uses CurrentParallelPort(). Nothing here throws.
// Not thread-safe: one caller at a time (the port device's callers are on the
// user-interface thread).

#include <cstdint>
#include <mutex>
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

class ZYLAR_PLATFORM_API ParallelPortAccess {
 public:
  virtual ~ParallelPortAccess();
  // Writes value to the LPT register `port`.
  virtual ParallelResult Write(std::uint32_t port, std::uint8_t value) = 0;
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
  ParallelResult Write(std::uint32_t port, std::uint8_t value) override;
  // The device file of the port at base, or empty when none is listed.
  std::string DeviceFor(std::uint32_t base) const;

 private:
  DeviceFiles& m_files;
  std::string m_procRoot;
};

class ZYLAR_PLATFORM_API RawParallelPort final : public ParallelPortAccess {
 public:
  ParallelResult Write(std::uint32_t port, std::uint8_t value) override;

 private:
  std::uint32_t m_granted = 0;  // bit i: the range of LPT base i is granted
};

// Records every write with the time of CurrentClock(); a scripted result
// replaces the writes' (the write is then not recorded). Thread-safe.
class ZYLAR_PLATFORM_API RecordingParallelPort final : public ParallelPortAccess {
 public:
  struct Entry {
    std::uint32_t port;
    std::uint8_t value;
    std::int64_t timeMs;
  };
  ParallelResult Write(std::uint32_t port, std::uint8_t value) override;
  std::vector<Entry> Writes() const;
  void Clear();
  // Every later write answers `result` (kOk: back to recording).
  void FailWith(ParallelResult result);
  // Only the write after `taken` more good ones answers `result`.
  void FailOnce(int taken, ParallelResult result);

 private:
  mutable std::mutex m_lock;
  std::vector<Entry> m_writes;
  ParallelResult m_failure = ParallelResult::kOk;
  int m_failAfter = -1;
  ParallelResult m_onceFailure = ParallelResult::kOk;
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
