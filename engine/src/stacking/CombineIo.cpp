#include "stacking/CombineIo.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "engine/Threads.h"
#include "platform/TempFile.h"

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
  std::string prefix = "t";
  prefix.append(digits, 0, 3);
  return zylar::platform::OpenTempStream(zylar::platform::ProgramTempFolder(), prefix);
}

int CloseProgramFrameFile(std::FILE* stream) { return std::fclose(stream) == 0 ? 1 : 0; }

FrameFileService g_service = {OpenProgramFrameFile, CloseProgramFrameFile};

// Bytes held in memory files by every frame set of the process, and the
// budget computed from the free memory when the first of them was made.
std::atomic<std::int64_t> g_memoryInUse{0};
std::atomic<std::int64_t> g_automaticBudget{-1};

// MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read.
std::int64_t MemAvailableBytes() {
  std::FILE* f = std::fopen("/proc/meminfo", "re");
  if (f == nullptr) return 0;
  char line[256];
  std::int64_t bytes = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1) {
      bytes = kib > 0 ? static_cast<std::int64_t>(kib) * 1024 : 0;
      break;
    }
  }
  std::fclose(f);
  return bytes;
}

// The budget that the environment sets: ZYLAR_SPOOL_MEMORY as a count of
// bytes, optionally followed by k, m or g (binary units); -1 when it is unset
// or not such a count.
std::int64_t BudgetFromEnvironment() {
  const char* text = std::getenv("ZYLAR_SPOOL_MEMORY");
  if (text == nullptr || *text < '0' || *text > '9') return -1;
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (errno != 0) return -1;
  int shift = 0;
  switch (*end) {
    case '\0': break;
    case 'k': case 'K': shift = 10; ++end; break;
    case 'm': case 'M': shift = 20; ++end; break;
    case 'g': case 'G': shift = 30; ++end; break;
    default: return -1;
  }
  if (*end != '\0' || n > (static_cast<unsigned long long>(INT64_MAX) >> shift)) return -1;
  return static_cast<std::int64_t>(n << shift);
}

std::int64_t CurrentBudget() {
  const std::int64_t set = BudgetFromEnvironment();
  if (set >= 0) return set;
  // Half of what the system could still give without swapping, measured
  // afresh whenever no frame is held in memory: the rest stays for the
  // program and for everything else running beside it.
  if (g_memoryInUse.load() == 0 || g_automaticBudget.load() < 0) g_automaticBudget.store(MemAvailableBytes() / 2);
  return g_automaticBudget.load();
}

bool Reserve(std::int64_t bytes) {
  const std::int64_t budget = CurrentBudget();
  std::int64_t used = g_memoryInUse.load();
  do {
    if (bytes > budget - used) return false;
  } while (!g_memoryInUse.compare_exchange_weak(used, used + bytes));
  return true;
}

void Release(std::int64_t bytes) { g_memoryInUse.fetch_sub(bytes); }

bool WriteAllAt(int fd, const void* data, std::int64_t bytes, std::int64_t offset) {
  const char* src = static_cast<const char*>(data);
  while (bytes > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(bytes, std::int64_t{1} << 30));
    const ssize_t put = ::pwrite(fd, src, chunk, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) return false;
    src += put;
    offset += put;
    bytes -= put;
  }
  return true;
}

bool ReadAllAt(int fd, void* data, std::int64_t bytes, std::int64_t offset) {
  char* dst = static_cast<char*>(data);
  while (bytes > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(bytes, std::int64_t{1} << 30));
    const ssize_t got = ::pread(fd, dst, chunk, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;  // the file holds fewer values than asked for
    dst += got;
    offset += got;
    bytes -= got;
  }
  return true;
}

// Writes in pieces of this many bytes; the staging pages of each piece are
// given back as soon as the file holds it, so that a frame is not held twice
// while it is written.
constexpr std::int64_t kWritePiece = std::int64_t{8} << 20;

// Writes bytes [*written, bytes) of data at the same offsets of fd, piece by
// piece, giving each written piece's whole pages back to the system (they
// read as zeros afterwards). *written grows as pieces are written: after a
// failure it tells how much the file holds.
bool WriteReleasing(int fd, unsigned char* data, std::int64_t bytes, std::int64_t* written) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  while (*written < bytes) {
    const std::int64_t n = std::min(kWritePiece, bytes - *written);
    if (!WriteAllAt(fd, data + *written, n, *written)) return false;
    const auto first = (reinterpret_cast<std::uintptr_t>(data + *written) + page - 1) / page * page;
    const auto last = reinterpret_cast<std::uintptr_t>(data + *written + n) / page * page;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    *written += n;
  }
  return true;
}

