// Files: opening a header, reading the data unit as floats, writing a
// header and its samples safely (a new file renamed over the old one).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "FitsCards.h"
#include "fits/Fits.h"
#include "platform/SafeSave.h"

using namespace fits_detail;

namespace {

// A header longer than this is taken as a damaged file rather than read
// into memory card by card.
constexpr int64_t kMaxHeaderBytes = int64_t{64} << 20;
// Raw bytes converted per step; small enough to stay in the cache while
// the floats are written out.
constexpr size_t kChunkBytes = size_t{256} << 10;
// A multiple of 1, 2, 4 and 8, so a full chunk holds whole samples at each of these widths.
constexpr size_t kWriteChunkBytes = size_t{1} << 20;

// Closes the descriptor on each early return of p_fits_open until Release hands it on; copying is
// deleted because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return m_fd; }
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd;
};

// Loops because pread may deliver fewer bytes than asked. End of file before the count is reached
// gives n == 0 and false, with the buffer possibly part filled. The offset is explicit, so the
// descriptor's own position is neither used nor moved.
bool ReadFull(int fd, void* buffer, size_t bytes, int64_t offset) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (bytes > 0) {
    ssize_t n = ::pread(fd, p, bytes, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Writes at the descriptor's current position, so successive calls append: WriteSamples relies on
// this to lay down header, samples and padding in order.
bool WriteFull(int fd, const void* buffer, size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  while (bytes > 0) {
    ssize_t n = ::write(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

// FITS stores big-endian values. The swap is unconditional, so the host must be little-endian:
// bytes 01 02 load as 0x0201 and come out as 0x0102 = 258. memcpy allows an unaligned p.
inline uint16_t Be16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return __builtin_bswap16(v);
}
inline uint32_t Be32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline uint64_t Be64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Filled once per fits_read_samples call and then passed to the converter for every chunk. The
// converter only ever sets anyNull, so a blank found in an early chunk is still reported after the
// last.
struct Scaling {
  double scale = 1.0;
  double zero = 0.0;
  bool identity = true;
  // Exact in float: scale 1 and an integral offset small enough that every
  // 8- or 16-bit sample plus the offset is a float without rounding.
  bool exactInFloat = true;
  bool checkNull = false;
  int64_t blank = 0;
  float nullValue = 0.0f;
  bool anyNull = false;
};

// Turns n big-endian samples into n floats as zero + scale * raw. The sample type is a template
// argument, so the choice of branch costs nothing inside the loops.
template <int Bitpix>
void ConvertChunk(const unsigned char* src, size_t n, float* dst, Scaling& s) {
  if constexpr (Bitpix == 8 || Bitpix == 16) {
    auto raw = [src](size_t k) -> int32_t {
      if constexpr (Bitpix == 8) return src[k];
      else return static_cast<int16_t>(Be16(src + 2 * k));
    };
    if (s.checkNull) {
      for (size_t k = 0; k < n; ++k) {
        int32_t v = raw(k);
        // The blank is compared with the stored value, before scaling: with blank -32768 and zero
        // 32768, a raw -32768 becomes nullValue and not 0.
        if (v == s.blank) {
          dst[k] = s.nullValue;
          s.anyNull = true;
        } else {
          dst[k] = static_cast<float>(s.zero + s.scale * v);
        }
      }
    } else if (s.exactInFloat) {
      const auto zero = static_cast<float>(s.zero);
      for (size_t k = 0; k < n; ++k) dst[k] = static_cast<float>(raw(k)) + zero;
    } else {
      for (size_t k = 0; k < n; ++k) dst[k] = static_cast<float>(s.zero + s.scale * raw(k));
    }
  } else if constexpr (Bitpix == 32) {
    for (size_t k = 0; k < n; ++k) {
      const int64_t v = static_cast<int32_t>(Be32(src + 4 * k));
      if (s.checkNull && v == s.blank) {
        dst[k] = s.nullValue;
        s.anyNull = true;
      } else {
        // Summed in double, because float holds integers exactly only up to 2^24: raw 16777217
        // with zero -16777216 gives 1 here, whereas a raw value first rounded to float would give
        // 0.
        dst[k] = static_cast<float>(s.zero + s.scale * static_cast<double>(v));
      }
    }
  } else if constexpr (Bitpix == 64) {
    // A double holds 53 bits: with the unsigned offset 2^63 a small value
    // would come out as 0. The sum is formed in long double (64 bits on
    // x86-64), exact for every sample with BSCALE 1.
    const auto zero = static_cast<long double>(s.zero);
    const auto scale = static_cast<long double>(s.scale);
    for (size_t k = 0; k < n; ++k) {
      const auto v = static_cast<int64_t>(Be64(src + 8 * k));
      if (s.checkNull && v == s.blank) {
        dst[k] = s.nullValue;
        s.anyNull = true;
      } else {
        dst[k] = static_cast<float>(zero + scale * static_cast<long double>(v));
      }
    }
  } else if constexpr (Bitpix == -32) {
    // Without scaling the bits are copied with no arithmetic, which keeps values such as -0.0 that
    // adding 0.0 would turn into +0.0.
    if (s.identity) {
      for (size_t k = 0; k < n; ++k) {
        uint32_t bits = Be32(src + 4 * k);
        std::memcpy(&dst[k], &bits, 4);
      }
    } else {
      for (size_t k = 0; k < n; ++k) {
        uint32_t bits = Be32(src + 4 * k);
        float f;
        std::memcpy(&f, &bits, 4);
        dst[k] = static_cast<float>(s.zero + s.scale * f);
      }
    }
  } else {
    for (size_t k = 0; k < n; ++k) {
      uint64_t bits = Be64(src + 8 * k);
      double d;
      std::memcpy(&d, &bits, 8);
      dst[k] = static_cast<float>(s.zero + s.scale * d);
    }
  }
}

using ConvertFn = void (*)(const unsigned char*, size_t, float*, Scaling&);

// The null result for an unsupported bitpix must be checked before the sample size is used:
// fits_read_samples divides by that size, which would be 0 for a bitpix of 0.
ConvertFn ConverterFor(int bitpix) {
  switch (bitpix) {
    case 8: return ConvertChunk<8>;
    case 16: return ConvertChunk<16>;
    case 32: return ConvertChunk<32>;
    case 64: return ConvertChunk<64>;
    case -32: return ConvertChunk<-32>;
    case -64: return ConvertChunk<-64>;
    default: return nullptr;
  }
}

// Works on unsigned integers of the sample's width, so floating-point samples are moved as plain
// bits. memcpy on both sides means neither pointer needs alignment.
template <typename T>
void SwapChunk(const unsigned char* src, size_t n, unsigned char* dst) {
  for (size_t k = 0; k < n; ++k) {
    T v;
    std::memcpy(&v, src + k * sizeof(T), sizeof(T));
    if constexpr (sizeof(T) == 2) v = __builtin_bswap16(v);
    else if constexpr (sizeof(T) == 4) v = __builtin_bswap32(v);
    else if constexpr (sizeof(T) == 8) v = __builtin_bswap64(v);
    std::memcpy(dst + k * sizeof(T), &v, sizeof(T));
  }
}

}  // namespace

// On success the caller gets a header that holds the open descriptor for later reads, to be given
// back through fits_close. Every failure returns null with the descriptor closed.
FITSHEADER* p_fits_open(const char* path, int room) {
  if (path == nullptr || *path == '\0') return nullptr;
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return nullptr;
  struct stat st {};
  // The checks use the open descriptor and not the path, so type and size belong to the very file
  // that is read below.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const int64_t fileSize = st.st_size;

  std::unique_ptr<FITSHEADER> header(new (std::nothrow) FITSHEADER);
  if (!header) return nullptr;
  std::string text;
  std::vector<std::string_view> cards;
  try {
    InitStandardEntries(*header, room);
    bool ended = false;
    int64_t offset = 0;
    while (!ended) {
      // The next block must lie wholly within both the file and the header limit. This also ends
      // the loop for a file with no END card, and rejects one shorter than 2880 bytes at the first
      // pass.
      if (offset + kBlockBytes > std::min(fileSize, kMaxHeaderBytes)) return nullptr;
      size_t at = text.size();
      text.resize(at + kBlockBytes);
      if (!ReadFull(fd.Get(), text.data() + at, kBlockBytes, offset)) return nullptr;
      offset += kBlockBytes;
      // The first block must begin like a FITS file, or it is not one.
      if (at == 0 && text.compare(0, 9, "SIMPLE  =") != 0) return nullptr;
      for (size_t c = at; c < text.size(); c += kCardChars) {
        std::string_view name(text.data() + c, 8);
        if (name == "END     ") {
          ended = true;
          break;
        }
      }
    }
    // The card views are collected in a second pass, once text has stopped growing: a resize in
    // the loop above may move its storage and leave earlier views dangling.
    for (size_t c = 0; c < text.size(); c += kCardChars) {
      std::string_view card(text.data() + c, kCardChars);
      if (card.substr(0, 8) == "END     ") break;
      cards.push_back(card);
    }
    if (!ParseCards(cards, *header)) return nullptr;
    // The offset is a whole number of blocks, so data starts after the block holding END. With END
    // as the 37th card, in the second block, that is 5760.
    header->dataOffset = offset;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  header->fileSize = fileSize;
  // Ownership of the descriptor passes to the header only after the last step that can fail; until
  // here fd closes it.
  header->fd = fd.Release();
  return header.release();
}

// Gives up the descriptor but keeps the header usable for its entries. Reads return 0 afterwards,
// and a second call does nothing because fd is then -1.
void fits_release_file(FITSHEADER* header) {
  if (header != nullptr && header->fd >= 0) {
    ::close(header->fd);
    header->fd = -1;
  }
}

void fits_close(FITSHEADER* header) {
  if (header == nullptr) return;
  fits_release_file(header);
  delete header;
}

// Asks for the size again instead of using header->fileSize, so a file cut short since it was
// opened is noticed.
bool fits_data_complete(const FITSHEADER* header) {
  if (header == nullptr || header->fd < 0) return false;
  struct stat st {};
  if (::fstat(header->fd, &st) != 0) return false;
  int64_t end = 0;
  if (__builtin_add_overflow(header->dataOffset, header->dataBytes, &end)) return false;
  return end <= static_cast<int64_t>(st.st_size);
}

// Counts from the fileBitpix and fileAxes fields, while the writing functions take the layout from
// HeaderAxes. A result of 0 can mean no axes, an empty axis or a size that DataBytes rejects.
int64_t fits_sample_count(const FITSHEADER* header) {
  if (header == nullptr || header->fileAxes.empty()) return 0;
  int64_t bytes = 0;
  int64_t samples = 0;
  if (!DataBytes(header->fileBitpix, header->fileAxes, bytes, samples)) return 0;
  return samples;
}

// Reads count samples from sample index first; returns 1 on success and 0 on failure. If a read
// fails midway, the buffer already holds the earlier chunks, and *anyNull stays 0.
int fits_read_samples(FITSHEADER* header, int64_t first, int64_t count, float* buffer,
                      double nullValue, int checkNull, int* anyNull) {
  if (anyNull != nullptr) *anyNull = 0;
  if (header == nullptr || header->fd < 0 || first < 0 || count < 0) return 0;
  if (count > 0 && buffer == nullptr) return 0;
  const int64_t total = fits_sample_count(header);
  // Written as a subtraction because first + count could overflow. With a total of 100 and first
  // at 90, a count of 10 passes and 11 is refused.
  if (first > total || count > total - first) return 0;
  ConvertFn convert = ConverterFor(header->fileBitpix);
  if (convert == nullptr) return 0;
  if (!fits_data_complete(header)) return 0;

  const int sampleBytes = std::abs(header->fileBitpix) / 8;
  Scaling s;
  s.scale = header->fileBscale;
  s.zero = header->fileBzero;
  s.identity = s.scale == 1.0 && s.zero == 0.0;
  // The limit is 2^24 less 65536. An 8- or 16-bit sample is at most 32768 in magnitude, so the sum
  // stays below 2^24, where every integer is an exact float.
  s.exactInFloat = s.scale == 1.0 && s.zero == std::trunc(s.zero) && std::fabs(s.zero) <= 16777216.0 - 65536.0;
  // Only integer samples are compared with the blank value; for floating-point data the request is
  // ignored, and anyNull stays 0.
  s.checkNull = checkNull != 0 && header->fileHasBlank != 0 && header->fileBitpix > 0;
  s.blank = header->fileBlank;
  s.nullValue = static_cast<float>(nullValue);

  const size_t perChunk = kChunkBytes / static_cast<size_t>(sampleBytes);
  std::unique_ptr<unsigned char[]> raw(new (std::nothrow) unsigned char[kChunkBytes]);
  if (!raw) return 0;
  int64_t offset = header->dataOffset + first * sampleBytes;
  int64_t done = 0;
  // A count of 0 skips the loop and succeeds, which is why a null buffer is accepted in that case.
  while (done < count) {
    size_t n = static_cast<size_t>(std::min<int64_t>(count - done, static_cast<int64_t>(perChunk)));
    size_t bytes = n * static_cast<size_t>(sampleBytes);
    if (!ReadFull(header->fd, raw.get(), bytes, offset)) return 0;
    convert(raw.get(), n, buffer + done, s);
    offset += static_cast<int64_t>(bytes);
    done += static_cast<int64_t>(n);
  }
  if (anyNull != nullptr) *anyNull = s.anyNull ? 1 : 0;
  return 1;
}

// The buffer must have room for fits_sample_count(header) floats. A null header counts as 0
// samples and is then refused by fits_read_samples.
int fits_read(FITSHEADER* header, float* buffer, double nullValue, int checkNull, int* anyNull) {
  return fits_read_samples(header, 0, fits_sample_count(header), buffer, nullValue, checkNull,
                           anyNull);
}

namespace {

// Borrows the caller's samples; it lives on the stack of fits_write, which is enough because the
// source is called only during that call.
struct BufferSource {
  const unsigned char* data;
  size_t sampleBytes;
};

// The FitsSampleSource used for samples in memory: first and count are in samples, not bytes, and
// out receives them big-endian. Single bytes have no order to swap, so they are copied.
bool SwapFromBuffer(void* context, int64_t first, int64_t count, unsigned char* out) {
  const auto* b = static_cast<const BufferSource*>(context);
  const unsigned char* from = b->data + static_cast<size_t>(first) * b->sampleBytes;
  const auto n = static_cast<size_t>(count);
  switch (b->sampleBytes) {
    case 1: std::memcpy(out, from, n); break;
    case 2: SwapChunk<uint16_t>(from, n, out); break;
    case 4: SwapChunk<uint32_t>(from, n, out); break;
    default: SwapChunk<uint64_t>(from, n, out); break;
  }
  return true;
}

}  // namespace

// The buffer holds samples in host byte order, already of the type the header's bitpix names; no
// scaling is applied. It may be null only when the axes give no samples, since the source is then
// never called.
int fits_write(const FITSHEADER* header, const void* buffer, PACK pack, const char* path) {
  if (header == nullptr || pack != PACK_NATIVE) return 0;
  int bitpix = 0;
  std::vector<int64_t> axes;
  if (!HeaderAxes(*header, bitpix, axes)) return 0;
  int64_t bytes = 0;
  int64_t samples = 0;
  if (!DataBytes(bitpix, axes, bytes, samples)) return 0;
  if (samples > 0 && buffer == nullptr) return 0;
  BufferSource source{static_cast<const unsigned char*>(buffer), static_cast<size_t>(std::abs(bitpix) / 8)};
  return fits_write_samples(header, SwapFromBuffer, &source, path);
}

namespace {

// Shared body of both public writers: settles the layout, writes header, samples and padding
// through SafeSave, and commits last. replace decides whether an existing file at path may be
// overwritten.
int WriteSamples(const FITSHEADER* header, FitsSampleSource source, void* context, const char* path,
                 bool replace, int* existed) {
  if (existed != nullptr) *existed = 0;
  if (header == nullptr || source == nullptr || path == nullptr || *path == '\0') return 0;
  int bitpix = 0;
  std::vector<int64_t> axes;
  if (!HeaderAxes(*header, bitpix, axes)) return 0;
  int64_t bytes = 0;
  int64_t samples = 0;
  if (!DataBytes(bitpix, axes, bytes, samples)) return 0;

  try {
    std::string head;
    for (const std::string& card : fits_header_cards(header)) head += card;
    // Rounds up to whole blocks and fills with spaces: 37 cards are 2960 bytes and grow to 5760,
    // while exactly 2880 stays as it is.
    head.resize((head.size() + kBlockBytes - 1) / kBlockBytes * kBlockBytes, ' ');

    // Any early return abandons the save: the old file stays, the temporary
    // file goes.
    zylar::platform::SafeSave out;
    if (out.Begin(path) != zylar::platform::SaveStart::kReady) return 0;
    const int fd = out.Fd();
    if (!WriteFull(fd, head.data(), head.size())) return 0;

    const size_t sampleBytes = static_cast<size_t>(std::abs(bitpix) / 8);
    std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[kWriteChunkBytes]);
    if (!chunk) return 0;
    const size_t perChunk = kWriteChunkBytes / sampleBytes;
    for (int64_t done = 0; done < samples;) {
      const int64_t n = std::min<int64_t>(samples - done, static_cast<int64_t>(perChunk));
      // The source is asked for consecutive ranges in ascending order, each at most perChunk
      // samples. It must deliver big-endian bytes, as they are written unchanged; returning false
      // abandons the save.
      if (!source(context, done, n, chunk.get())) return 0;
      if (!WriteFull(fd, chunk.get(), static_cast<size_t>(n) * sampleBytes)) return 0;
      done += n;
    }
    // The data unit is filled to a block boundary with zero bytes, unlike the header's spaces. For
    // 5000 bytes the tail is 2120 and 760 zeros follow; an exact multiple gets none.
    const size_t tail = static_cast<size_t>(bytes % kBlockBytes);
    if (tail != 0) {
      std::vector<unsigned char> pad(kBlockBytes - tail, 0);
      if (!WriteFull(fd, pad.data(), pad.size())) return 0;
    }
    if (replace) return out.Commit() ? 1 : 0;
    if (out.CommitNoReplace()) return 1;
    // Lets the caller tell a name already taken from other failures, which leave *existed at 0.
    if (existed != nullptr && out.Error() == EEXIST) *existed = 1;
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace

int fits_write_samples(const FITSHEADER* header, FitsSampleSource source, void* context,
                       const char* path) {
  return WriteSamples(header, source, context, path, true, nullptr);
}

// Unlike fits_write_samples, refuses to replace a file already at path: it then returns 0 and sets
// *existed to 1. existed may be null.
int fits_write_samples_new(const FITSHEADER* header, FitsSampleSource source, void* context,
                           const char* path, int* existed) {
  return WriteSamples(header, source, context, path, false, existed);
}
