#pragma once

// Helpers of the spool, combine and calibration tests: small engine images,
// open-descriptor and memory-file counts, the storage the frames go to, a
// private temporary folder, a file-size limit that makes writes fail the way
// a full disk does, and a small tmpfs in a namespace of a child's own.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/CombineEngine.h"
#include "engine/ImageStore.h"
#include "platform/TempFile.h"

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

// Memory files of the engine's frames open in this process.
inline int FrameMemoryFilesOpen() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
    if (len > 0 && std::strncmp(target, "/memfd:zylar-frame", 18) == 0) ++n;
  }
  closedir(d);
  return n;
}

// The frames' storage while alive: the memory budget that the environment
// sets (ZYLAR_SPOOL_MEMORY), or the automatic one for a null value.
class ScopedMemoryBudget {
 public:
  explicit ScopedMemoryBudget(const char* value) {
    const char* old = std::getenv("ZYLAR_SPOOL_MEMORY");
    m_hadOld = old != nullptr;
    if (m_hadOld) m_old = old;
    if (value != nullptr) {
      setenv("ZYLAR_SPOOL_MEMORY", value, 1);
    } else {
      unsetenv("ZYLAR_SPOOL_MEMORY");
    }
  }
  ~ScopedMemoryBudget() {
    if (m_hadOld) {
      setenv("ZYLAR_SPOOL_MEMORY", m_old.c_str(), 1);
    } else {
      unsetenv("ZYLAR_SPOOL_MEMORY");
    }
  }
  ScopedMemoryBudget(const ScopedMemoryBudget&) = delete;
  ScopedMemoryBudget& operator=(const ScopedMemoryBudget&) = delete;

 private:
  std::string m_old;
  bool m_hadOld = false;
};

// The two places frames go to, for tests that run on both.
enum class Storage { kMemory, kDisk };
inline const char* BudgetFor(Storage s) { return s == Storage::kDisk ? "0" : nullptr; }
inline std::string StorageName(Storage s) { return s == Storage::kDisk ? "Disk" : "Memory"; }
inline void PrintTo(Storage s, std::ostream* os) { *os << StorageName(s); }

// A fixture's cases with every frame in a memory file and with every frame
// on disk (instantiate with StorageName as the name generator).
template <typename Fixture>
class OnBothStorages : public Fixture, public ::testing::WithParamInterface<Storage> {
 protected:
  void SetUp() override {
    m_budget = std::make_unique<ScopedMemoryBudget>(BudgetFor(this->GetParam()));
    Fixture::SetUp();
  }
  void TearDown() override {
    Fixture::TearDown();
    m_budget.reset();
  }
  bool OnDisk() const { return this->GetParam() == Storage::kDisk; }

 private:
  std::unique_ptr<ScopedMemoryBudget> m_budget;
};

// A new, empty folder of this test's own under the scratch root, made the
// program's temporary folder while alive (where disk frames go).
class PrivateTempFolder {
 public:
  PrivateTempFolder() {
    std::string dir = std::string(ZYLAR_TEST_TMP) + "/frames-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return;
    Folder() = dir;
    zylar::platform::SetProgramTempFolderSource([] { return Folder(); });
  }
  ~PrivateTempFolder() {
    zylar::platform::SetProgramTempFolderSource(nullptr);
    if (!Folder().empty()) rmdir(Folder().c_str());
    Folder().clear();
  }
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  bool Active() const { return !Folder().empty(); }
  const std::string& Path() const { return Folder(); }
  // Entries in the folder (files left behind).
  int Entries() const {
    int n = 0;
    DIR* d = opendir(Folder().c_str());
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    }
    closedir(d);
    return n;
  }

 private:
  static std::string& Folder() {
    static std::string folder;
    return folder;
  }
};