// Copies the first `bytes` bytes of one file into another.
bool CopyFileStart(int from, int to, std::int64_t bytes) {
  std::vector<char> piece(static_cast<std::size_t>(std::min<std::int64_t>(bytes, std::int64_t{1} << 20)));
  for (std::int64_t at = 0; at < bytes;) {
    const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), bytes - at);
    if (!ReadAllAt(from, piece.data(), n, at) || !WriteAllAt(to, piece.data(), n, at)) return false;
    at += n;
  }
  return true;
}

// Writes in flight at most, each into a file of its own so that they do not
// wait for each other: the last two frames', while the caller loads the next
// one (one write of a large frame into memory takes about as long as loading
// a frame). A frame's staging buffer lives until its write is done; a failed
// write shows at one of the next two calls, or at the set's next settling.
constexpr std::size_t kWritesInFlight = 2;

// Frames smaller than this are written by the caller: a thread would cost
// more than the write.
constexpr std::int64_t kSmallFrameBytes = std::int64_t{1} << 18;

// Values per piece of work when frames are encoded on several threads.
constexpr std::int64_t kEncodeChunk = std::int64_t{1} << 18;

}  // namespace

void SetService(FrameFileService service) {
  g_service.open = service.open != nullptr ? service.open : OpenProgramFrameFile;
  g_service.close = service.close != nullptr ? service.close : CloseProgramFrameFile;
}

bool EncodeSixteenBit(const float* values, std::int64_t count, std::uint16_t* out) {
  // Branch-free so that it vectorises: out of range and NaN become 0 and then
  // differ from the value's bits, as -0 does from +0.
  std::uint32_t differ = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    const float v = values[i];
    const float inRange = (v >= 0.0f && v <= 65535.0f) ? v : 0.0f;
    const auto sample = static_cast<std::uint16_t>(static_cast<std::int32_t>(inRange));
    out[i] = sample;
    differ |= std::bit_cast<std::uint32_t>(static_cast<float>(sample)) ^ std::bit_cast<std::uint32_t>(v);
  }
  return differ == 0;
}

void CloseFrame(StoredFrame& frame) {
  if (frame.stream != nullptr) {
    g_service.close(frame.stream);
  } else if (frame.fd >= 0) {
    ::close(frame.fd);
  }
  if (frame.memory) Release(frame.Bytes());
  frame.fd = -1;
  frame.stream = nullptr;
  frame.memory = false;
}

FrameSet::~FrameSet() { Close(); }

bool FrameSet::AnySixteenBit() const {
  return std::any_of(m_frames.begin(), m_frames.end(), [](const StoredFrame& f) { return f.sixteenBit; });
}

