/*
 * Creates temporary files in a folder taken from the profile and tracks the streams opened on
 * them. CreateTempFile settles the folder anew on each call; OpenTempFile wraps its descriptor in
 * a listed stream, and CloseTempFile closes listed streams only.
 */
#include "shell/TempFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <forward_list>

#include "framework/ProfileValues.h"
#include "platform/TempFile.h"

namespace zp = zylar::platform;

namespace {

// Newest first, as the streams were opened.
std::forward_list<std::FILE*>& TempStreams() {
  static std::forward_list<std::FILE*> list;
  return list;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Base32(unsigned long v) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v % 32]);
    v /= 32;
  } while (v);
  return out;
}

}  // namespace

std::string CurrentTempFolder() {
  std::string folder = zylar::fw::ReadProfileValue("VIEW_TempDir", "");
  if (!CheckTempFolder(folder)) folder = zp::SystemTempFolder();
  return folder;
}

// Trims the caller's string in place; a blank one becomes the system folder and passes without a
// stat.
bool CheckTempFolder(std::string& folder) {
  std::size_t b = 0, e = folder.size();
  while (b < e && IsBlank(folder[b])) ++b;
  while (e > b && IsBlank(folder[e - 1])) --e;
  folder = folder.substr(b, e - b);
  if (folder.empty()) {
    folder = zp::SystemTempFolder();
    return true;
  }
  struct stat st{};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TempFilePrefix() {
  // Process id 1234 is "16i" in base 32, cut here to "t16", so nearby ids can share a prefix.
  return ("t" + Base32(static_cast<unsigned long>(::getpid()))).substr(0, 3);
}

int CreateTempFile(int flags, std::string* path) {
  const std::string folder = CurrentTempFolder();
  // The 2 bit wins over the 1 bit: flags 3 keeps the file.
  const zp::TempDisposal disposal = (flags & 2) ? zp::TempDisposal::kKeep
                                    : (flags & 1) ? zp::TempDisposal::kUnlinkNow
                                                  : zp::TempDisposal::kKeep;
  zp::TempFile file = zp::TempFile::Create(folder, TempFilePrefix(), ".tmp", disposal);
  if (!file.valid()) return -1;
  if (path) *path = file.path();
  // Here 0 means success and is no descriptor; the caller needs path to find the file.
  if (flags & 2) {
    file.Close();
    return 0;
  }
  return file.Release();
}

std::FILE* OpenTempFile() {
  const int fd = CreateTempFile(1, nullptr);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, "w+b");
  // A failed fdopen leaves the descriptor open and still ours.
  if (!stream) {
    ::close(fd);
    return nullptr;
  }
  TempStreams().push_front(stream);
  return stream;
}

int CloseTempFile(std::FILE* stream) {
  int closed = 0;
  auto& list = TempStreams();
  // A null stream matches every entry. An entry goes even when fclose fails, as the stream is
  // unusable afterwards, but only successful closes count.
  list.remove_if([&](std::FILE* f) {
    if (stream && f != stream) return false;
    if (std::fclose(f) == 0) ++closed;
    return true;
  });
  return closed;
}

int OpenTempFileCount() { return static_cast<int>(std::distance(TempStreams().begin(), TempStreams().end())); }
