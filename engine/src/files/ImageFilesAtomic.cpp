/*
 * Writes a file under a temporary name and renames it over the target once complete, so the
 * target's name leads to either the old content or the whole new one. Create opens the temporary
 * file, Stream lends a FILE* on it, and Commit syncs, closes and renames. Abandon drops whatever
 * wasn't committed; the destructor and a new Create rely on it. Once m_stream exists it owns m_fd,
 * so only one of them may be closed.
 */
#include "files/ImageFilesAtomic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zylar::files {

namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Mode for the new file: that of the file it replaces, else what a plain
// create would give under the process umask.
mode_t TargetMode(const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  // The umask can only be read by setting it, hence the second call to restore it. A mask of 022
  // gives mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

AtomicFile::~AtomicFile() {
  if (!m_committed) Abandon();
}

bool AtomicFile::Create(const std::string& target) {
  Abandon();
  if (target.empty()) return false;
  m_target = target;
  m_committed = false;
  // A hidden name in the target's folder, short enough for any file name
  // the target itself may have.
  const auto slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Sharing the target's folder keeps both names on one file system, as rename requires.
  std::string pattern = folder + "." + base.substr(0, 64) + ".tmp-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = ::mkstemp(buf.data());
  if (fd < 0) return false;
  m_fd = fd;
  // mkstemp creates the file with mode 0600, so the target's mode is applied next.
  m_tempPath.assign(buf.data());
  ::fchmod(m_fd, TargetMode(target));
  return true;
}

std::FILE* AtomicFile::Stream() {
  if (m_stream) return m_stream;
  if (m_fd < 0) return nullptr;
  m_stream = ::fdopen(m_fd, "wb");
  return m_stream;
}

bool AtomicFile::Commit() {
  if (m_fd < 0) return false;
  bool ok = true;
  if (m_stream) {
    if (std::fflush(m_stream) != 0) ok = false;
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (ok && ::fsync(m_fd) != 0) ok = false;
    if (std::fclose(m_stream) != 0) ok = false;
    m_stream = nullptr;
  } else {
    if (::fsync(m_fd) != 0) ok = false;
    if (::close(m_fd) != 0) ok = false;
  }
  m_fd = -1;
  if (ok && std::rename(m_tempPath.c_str(), m_target.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
    return false;
  }
  m_committed = true;
  m_tempPath.clear();
  // Make the rename itself durable.
  const int dir = ::open(FolderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void AtomicFile::Abandon() {
  if (m_stream) {
    std::fclose(m_stream);
    m_stream = nullptr;
    m_fd = -1;
  } else if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!m_tempPath.empty()) {
    ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
  }
}

}  // namespace zylar::files