StoreResult FrameSet::Store(const float* const* planes, int planeCount, std::int64_t perPlane, StoredFrame* frame,
                            std::unique_ptr<Write>* writeOut) {
  auto write = std::make_unique<Write>();
  const std::int64_t values = perPlane * planeCount;
  // A spare buffer when one is large enough for 16-bit samples.
  for (auto it = m_spare.begin(); it != m_spare.end(); ++it) {
    if (it->size >= values * 2) {
      write->buffer = std::move(*it);
      m_spare.erase(it);
      break;
    }
  }
  if (write->buffer.size < values * 2 && !write->buffer.Allocate(values * 2)) throw std::bad_alloc();

  // First as 16-bit samples, on several threads; the first piece that is not
  // exact stops the others, and the frame is kept as floats.
  const std::int64_t chunksPerPlane = (perPlane + kEncodeChunk - 1) / kEncodeChunk;
  const std::int64_t chunks = chunksPerPlane * planeCount;
  const int workers = WorkersFor(chunks);
  std::atomic<bool> inexact{false};
  auto* samples = reinterpret_cast<std::uint16_t*>(write->buffer.get());
  ParallelFor(chunks, workers, [&](std::int64_t item, int) {
    if (inexact.load(std::memory_order_relaxed)) return;
    const int p = static_cast<int>(item / chunksPerPlane);
    const std::int64_t first = (item % chunksPerPlane) * kEncodeChunk;
    const std::int64_t n = std::min(kEncodeChunk, perPlane - first);
    if (!EncodeSixteenBit(planes[p] + first, n, samples + p * perPlane + first)) {
      inexact.store(true, std::memory_order_relaxed);
    }
  });
  frame->planes = planeCount;
  frame->perPlane = perPlane;
  frame->sixteenBit = !inexact.load();
  if (!frame->sixteenBit) {
    if (write->buffer.size < values * 4 && !write->buffer.Allocate(values * 4)) throw std::bad_alloc();
    auto* floats = reinterpret_cast<float*>(write->buffer.get());
    ParallelFor(chunks, workers, [&](std::int64_t item, int) {
      const int p = static_cast<int>(item / chunksPerPlane);
      const std::int64_t first = (item % chunksPerPlane) * kEncodeChunk;
      const std::int64_t n = std::min(kEncodeChunk, perPlane - first);
      std::memcpy(floats + p * perPlane + first, planes[p] + first, static_cast<std::size_t>(n) * sizeof(float));
    });
  }
  write->bytes = frame->Bytes();

  // A memory file while the budget allows, else a file on disk.
  frame->memory = Reserve(write->bytes);
  if (frame->memory) {
    frame->fd = ::memfd_create("zylar-frame", MFD_CLOEXEC);
    if (frame->fd < 0) {
      Release(write->bytes);
      frame->memory = false;
    }
  }
  if (!frame->memory) {
    frame->stream = g_service.open();
    frame->fd = frame->stream != nullptr ? fileno(frame->stream) : -1;
    if (frame->fd < 0) {
      if (frame->stream != nullptr) g_service.close(frame->stream);
      frame->stream = nullptr;
      return StoreResult::kNoFile;
    }
  }
  write->fd = frame->fd;
  *writeOut = std::move(write);
  return StoreResult::kOk;
}

void FrameSet::Start(std::unique_ptr<Write> write) {
  Write* w = write.get();
  // The write's place is taken first, so that nothing can fail once its
  // worker runs. Without a thread the caller writes.
  m_writes.push_back(std::move(write));
  if (w->bytes >= kSmallFrameBytes) {
    try {
      w->thread = std::thread([w] {
        w->ok = WriteReleasing(w->fd, w->buffer.get(), w->bytes, &w->written);
        w->done.store(true, std::memory_order_release);
      });
      return;
    } catch (...) {
    }
  }
  w->ok = WriteReleasing(w->fd, w->buffer.get(), w->bytes, &w->written);
  w->done.store(true, std::memory_order_release);
}

bool FrameSet::Finish(Write& write) {
  if (write.thread.joinable()) write.thread.join();
  StoredFrame& frame = m_frames[static_cast<std::size_t>(write.frame)];
  if (!write.ok && frame.memory) {
    // The memory file could not take the frame (the system is short of
    // memory): the frame goes to disk instead, what the memory file holds
    // of it from there and the rest from the staging buffer.
    std::FILE* stream = g_service.open();
    const int fd = stream != nullptr ? fileno(stream) : -1;
    std::int64_t rest = write.written;
    try {
      if (fd >= 0 && CopyFileStart(frame.fd, fd, write.written)) {
        write.ok = WriteReleasing(fd, write.buffer.get(), write.bytes, &rest);
      }
    } catch (const std::bad_alloc&) {
      write.ok = false;
    }
    if (write.ok) {
      StoredFrame moved = frame;
      CloseFrame(frame);
      moved.fd = fd;
      moved.stream = stream;
      moved.memory = false;
      frame = moved;
    } else if (stream != nullptr) {
      g_service.close(stream);
    }
  }
  try {
    if (m_spare.size() < kWritesInFlight) m_spare.push_back(std::move(write.buffer));
  } catch (const std::bad_alloc&) {
    // Without a spare the next frame allocates its own buffer.
  }
  return write.ok;
}

bool FrameSet::Reap(std::size_t keep) {
  bool ok = true;
  while (m_writes.size() > keep || (!m_writes.empty() && m_writes.front()->done.load(std::memory_order_acquire))) {
    std::unique_ptr<Write> w = std::move(m_writes.front());
    m_writes.pop_front();
    ok = Finish(*w) && ok;
  }
  return ok;
}

StoreResult FrameSet::Append(const float* const* planes, int planeCount, std::int64_t perPlane) {
  if (!Reap(kWritesInFlight - 1)) return StoreResult::kWriteFailed;
  m_frames.reserve(m_frames.size() + 1);
  StoredFrame frame;
  std::unique_ptr<Write> write;
  const StoreResult r = Store(planes, planeCount, perPlane, &frame, &write);
  if (r != StoreResult::kOk) return r;
  write->frame = Count();
  m_frames.push_back(frame);
  Start(std::move(write));
  return StoreResult::kOk;
}

