#pragma once

// The folder namespace the folder tree shows: the home folder, the file
// system's root "/" and the mounted volumes, each a tree of folders on disk.
// Items are named by their absolute paths (bytes, as the file system keeps
// them; '/' separates the parts). Nothing here touches a window.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "folders/Export.h"

namespace zylar::folders {

// Enumeration flags of a folder item, passed on to its children.
inline constexpr int kIncludeNonFolders = 1;  // bit 0: files too
inline constexpr int kIncludeHidden = 2;      // bit 1: hidden (dot) items too

// One mounted file system.
struct ZYLAR_FOLDERS_API Volume {
  std::string mountPoint;    // absolute; no trailing '/' except for "/" itself
  std::string device;        // block device ("/dev/sdb1"), or what the mount table names
  std::string label;         // the file system's label; may be empty
  bool removable = false;    // on a block device that reports itself removable
  bool userVisible = false;  // offered as a root of the tree
};

// Where the mounted file systems come from. The trees read it once per
// filling of their roots.
class ZYLAR_FOLDERS_API MountTable {
 public:
  virtual ~MountTable();
  virtual std::vector<Volume> Volumes() const = 0;
};

// The system's mounts (QStorageInfo). A mount is removable when its block
// device, or the disk that holds that partition, has "1" in its sysfs
// "removable" file (<sysfs>/class/block/<name>/removable). It is offered as a
// root when it is mounted below /media, /run/media or /mnt, or is removable,
// as file managers show their devices.
class ZYLAR_FOLDERS_API SystemMountTable final : public MountTable {
 public:
  explicit SystemMountTable(std::string sysfsRoot = "/sys");
  std::vector<Volume> Volumes() const override;
  // Whether the block device at devicePath ("/dev/sdb1") is removable; false
  // for anything that is no block device known to sysfs.
  bool IsRemovableDevice(std::string_view devicePath) const;

 private:
  std::string m_sysfs;
};

// The table the trees use: the system's unless one was installed. Null
// restores the system's. Call from the user-interface thread.
ZYLAR_FOLDERS_API std::shared_ptr<const MountTable> CurrentMountTable();
ZYLAR_FOLDERS_API void SetMountTable(std::shared_ptr<const MountTable> table);

// The volume whose mount point holds path (the longest one that is path or a
// folder above it, compared part by part), or null.
ZYLAR_FOLDERS_API const Volume* VolumeOf(const std::vector<Volume>& volumes, std::string_view path);

// The roots of the tree, in order: the home folder ("Home"), the file
// system's root ("File System"), then each user-visible volume other than
// those two (named by its label, else by the last part of its mount point).
struct ZYLAR_FOLDERS_API RootFolder {
  enum class Kind { Home, FileSystem, Volume };
  Kind kind = Kind::FileSystem;
  std::string path;
  std::string text;  // never holds '/'
};
ZYLAR_FOLDERS_API std::vector<RootFolder> RootFolders(const std::vector<Volume>& volumes, const std::string& home);
// $HOME when it is an absolute path, else the account's home folder, else "/".
ZYLAR_FOLDERS_API std::string HomeFolder();

// One child of a folder as an enumeration gives it.
struct ZYLAR_FOLDERS_API FolderEntry {
  std::string name;
  std::string path;
  bool isFolder = false;  // a folder, or a link to one
  bool isLink = false;    // a symbolic link
  bool isHidden = false;  // its name begins with '.'
};

// The children of folder that the flags admit: folders always (links to
// folders count as folders), other items with kIncludeNonFolders, hidden ones
// with kIncludeHidden. False when the folder cannot be opened; a read error
// part way keeps what was read.
ZYLAR_FOLDERS_API bool ListFolder(const std::string& folder, int flags, std::vector<FolderEntry>* entries);
// Whether folder holds a subfolder that the flags admit; stops at the first.
ZYLAR_FOLDERS_API bool HasSubfolders(const std::string& folder, int flags);
ZYLAR_FOLDERS_API bool IsFolder(const std::string& path);

// Whether name can be one new entry of a folder: not empty, not "." or "..",
// no '/' and no NUL.
ZYLAR_FOLDERS_API bool IsSingleComponent(std::string_view name);

// Renames from to to, refusing to replace anything at to (an empty folder
// included, which a plain rename would replace). 0 on success, else errno.
ZYLAR_FOLDERS_API int RenameNoReplace(const std::string& from, const std::string& to);

// Creates the folder path (mode 0777 less the umask). 0 on success, else errno.
ZYLAR_FOLDERS_API int MakeFolder(const std::string& path);

// The text with every run of '/' reduced to one.
ZYLAR_FOLDERS_API std::string CollapseSlashes(std::string_view path);

// The system's own sentence for an errno value, or empty when it has none.
ZYLAR_FOLDERS_API std::string SystemErrorText(int error);

}  // namespace zylar::folders
