/*
 * Creates temporary files with mode 0600 under partly random names and ties each descriptor to an
 * object that closes it. Create tries names until an exclusive open succeeds, and the disposal
 * setting decides whether the name is removed at once or at Close. Replaceable function pointers
 * can supply the name part and the program's folder.
 */
#include "platform/TempFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "TempNames.h"

namespace zylar::platform {

namespace {

std::atomic<std::string (*)()> g_nameSource{nullptr};
std::atomic<std::string (*)()> g_folderSource{nullptr};

// Six characters from the system's random source, as mkstemp draws them.
std::string RandomPart() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Bytes not obtained stay zero and become 'a'; O_EXCL in Create still refuses a name that
    // exists.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  // The table has 62 characters, so byte 100 picks index 38, 'M'.
  for (unsigned char b : bytes) out.push_back(kChars[b % 62]);
  return out;
}

}  // namespace

namespace detail {

std::string UniqueNamePart() {
  auto source = g_nameSource.load();
  return source ? source() : RandomPart();
}

}  // namespace detail

// Passing null restores the random names.
void SetTempNameSourceForTests(std::string (*source)()) { g_nameSource.store(source); }

TempFile::~TempFile() { Close(); }

TempFile::TempFile(TempFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_error(other.m_error),
      m_disposal(other.m_disposal),
      m_path(std::move(other.m_path)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // Must come before the members are overwritten, so the old file is disposed of by its own path
    // and setting.
    Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_error = other.m_error;
    m_disposal = other.m_disposal;
    m_path = std::move(other.m_path);
  }
  return *this;
}

TempFile TempFile::Create(const std::string& folder, std::string_view prefix, std::string_view suffix,
                          TempDisposal disposal) {
  TempFile t;
  t.m_disposal = disposal;
  // A slash in either part could place the file outside the folder.
  if (folder.empty() || prefix.find('/') != std::string_view::npos ||
      suffix.find('/') != std::string_view::npos) {
    t.m_error = EINVAL;
    return t;
  }
  std::string base = folder;
  if (base.back() != '/') base.push_back('/');
  base.append(prefix);
  // As mkstemp does: O_CREAT | O_EXCL never opens an existing name, and
  // O_NOFOLLOW refuses a link even so; on a taken name try another.
  std::string tmpl;
  int fd = -1;
  for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt) {
    tmpl = base + detail::UniqueNamePart() + std::string(suffix);
    fd = ::open(tmpl.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a taken name is worth another try. After 1000 of them the error reported is EEXIST.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    t.m_error = errno;
    return t;
  }
  // The umask can remove bits from the mode given to open; this sets exactly 0600.
  if (::fchmod(fd, 0600) != 0) {
    // Saved first, since close and unlink may change errno. The object has no descriptor yet, so
    // its destructor would clean up nothing.
    t.m_error = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return t;
  }
  if (disposal == TempDisposal::kUnlinkNow && ::unlink(tmpl.c_str()) != 0) {
    t.m_error = errno;
    ::close(fd);
    return t;
  }
  t.m_fd = fd;
  t.m_path = std::move(tmpl);
  return t;
}

// The caller now owns the descriptor. Close then does nothing, so a kUnlinkAtClose file is no
// longer removed either.
int TempFile::Release() { return std::exchange(m_fd, -1); }

int TempFile::Close() {
  if (m_fd < 0) return 0;
  // The descriptor is cleared first, so a second Close returns 0 and cannot close a reused number.
  int r = ::close(std::exchange(m_fd, -1)) == 0 ? 0 : errno;
  if (m_disposal == TempDisposal::kUnlinkAtClose) ::unlink(m_path.c_str());
  return r;
}

std::FILE* OpenTempStream(const std::string& folder, std::string_view prefix, int* error) {
  TempFile t = TempFile::Create(folder, prefix, ".tmp", TempDisposal::kUnlinkNow);
  if (!t.valid()) {
    if (error) *error = t.error();
    return nullptr;
  }
  std::FILE* f = ::fdopen(t.fd(), "w+b");
  if (!f) {
    if (error) *error = errno;
    return nullptr;  // t closes the descriptor
  }
  // The stream owns the descriptor now; without this, t would close it on return.
  t.Release();
  if (error) *error = 0;
  return f;
}

std::string SystemTempFolder() {
  const char* env = std::getenv("TMPDIR");
  if (env && *env == '/') {
    struct stat st{};
    if (::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) {
      // Trailing slashes go, so "/var/tmp//" becomes "/var/tmp", but "/" stays.
      std::string s(env);
      while (s.size() > 1 && s.back() == '/') s.pop_back();
      return s;
    }
  }
  return "/tmp";
}

std::string ProgramTempFolder() {
  auto source = g_folderSource.load();
  std::string folder = source ? source() : std::string();
  // An empty answer from the source falls back to the system folder.
  return folder.empty() ? SystemTempFolder() : folder;
}

void SetProgramTempFolderSource(std::string (*source)()) { g_folderSource.store(source); }

}  // namespace zylar::platform
