#pragma once

// Helpers shared by the file-format tests: scratch paths, byte files, a
// counting allocator, and a child process that saves under a file-size limit
// (so that a save fails part way and the old file can be checked).

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/ImageFiles.h"

namespace files_test {

inline std::string Fixture(const std::string& name) {
  return std::string(ZYLAR_SOURCE_DIR) + "/engine/tests/fixtures/files/" + name;
}

// A fresh folder per test binary and name.
inline std::string Scratch(const std::string& name) {
  const std::string dir = std::string(ZYLAR_TEST_TMP) + "/files-" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0700);
  return dir + "/" + name;
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Counts the calls so that a test can see that a refused file allocated nothing.
struct CountingPlanes {
  zylar::files::OwnedPlanes planes;
  int calls = 0;
  zylar::files::PlaneAllocator Allocator() {
    auto inner = planes.Allocator();
    return [this, inner](int w, int h, bool c, zylar::files::PlaneSet& out) {
      ++calls;
      return inner(w, h, c, out);
    };
  }
};

inline zylar::files::OwnedPlanes MakeImage(int w, int h, bool colour,
                                           const std::function<float(int, int, int)>& value) {
  zylar::files::OwnedPlanes img;
  img.width = w;
  img.height = h;
  img.colour = colour;
  for (int p = 0; p < (colour ? 3 : 1); ++p) {
    img.data[p].resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.data[p][static_cast<std::size_t>(y * w + x)] = value(p, x, y);
  }
  return img;
}

// Runs `save` in a child whose files may not grow beyond `limitBytes` and
// returns the save's status (0 when the child did not report one).
inline int SaveWithFileSizeLimit(rlim_t limitBytes, const std::function<int()>& save) {
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{limitBytes, limitBytes};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    const int rc = save();
    (void)!::write(fds[1], &rc, sizeof rc);
    ::_exit(0);
  }
  ::close(fds[1]);
  int rc = 0;
  if (::read(fds[0], &rc, sizeof rc) != static_cast<ssize_t>(sizeof rc)) rc = 0;
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return rc;
}

// Names of the files in `path`'s folder that start with its file name or
// with the hidden temporary name of a save of it (left-over temporary files).
inline std::vector<std::string> LeftOvers(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string dir = path.substr(0, slash);
  const std::string base = path.substr(slash + 1);
  std::vector<std::string> found;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if ((n != base && n.rfind(base, 0) == 0) || n.rfind("." + base.substr(0, 64) + ".tmp-", 0) == 0) {
        found.push_back(n);
      }
    }
    ::closedir(d);
  }
  return found;
}

}  // namespace files_test