// Runs body in a forked child in which `folder` is a tmpfs of `size` bytes
// ("256k"), mounted in a mount namespace of the child's own: in a user
// namespace of its own when the system allows that (an ordinary user needs
// no privilege), else as the superuser. Returns body's text (empty when it
// found nothing wrong), or "skip: ..." when neither namespace can be had.
inline std::string RunInSmallTmpfs(const std::string& folder, const char* size,
                                   const std::function<std::string()>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "no pipe";
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return "no child process";
  if (child == 0) {
    close(pipeFds[0]);
    auto reply = [&](const std::string& text, int code) {
      const ssize_t put = write(pipeFds[1], text.data(), text.size());
      (void)put;
      _exit(code);
    };
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    auto writeFile = [](const char* path, const std::string& text) {
      const int fd = open(path, O_WRONLY);
      if (fd < 0) return false;
      const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      close(fd);
      return ok;
    };
    bool inNamespace = false;
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
      inNamespace = writeFile("/proc/self/setgroups", "deny") &&
                    writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                    writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
      if (!inNamespace) reply("skip: no user namespace with this user's ids can be made here", 77);
    } else {
      inNamespace = unshare(CLONE_NEWNS) == 0;
    }
    if (!inNamespace) reply("skip: neither a user nor a mount namespace can be made here", 77);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
      reply("skip: no tmpfs can be mounted in a namespace of this process's own", 77);
    }
    const std::string found = body();
    umount(folder.c_str());
    reply(found, found.empty() ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string text;
  char buf[512];
  ssize_t got = 0;
  while ((got = read(pipeFds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "the child ended abnormally: " + text;
  if (WEXITSTATUS(status) == 0) return {};
  return text.empty() ? "the child failed without a word" : text;
}

// What adding one frame did.
struct AddOutcome {
  ImageStatus status = IPR_OK;
  bool inMemory = false;
};

// The full-disk case of a frame set on a tmpfs of 256 KiB over `folder`, in
// a child of its own: frames of 64 KiB (floats) are added, add(0), add(1), ...,
// until one call fails, which must give `failure`; on the memory path the
// budget holds two of them and the rest go to disk. Then held() must be 0
// after end(), and no file, memory file or descriptor may be left. Returns
// what went wrong (empty when nothing did) or "skip: ..." as RunInSmallTmpfs.
inline std::string FillSmallTmpfs(const PrivateTempFolder& folder, bool onDisk, ImageStatus failure,
                                  const std::function<AddOutcome(const float* plane, int i)>& add,
                                  const std::function<int()>& held, const std::function<void()>& end) {
  return RunInSmallTmpfs(folder.Path(), "256k", [&]() -> std::string {
    ScopedMemoryBudget budget(onDisk ? "0" : "128k");
    const int fds = OpenDescriptors();
    std::vector<float> plane(16 * 1024, 2.5f);
    AddOutcome last;
    int added = 0;
    int inMemory = 0;
    for (int i = 0; i < 12 && last.status == IPR_OK; ++i) {
      last = add(plane.data(), i);
      if (last.status == IPR_OK) ++added;
      if (last.status == IPR_OK && last.inMemory) ++inMemory;
    }
    std::string wrong;
    if (last.status != failure) wrong += "adding ended with " + std::to_string(last.status) + "; ";
    if (inMemory != (onDisk ? 0 : 2)) wrong += std::to_string(inMemory) + " frames in memory; ";
    // 256 KiB hold four frames; the fifth fails, the sixth reports it.
    if (added < 4 || added > 5 + inMemory) wrong += std::to_string(added) + " frames added; ";
    if (held() != 0) wrong += "frames are still held; ";
    end();
    if (folder.Entries() != 0) wrong += "a file was left in the tmpfs; ";
    if (FrameMemoryFilesOpen() != 0 || zylar::engine::FrameMemoryBytes() != 0) wrong += "a memory file was left; ";
    if (OpenDescriptors() != fds) wrong += "a descriptor was left open; ";
    return wrong;
  });
}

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