StoreResult FrameSet::Replace(int i, const float* values) {
  const bool pending = std::any_of(m_writes.begin(), m_writes.end(), [i](const auto& w) { return w->frame == i; });
  if (!Reap(pending ? 0 : kWritesInFlight - 1)) return StoreResult::kWriteFailed;
  StoredFrame& old = m_frames[static_cast<std::size_t>(i)];
  const int planes = old.planes;
  const std::int64_t perPlane = old.perPlane;
  // The old file goes first, so that its memory counts for the new one.
  CloseFrame(old);
  const float* all[1] = {values};
  StoredFrame frame;
  std::unique_ptr<Write> write;
  const StoreResult r = Store(all, 1, planes * perPlane, &frame, &write);
  frame.planes = planes;
  frame.perPlane = perPlane;
  if (r != StoreResult::kOk) return r;
  write->frame = i;
  m_frames[static_cast<std::size_t>(i)] = frame;
  Start(std::move(write));
  return StoreResult::kOk;
}

StoreResult FrameSet::Settle() {
  const bool ok = Reap(0);
  m_spare.clear();
  return ok ? StoreResult::kOk : StoreResult::kWriteFailed;
}

void FrameSet::Close() {
  // Nothing more is written: a failed write needs no disk file now.
  while (!m_writes.empty()) {
    if (m_writes.front()->thread.joinable()) m_writes.front()->thread.join();
    m_writes.pop_front();
  }
  m_spare.clear();
  // The kernel frees each file's pages as it is closed: several at a time
  // when there is much to free, unless another service keeps its files to
  // the calling thread.
  const std::int64_t n = Count();
  std::int64_t bytes = 0;
  for (const StoredFrame& f : m_frames) bytes += f.Bytes();
  const bool parallel = g_service.close == CloseProgramFrameFile && bytes >= n * kSmallFrameBytes;
  const int workers = parallel ? WorkersFor(n) : 1;
  try {
    ParallelFor(n, workers, [&](std::int64_t i, int) { CloseFrame(m_frames[static_cast<std::size_t>(i)]); });
  } catch (...) {
    for (StoredFrame& f : m_frames) CloseFrame(f);
  }
  m_frames.clear();
}

bool FrameSet::FilesComplete() const {
  for (const StoredFrame& f : m_frames) {
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || st.st_size != f.Bytes()) return false;
  }
  return true;
}

bool FrameSet::Read(int i, std::int64_t offset, std::int64_t count, float* dst, std::uint16_t* staging) const {
  const StoredFrame& f = m_frames[static_cast<std::size_t>(i)];
  if (f.fd < 0 || offset < 0 || count < 0 || offset + count > f.Values()) return false;
  if (!f.sixteenBit) return ReadAllAt(f.fd, dst, count * 4, offset * 4);
  if (!ReadAllAt(f.fd, staging, count * 2, offset * 2)) return false;
  for (std::int64_t k = 0; k < count; ++k) dst[k] = static_cast<float>(staging[k]);
  return true;
}

int WorkersFor(std::int64_t items) {
  const std::int64_t t = WorkerThreadLimit();
  return static_cast<int>(std::max<std::int64_t>(1, std::min(t, items)));
}

int RowsPerBlock(int frames, int width, int workers, int height) {
  // 8 MiB for all workers' blocks together: small beside the frames
  // themselves (and beside the result), large enough for reads of ten
  // kilobytes and more per frame.
  constexpr std::int64_t kBudgetBytes = std::int64_t{8} << 20;
  const std::int64_t perRow = static_cast<std::int64_t>(std::max(frames, 1)) * std::max(width, 1) *
                              static_cast<std::int64_t>(sizeof(float)) * std::max(workers, 1);
  std::int64_t rows = kBudgetBytes / perRow;
  rows = std::clamp<std::int64_t>(rows, 1, 64);
  return static_cast<int>(std::min<std::int64_t>(rows, std::max(height, 1)));
}

}  // namespace zylar::engine::stackio

namespace zylar::engine {

void SetFrameFileService(FrameFileService service) { stackio::SetService(service); }

std::int64_t FrameMemoryBytes() { return stackio::g_memoryInUse.load(); }

std::int64_t FrameMemoryBudget() { return stackio::CurrentBudget(); }

}  // namespace zylar::engine
