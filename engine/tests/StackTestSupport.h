#pragma once

// Helpers of the spool, combine and calibration tests: small engine images,
// open-descriptor counts and a file-size limit that makes writes fail the way
// a full disk does.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <cstdint>
#include <vector>

#include "engine/ImageStore.h"

namespace stacktest {

// Number of open descriptors of this process.
inline int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n - 1;  // the directory stream itself
}

// A new engine image of the given shape; planes filled by fill(plane, index).
template <typename Fill>
ImageHandle MakeImage(int width, int height, bool colour, Fill fill) {
  const int size[2] = {width, height};
  ImageHandle h = nullptr;
  if (IPR_NewImage(size, colour ? 1 : 0, &h) != IPR_OK) return nullptr;
  ImageSlot* s = IPR_FindImageSlot(h);
  float* planes[3] = {colour ? s->redPlane : s->monoPlane, s->greenPlane, s->bluePlane};
  const int count = colour ? 3 : 1;
  for (int p = 0; p < count; ++p) {
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(width) * height; ++i) planes[p][i] = fill(p, i);
  }
  return h;
}

inline ImageHandle MakeConstant(int width, int height, bool colour, float v) {
  return MakeImage(width, height, colour, [v](int, std::int64_t) { return v; });
}

inline std::vector<float> Pixels(ImageHandle h, int plane = 0) {
  ImageSlot* s = IPR_FindImageSlot(h);
  const float* p = s->colour != 0 ? (plane == 0 ? s->redPlane : plane == 1 ? s->greenPlane : s->bluePlane)
                                  : s->monoPlane;
  return std::vector<float>(p, p + static_cast<std::int64_t>(s->width) * s->height);
}

// While alive, files of this process cannot grow beyond `bytes`: a write past
// it fails (EFBIG) just as a write onto a full disk does (ENOSPC).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_old);
    m_oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = m_old;
    lim.rlim_cur = bytes;
    m_ok = setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    signal(SIGXFSZ, m_oldHandler);
  }
  bool Active() const { return m_ok; }

 private:
  rlimit m_old{};
  void (*m_oldHandler)(int) = nullptr;
  bool m_ok = false;
};

// A small tmpfs mounted in a mount namespace of this process's own, made the
// system's temporary folder while alive. Active() is false where the process
// may not mount (then the test is skipped; FileSizeLimit still runs).
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const char* size) {
    if (unshare(CLONE_NEWNS) != 0) return;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    std::string dir = std::string(ZYLAR_TEST_TMP) + "/tmpfsXXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return;
    m_dir = dir;
    if (mount("tmpfs", m_dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) return;
    m_mounted = true;
    const char* old = std::getenv("TMPDIR");
    m_hadOld = old != nullptr;
    if (m_hadOld) m_old = old;
    setenv("TMPDIR", m_dir.c_str(), 1);
  }
  ~SmallTmpfs() {
    if (m_mounted) {
      umount(m_dir.c_str());
      if (m_hadOld) {
        setenv("TMPDIR", m_old.c_str(), 1);
      } else {
        unsetenv("TMPDIR");
      }
    }
    if (!m_dir.empty()) rmdir(m_dir.c_str());
  }
  bool Active() const { return m_mounted; }
  // Entries in the folder (files left behind).
  int Entries() const {
    int n = 0;
    DIR* d = opendir(m_dir.c_str());
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    }
    closedir(d);
    return n;
  }

 private:
  std::string m_dir;
  std::string m_old;
  bool m_hadOld = false;
  bool m_mounted = false;
};

// A frame-file service that keeps the streams it hands out, so that a test
// can damage a frame file (cut it short) the way a failing disk would.
struct KeptStreams {
  static std::vector<std::FILE*>& List() {
    static std::vector<std::FILE*> list;
    return list;
  }
  static std::FILE* Open() {
    std::FILE* f = std::tmpfile();
    if (f != nullptr) List().push_back(f);
    return f;
  }
  static int Close(std::FILE* f) {
    auto& l = List();
    for (auto it = l.begin(); it != l.end(); ++it) {
      if (*it == f) {
        l.erase(it);
        break;
      }
    }
    return std::fclose(f) == 0 ? 1 : 0;
  }
  static void CutAll() {
    for (std::FILE* f : List()) {
      if (ftruncate(fileno(f), 4) != 0) std::abort();
    }
  }
  // Reopens every kept file read-only under its stream's descriptor: reads
  // still work, every later write fails as on a failing disk.
  static void MakeReadOnly() {
    for (std::FILE* f : List()) {
      const std::string link = "/proc/self/fd/" + std::to_string(fileno(f));
      const int ro = open(link.c_str(), O_RDONLY);
      if (ro < 0 || dup2(ro, fileno(f)) < 0) std::abort();
      close(ro);
    }
  }
};

}  // namespace stacktest
