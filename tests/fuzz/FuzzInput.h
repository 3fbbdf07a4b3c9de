#pragma once

// Hands a fuzz input to a reader as a file: an anonymous memory file reached
// through /proc/self/fd, so that the readers open it by path as they open
// real files.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzFile {
 public:
  FuzzFile(const std::uint8_t* data, std::size_t size) {
    m_fd = ::memfd_create("fuzz-input", 0);
    if (m_fd < 0) return;
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(m_fd, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
  }
  ~FuzzFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FuzzFile(const FuzzFile&) = delete;
  FuzzFile& operator=(const FuzzFile&) = delete;
  bool Ok() const { return m_fd >= 0; }
  const std::string& Path() const { return m_path; }

 private:
  int m_fd = -1;
  std::string m_path;
};
