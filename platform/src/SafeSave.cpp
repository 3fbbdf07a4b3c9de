#include "platform/SafeSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "TempNames.h"

namespace zylar::platform {

namespace {

// Longest part of the target's name that goes into the temporary name: with
// the dot, ".tmp-" and six characters it stays far below any name limit.
constexpr std::size_t kNameKept = 64;
constexpr int kMaxLinks = 40;

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The name cut to at most kNameKept bytes, never inside a UTF-8 sequence.
std::string ShortName(const std::string& name) {
  if (name.size() <= kNameKept) return name;
  std::size_t cut = kNameKept;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

bool ReadLink(const std::string& path, std::string& out) {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buf.size()) {
      out.assign(buf.data(), static_cast<std::size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

bool MayNotWrite(const std::string& path, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return true;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
         (errno == EACCES || errno == EPERM || errno == EROFS);
}

}  // namespace

std::string FollowFileLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string link;
    if (!ReadLink(p, link) || link.empty()) return {};
    if (link.front() == '/') {
      p = link;
    } else {
      const auto slash = p.find_last_of('/');
      p = slash == std::string::npos ? link : p.substr(0, slash + 1) + link;
    }
  }
  return {};
}

bool IsReadOnlyTarget(const std::string& path) {
  const std::string real = FollowFileLinks(path);
  if (real.empty()) return false;
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return MayNotWrite(real, st);
}

SafeSave::~SafeSave() { Abandon(); }

SaveStart SafeSave::Begin(const std::string& target) {
  Abandon();
  m_error = 0;
  m_realTarget = target.empty() ? std::string() : FollowFileLinks(target);
  if (m_realTarget.empty()) {
    m_error = target.empty() ? ENOENT : ELOOP;
    return SaveStart::kCannotCreate;
  }
  // The file being replaced, looked at through a descriptor so that its
  // type, mode and owner are those of one and the same file.
  struct stat old {};
  bool replacing = false;
  const int probe = ::open(m_realTarget.c_str(), O_PATH | O_CLOEXEC);
  if (probe >= 0) {
    const bool seen = ::fstat(probe, &old) == 0;
    const int seenError = errno;
    ::close(probe);
    if (!seen || !S_ISREG(old.st_mode)) {
      m_error = seen ? EISDIR : seenError;
      return SaveStart::kCannotCreate;
    }
    if (MayNotWrite(m_realTarget, old)) {
      m_error = EACCES;
      return SaveStart::kReadOnly;
    }
    replacing = true;
  } else if (errno != ENOENT) {
    m_error = errno;
    return SaveStart::kCannotCreate;
  }

  const auto slash = m_realTarget.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : m_realTarget.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? m_realTarget : m_realTarget.substr(slash + 1);
  const std::string base = folder + "." + ShortName(name) + ".tmp-";
  // A new file is created as a plain create would make it: 0666 under the
  // umask, which the kernel applies. A replacement starts private and takes
  // the old file's mode once its owner is set.
  const mode_t createMode = replacing ? 0600 : 0666;
  int fd = -1;
  std::string temp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = base + detail::UniqueNamePart();
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    m_error = errno;
    return SaveStart::kCannotCreate;
  }
  m_fd = fd;
  m_tempPath = temp;
  if (replacing) {
    // Owner and group where the process may give them (a change of owner
    // needs privileges; the group alone is allowed for the owner's groups).
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
      m_error = errno;
      Abandon();
      return SaveStart::kCannotCreate;
    }
  }
  return SaveStart::kReady;
}

std::FILE* SafeSave::Stream() {
  if (m_stream) return m_stream;
  if (m_fd < 0) return nullptr;
  m_stream = ::fdopen(m_fd, "wb");
  if (!m_stream) m_error = errno;
  return m_stream;
}

bool SafeSave::Commit() { return Finish(true); }

bool SafeSave::CommitNoReplace() { return Finish(false); }

namespace {

// Moves from onto to unless a file named to exists, in one step of the file
// system. File systems without RENAME_NOREPLACE answer EINVAL; a hard link
// gives the same guarantee there (link refuses an existing name), and the
// temporary name then goes.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

}  // namespace

bool SafeSave::Finish(bool replace) {
  if (m_fd < 0) return false;
  bool ok = true;
  auto note = [&](bool good) {
    if (!good && ok) {
      m_error = errno;
      ok = false;
    }
  };
  if (m_stream) {
    note(std::fflush(m_stream) == 0);
    if (ok) note(::fsync(m_fd) == 0);
    note(std::fclose(m_stream) == 0);
    m_stream = nullptr;
  } else {
    note(::fsync(m_fd) == 0);
    note(::close(m_fd) == 0);
  }
  m_fd = -1;
  if (ok)
    note(replace ? std::rename(m_tempPath.c_str(), m_realTarget.c_str()) == 0
                 : RenameNoReplace(m_tempPath, m_realTarget));
  if (!ok) {
    ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
    return false;
  }
  m_tempPath.clear();
  // The rename itself must reach the disk too.
  const int dir = ::open(FolderOf(m_realTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void SafeSave::Abandon() {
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

}  // namespace zylar::platform
