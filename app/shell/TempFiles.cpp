#include "shell/TempFiles.h"

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <array>
#include <cwchar>
#include <forward_list>

#include "framework/ProfileValues.h"
#include "platform/TempFile.h"
#include "strings/StringTable.h"

namespace zp = zylar::platform;
using zylar::fw::ReadProfileValue;
using zylar::fw::ReadProfileValueInt;
using zylar::strings::Text;

namespace {

constexpr int kFormatNameTexts[5] = {28805, 28807, 28808, 28809, 28810};
constexpr int kDefaultExtensionTexts[5] = {28814, 28816, 28817, 28818, 28819};

int g_forcePositive = 0;
std::array<std::string, 5> g_extensions = {"fit", "tiff", "jpg", "png", "bmp"};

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
  std::string folder = ReadProfileValue("VIEW_TempDir", "");
  if (!CheckTempFolder(folder)) folder = zp::SystemTempFolder();
  return folder;
}

void LoadDefaultExtensions() {
  zp::SetProgramTempFolderSource(&CurrentTempFolder);
  g_forcePositive = ReadProfileValueInt("D142_ForcePositive", 0, 1, 0);
  for (int i = 0; i < 5; ++i) {
    g_extensions[static_cast<std::size_t>(i)] =
        ReadProfileValue("D142_DefExt" + std::string(Text(kFormatNameTexts[i])), Text(kDefaultExtensionTexts[i]));
  }
}

std::string GetDefaultExtension(int format) {
  if (format < 0 || format > 4) return std::string();
  return g_extensions[static_cast<std::size_t>(format)];
}

int GetForcePositive() { return g_forcePositive; }

void SetForcePositive(int forcePositive) { g_forcePositive = forcePositive ? 1 : 0; }

void SetDefaultExtension(int format, const std::string& extension) {
  if (format >= 0 && format <= 4) g_extensions[static_cast<std::size_t>(format)] = extension;
}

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

bool IsValidExtension(const std::string& text) {
  static locale_t s_utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::mbstate_t state{};
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
      ++p;
      continue;
    }
    if (!s_utf8) return false;
    wchar_t wc = 0;
    locale_t old = uselocale(s_utf8);
    const std::size_t n = std::mbrtowc(&wc, p, static_cast<std::size_t>(end - p), &state);
    uselocale(old);
    if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return false;
    if (!iswalnum_l(static_cast<wint_t>(wc), s_utf8)) return false;
    p += n;
  }
  return true;
}

std::string TempFilePrefix() {
  return ("t" + Base32(static_cast<unsigned long>(::getpid()))).substr(0, 3);
}

int CreateTempFile(int flags, std::string* path) {
  const std::string folder = CurrentTempFolder();
  const zp::TempDisposal disposal = (flags & 2) ? zp::TempDisposal::kKeep
                                    : (flags & 1) ? zp::TempDisposal::kUnlinkNow
                                                  : zp::TempDisposal::kKeep;
  zp::TempFile file = zp::TempFile::Create(folder, TempFilePrefix(), ".tmp", disposal);
  if (!file.valid()) return -1;
  if (path) *path = file.path();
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
  list.remove_if([&](std::FILE* f) {
    if (stream && f != stream) return false;
    if (std::fclose(f) == 0) ++closed;
    return true;
  });
  return closed;
}

int OpenTempFileCount() { return static_cast<int>(std::distance(TempStreams().begin(), TempStreams().end())); }
