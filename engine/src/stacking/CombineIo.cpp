#include "stacking/CombineIo.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "engine/CombineEngine.h"
#include "engine/Threads.h"
#include "platform/TempFile.h"

namespace zylar::engine {

void SetFrameFileService(FrameFileService service) {
  stackio::SetService(service);
}

}  // namespace zylar::engine

namespace zylar::engine::stackio {

namespace {

// Frame files by default: the program's temporary folder (the user's choice,
// else the system's), prefix "t" and the first three base-32 digits of the
// process id, the name removed at once.
std::FILE* OpenProgramFrameFile() {
  unsigned long pid = static_cast<unsigned long>(::getpid());
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuv"[pid % 32]);
    pid /= 32;
  } while (pid != 0);
  return zylar::platform::OpenTempStream(zylar::platform::ProgramTempFolder(), "t" + digits.substr(0, 3));
}

int CloseProgramFrameFile(std::FILE* stream) { return std::fclose(stream) == 0 ? 1 : 0; }

FrameFileService g_service = {OpenProgramFrameFile, CloseProgramFrameFile};

}  // namespace

void SetService(FrameFileService service) {
  g_service.open = service.open != nullptr ? service.open : OpenProgramFrameFile;
  g_service.close = service.close != nullptr ? service.close : CloseProgramFrameFile;
}

std::FILE* OpenFrameFile() { return g_service.open(); }

void CloseFrameFile(std::FILE* stream) {
  if (stream != nullptr) g_service.close(stream);
}

void CloseFrameFiles(const std::vector<std::FILE*>& streams) {
  // Another service (the application's list of temporary files) is kept to
  // the calling thread.
  const std::int64_t n = static_cast<std::int64_t>(streams.size());
  const int workers = g_service.close == CloseProgramFrameFile ? WorkersFor(n) : 1;
  ParallelFor(n, workers, [&](std::int64_t i, int) { CloseFrameFile(streams[static_cast<std::size_t>(i)]); });
}

namespace {

bool WriteAllAt(int fd, const float* data, std::int64_t count, std::int64_t offsetFloats) {
  const char* src = reinterpret_cast<const char*>(data);
  std::int64_t remaining = count * static_cast<std::int64_t>(sizeof(float));
  off_t pos = static_cast<off_t>(offsetFloats * static_cast<std::int64_t>(sizeof(float)));
  while (remaining > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(remaining, std::int64_t{1} << 30));
    const ssize_t put = ::pwrite(fd, src, chunk, pos);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) return false;
    src += put;
    pos += put;
    remaining -= put;
  }
  return true;
}

}  // namespace

bool WriteFrame(std::FILE* stream, const float* const* planes, int planeCount, std::int64_t floatsPerPlane) {
  if (stream == nullptr || floatsPerPlane <= 0) return false;
  // Nothing may sit in the stream's buffer ahead of the positional writes.
  if (!FlushChecked(stream)) return false;
  const int fd = fileno(stream);
  if (fd < 0) return false;
  // One thread: buffered writes to one file serialise on the file's lock in
  // the kernel, so more writers would only spin.
  for (int p = 0; p < planeCount; ++p) {
    if (!WriteAllAt(fd, planes[p], floatsPerPlane, p * floatsPerPlane)) return false;
  }
  return FlushChecked(stream);
}

bool FlushChecked(std::FILE* stream) {
  if (stream == nullptr) return false;
  const bool flushed = std::fflush(stream) == 0;
  return flushed && std::ferror(stream) == 0;
}

bool ReadFloatsAt(std::FILE* stream, std::int64_t offset, float* data, std::int64_t count) {
  if (stream == nullptr || offset < 0 || count < 0) return false;
  const int fd = fileno(stream);
  if (fd < 0) return false;
  auto* dst = reinterpret_cast<char*>(data);
  std::int64_t remaining = count * static_cast<std::int64_t>(sizeof(float));
  off_t pos = static_cast<off_t>(offset * static_cast<std::int64_t>(sizeof(float)));
  while (remaining > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(remaining, std::int64_t{1} << 30));
    const ssize_t got = ::pread(fd, dst, chunk, pos);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;  // the file holds fewer values than asked for
    dst += got;
    pos += got;
    remaining -= got;
  }
  return true;
}

bool RewriteFloats(std::FILE* stream, const float* data, std::int64_t count) {
  if (stream == nullptr || !FlushChecked(stream)) return false;
  const int fd = fileno(stream);
  if (fd < 0) return false;
  return WriteAllAt(fd, data, count, 0) && FlushChecked(stream);
}

int WorkersFor(std::int64_t items) {
  const std::int64_t t = WorkerThreadLimit();
  return static_cast<int>(std::max<std::int64_t>(1, std::min(t, items)));
}

void ParallelFor(std::int64_t items, int workers,
                 const std::function<void(std::int64_t item, int worker)>& body) {
  if (items <= 0) return;
  if (workers <= 1) {
    for (std::int64_t i = 0; i < items; ++i) body(i, 0);
    return;
  }
  std::atomic<std::int64_t> next{0};
  auto run = [&](int worker) {
    for (;;) {
      const std::int64_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= items) return;
      body(i, worker);
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers - 1));
  int started = 1;
  for (int w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(run, w);
      ++started;
    } catch (...) {
      // Too few threads only slows the work down; the caller's thread and the
      // ones already running take every item.
      break;
    }
  }
  (void)started;
  run(0);
  for (auto& t : threads) t.join();
}

int RowsPerBlock(int frames, int width, int workers, int height) {
  // 64 MiB for all workers' blocks together: small beside the frames
  // themselves, large enough for reads of a hundred kilobytes and more.
  constexpr std::int64_t kBudgetBytes = std::int64_t{64} << 20;
  const std::int64_t perRow = static_cast<std::int64_t>(std::max(frames, 1)) * std::max(width, 1) *
                              static_cast<std::int64_t>(sizeof(float)) * std::max(workers, 1);
  std::int64_t rows = kBudgetBytes / perRow;
  rows = std::clamp<std::int64_t>(rows, 1, 64);
  return static_cast<int>(std::min<std::int64_t>(rows, std::max(height, 1)));
}

}  // namespace zylar::engine::stackio
