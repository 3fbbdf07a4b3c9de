/*
 * Answers the folder tree's and the dialog's questions about the file system: what is mounted,
 * which roots to show, what a folder holds; it also creates and renames folders. Volumes come from
 * the installed mount table, RootFolders turns them into top items, and VolumeOf finds the one a
 * path lies on. Failures come back as false, an empty result or an errno value, and showing them
 * is left to the caller. The installed table is one global without a lock.
 */
#include "folders/FolderNamespace.h"

#include <QStorageInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zylar::folders {

namespace fs = std::filesystem;

MountTable::~MountTable() = default;

SystemMountTable::SystemMountTable(std::string sysfsRoot) : m_sysfs(std::move(sysfsRoot)) {}

namespace {

// True when path is folder itself or lies below it, compared by whole parts: "/media/usb" is in
// "/media" but "/media2" is not, because the character after the prefix must be '/'.
bool StartsWithFolder(std::string_view path, std::string_view folder) {
  // The root needs its own case: in "/home" the character after the prefix "/" is 'h', which the
  // general test would refuse.
  if (folder == "/") return !path.empty() && path.front() == '/';
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// Finds the device's sysfs folder and reads the kernel's removable flag there. For "/dev/sdb1" the
// block folder holds a "partition" entry and its real path ends in "sdb/sdb1", so the flag is read
// from "sdb". A device without a block folder counts as not removable.
bool SystemMountTable::IsRemovableDevice(std::string_view devicePath) const {
  if (devicePath.empty()) return false;
  std::error_code ec;
  // The mount table may name the device through a link (/dev/disk/by-uuid/...).
  fs::path device = fs::canonical(fs::path(devicePath), ec);
  if (ec) device = fs::path(devicePath);
  const std::string name = device.filename().string();
  if (name.empty()) return false;
  fs::path block = fs::path(m_sysfs) / "class" / "block" / name;
  if (!fs::exists(block, ec)) return false;
  // A partition's own folder has no meaningful flag: the disk above it does.
  if (fs::exists(block / "partition", ec)) {
    fs::path real = fs::canonical(block, ec);
    if (ec) return false;
    block = real.parent_path();
  }
  std::ifstream in(block / "removable");
  char c = 0;
  return in.get(c) && c == '1';
}

std::vector<Volume> SystemMountTable::Volumes() const {
  std::vector<Volume> out;
  for (const QStorageInfo& info : QStorageInfo::mountedVolumes()) {
    if (!info.isValid()) continue;
    Volume v;
    v.mountPoint = WithoutTrailingSlash(info.rootPath().toStdString());
    v.device = info.device().toStdString();
    v.label = info.name().toStdString();
    v.removable = IsRemovableDevice(v.device);
    const bool mediaFolder = StartsWithFolder(v.mountPoint, "/media") || StartsWithFolder(v.mountPoint, "/run/media") ||
                             StartsWithFolder(v.mountPoint, "/mnt");
    // IsFolder drops mount points that are plain files, as bind mounts can be.
    v.userVisible = info.isReady() && (mediaFolder || v.removable) && IsFolder(v.mountPoint);
    out.push_back(std::move(v));
  }
  return out;
}

namespace {

std::shared_ptr<const MountTable>& InstalledTable() {
  static std::shared_ptr<const MountTable> table;
  return table;
}

}  // namespace

// Returned by value, so a caller keeps its table alive even if SetMountTable installs another.
// After a null is installed, the next call builds the system table again.
std::shared_ptr<const MountTable> CurrentMountTable() {
  auto& table = InstalledTable();
  if (!table) table = std::make_shared<SystemMountTable>();
  return table;
}

void SetMountTable(std::shared_ptr<const MountTable> table) { InstalledTable() = std::move(table); }

const Volume* VolumeOf(const std::vector<Volume>& volumes, std::string_view path) {
  const Volume* best = nullptr;
  for (const Volume& v : volumes) {
    if (!StartsWithFolder(path, v.mountPoint)) continue;
    // The deepest mount point wins: for "/media/usb/docs", "/media/usb" beats "/".
    if (!best || v.mountPoint.size() > best->mountPoint.size()) best = &v;
  }
  return best;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return WithoutTrailingSlash(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return WithoutTrailingSlash(pw->pw_dir);
  return "/";
}

// Puts home first, then "/", then the visible volumes in table order. A home of "/" is left out,
// as is a volume mounted at "/" or at the home folder, so neither shows up as a second root.
std::vector<RootFolder> RootFolders(const std::vector<Volume>& volumes, const std::string& home) {
  std::vector<RootFolder> roots;
  const std::string homePath = WithoutTrailingSlash(home);
  if (homePath != "/" && !homePath.empty()) roots.push_back({RootFolder::Kind::Home, homePath, "Home"});
  roots.push_back({RootFolder::Kind::FileSystem, "/", "File System"});
  for (const Volume& v : volumes) {
    if (!v.userVisible || v.mountPoint == "/" || v.mountPoint == homePath || v.mountPoint.empty()) continue;
    // An item's text is one part of a text path, so it never holds '/'.
    std::string text = v.label;
    if (text.empty() || text.find('/') != std::string::npos) text = fs::path(v.mountPoint).filename().string();
    if (text.empty()) continue;
    roots.push_back({RootFolder::Kind::Volume, v.mountPoint, text});
  }
  return roots;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Calls visit for each admitted entry until it returns false; false when the
// folder cannot be opened.
template <typename Visit>
bool EachEntry(const std::string& folder, int flags, Visit visit) {
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A read error part way ends the listing; the entries already visited stand and the result is
    // still true.
    if (ec) break;
    FolderEntry e;
    e.name = it->path().filename().string();
    e.isHidden = !e.name.empty() && e.name.front() == '.';
    if (e.isHidden && !(flags & kIncludeHidden)) continue;
    std::error_code typeError;
    e.isLink = it->is_symlink(typeError);
    // This test follows links and the one above does not, so a link to a folder carries both
    // marks, while a dangling link counts as a non-folder.
    e.isFolder = it->is_directory(typeError);
    if (!e.isFolder && !(flags & kIncludeNonFolders)) continue;
    e.path = it->path().string();
    if (!visit(std::move(e))) break;
  }
  return true;
}

}  // namespace

bool ListFolder(const std::string& folder, int flags, std::vector<FolderEntry>* entries) {
  entries->clear();
  return EachEntry(folder, flags, [entries](FolderEntry e) {
    entries->push_back(std::move(e));
    return true;
  });
}

// Stops at the first match. Masking the flags drops kIncludeNonFolders; otherwise a plain file
// would pass for a subfolder.
bool HasSubfolders(const std::string& folder, int flags) {
  bool found = false;
  EachEntry(folder, flags & kIncludeHidden, [&found](const FolderEntry&) {
    found = true;
    return false;
  });
  return found;
}

bool IsSingleComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// With RENAME_NOREPLACE the kernel checks and renames in one step, so an existing target gives an
// error instead of being replaced. EIO stands in for an errno of 0, because 0 means success here.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno ? errno : EIO;
}

// Creates the last part only; a missing parent is an error. The umask narrows the mode.
int MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  return errno ? errno : EIO;
}

std::string CollapseSlashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path)
    if (c != '/' || out.empty() || out.back() != '/') out.push_back(c);
  return out;
}

std::string SystemErrorText(int error) {
  const char* text = ::strerrordesc_np(error);
  return text ? std::string(text) : std::string();
}

}  // namespace zylar::folders
