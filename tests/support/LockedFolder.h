#pragma once

// A folder locked against new entries for the life of the object, for tests
// of what a save or a new folder does where nothing may be made: by its
// permissions for an ordinary user; for root, whom permissions do not stop, by
// the file system's immutable flag. error is what creating inside then gives
// (EACCES, EPERM), 0 when neither way could lock it.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

class LockedFolder {
 public:
  explicit LockedFolder(const std::string& path) : m_path(path) {
    if (::geteuid() != 0) {
      if (::chmod(path.c_str(), 0500) == 0) {
        m_chmodded = true;
        error = EACCES;
      }
      return;
    }
    m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      if (::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0) error = EPERM;
    }
  }
  ~LockedFolder() { Unlock(); }
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;

  // Lifts the lock at once (so that the scratch folder can go).
  void Unlock() {
    if (m_chmodded) ::chmod(m_path.c_str(), 0700);
    m_chmodded = false;
    if (m_fd < 0) return;
    int flags = 0;
    if (::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(m_fd);
    m_fd = -1;
  }

  int error = 0;

 private:
  std::string m_path;
  int m_fd = -1;
  bool m_chmodded = false;
};
