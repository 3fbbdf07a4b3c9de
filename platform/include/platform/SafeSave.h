#pragma once

// Safe replacement of a file, for every writer of documents (image files of
// every format, the FITS library): the new content goes into a temporary file
// created beside the file it replaces, and only a complete file that reached
// the disk is renamed over it. Whatever fails on the way (a full disk, the
// size limit, a writer giving up, a crash), the old file stays as it was and
// no temporary file is left behind.
//
// - A symbolic link as target is followed (through every link of a chain):
//   the file it points to is replaced, the link stays, and the temporary file
//   is made beside the real file so that the rename never crosses file
//   systems.
// - The new file gets the mode, owner and group of the file it replaces (as
//   far as the process may set them). A new target's temporary file is
//   created with mode 0666 under the process umask, as a plain create would.
//   The umask itself is never read or changed.
// - An existing target that is read-only (no write permission bit at all, or
//   one this process may not write) is refused before anything is made.
// - The temporary file is "." + the target's name (cut to at most 64 bytes,
//   never inside a UTF-8 character) + ".tmp-" + six random characters, so a
//   target of any name length the file system allows can be saved.
//
// Not thread-safe per object; separate objects may be used on separate
// threads.

#include <cstdio>
#include <string>

#include "platform/Export.h"

namespace zylar::platform {

enum class SaveStart {
  kReady,         // the temporary file is open for writing
  kReadOnly,      // the target exists and may not be written: nothing was made
  kCannotCreate,  // the folder is missing or not writable, the target is not a
                  // regular file, or a link chain does not end
};

class ZYLAR_PLATFORM_API SafeSave {
 public:
  SafeSave() = default;
  SafeSave(const SafeSave&) = delete;
  SafeSave& operator=(const SafeSave&) = delete;
  ~SafeSave();  // abandons the save unless Commit succeeded

  // Starts a save of `target`. Any save this object had begun is abandoned.
  SaveStart Begin(const std::string& target);

  // The temporary file's descriptor (owned by this object; hand libraries
  // that close what they are given a dup()).
  int Fd() const { return m_fd; }
  // The temporary file as a stdio stream ("wb"), owned by this object; null
  // before Begin succeeded or when the stream cannot be made.
  std::FILE* Stream();
  const std::string& TempPath() const { return m_tempPath; }
  // The file that Commit replaces: the target with its links followed.
  const std::string& RealTarget() const { return m_realTarget; }
  // errno of the last failure (0 when there was none).
  int Error() const { return m_error; }

  // Flushes and closes the stream (when one was taken), syncs the file to
  // disk, renames it over the real target and syncs the folder. False on any
  // failure; the temporary file is then removed and the target left as it was.
  bool Commit();
  // Commit without replacing: the file becomes the real target only when no
  // file of that name exists at that moment; the test and the rename are one
  // step of the file system (renameat2 with RENAME_NOREPLACE, or where the
  // file system lacks it a hard link, which refuses an existing name, and
  // the temporary name's unlink). A file that appeared since Begin is never
  // replaced: false with Error() EEXIST, the temporary file removed.
  bool CommitNoReplace();

  // Closes and removes the temporary file.
  void Abandon();

 private:
  bool Finish(bool replace);

  std::string m_realTarget;
  std::string m_tempPath;
  int m_fd = -1;
  std::FILE* m_stream = nullptr;
  int m_error = 0;
};

// The file a path names once symbolic links in its last part are followed
// (relative links from the folder of the link). Empty when a chain of links
// does not end within 40 links. A path that is not a link comes back as it is.
ZYLAR_PLATFORM_API std::string FollowFileLinks(const std::string& path);

// True when `path` (links followed) names an existing regular file that a
// save may not replace: one without any write permission bit, or one this
// process may not write.
ZYLAR_PLATFORM_API bool IsReadOnlyTarget(const std::string& path);

}  // namespace zylar::platform
