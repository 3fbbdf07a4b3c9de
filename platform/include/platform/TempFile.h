#pragma once

// Safe temporary files: made as mkstemp makes them, in a chosen folder with a name nobody
// can predict, mode 0600, opened with O_EXCL so that a link planted under the
// chosen name is never followed, and removed either at once (the file lives on
// only through its descriptor) or when it is closed.

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/Export.h"

namespace zylar::platform {

enum class TempDisposal {
  kUnlinkNow,      // the name is removed before the call returns: nothing is left behind, even on a crash
  kUnlinkAtClose,  // the name stays until Close() or the destructor (for code that reopens it by name)
  kKeep,           // the caller owns the file and removes it
};

// One temporary file. Movable, not copyable. Close() (or the destructor) closes
// the descriptor and, for kUnlinkAtClose, removes the file.
class ZYLAR_PLATFORM_API TempFile {
 public:
  TempFile() = default;
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Makes a new empty file "<folder>/<prefix>XXXXXX<suffix>" (XXXXXX random).
  // The prefix and suffix may not hold '/'. On failure the result is not
  // valid() and error() holds the errno value (EINVAL for a bad prefix).
  static TempFile Create(const std::string& folder, std::string_view prefix, std::string_view suffix,
                         TempDisposal disposal);

  bool valid() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  int error() const { return m_error; }
  // The path the file was made under (also for kUnlinkNow, where it no longer exists).
  const std::string& path() const { return m_path; }

  // Gives up ownership of the descriptor (the caller closes it); for
  // kUnlinkAtClose the file is removed by the caller too.
  int Release();

  // Closes and removes as the disposal says. Returns 0, or the errno of close.
  int Close();

 private:
  int m_fd = -1;
  int m_error = 0;
  TempDisposal m_disposal = TempDisposal::kUnlinkNow;
  std::string m_path;
};

// A stdio stream "w+b" on a new temporary file in folder whose name is removed
// at once: closing the stream (fclose) is all the cleanup there is. Null on
// failure, with *error (when given) set to the errno value.
ZYLAR_PLATFORM_API std::FILE* OpenTempStream(const std::string& folder, std::string_view prefix,
                                             int* error = nullptr);

// Test seam: the source of the six characters that make a name unique (null
// restores the system's random source). Tests plant files under the names it
// gives to show that an existing name, a planted link included, is skipped.
ZYLAR_PLATFORM_API void SetTempNameSourceForTests(std::string (*source)());

// The system's temporary folder: $TMPDIR when it names a directory, else /tmp.
ZYLAR_PLATFORM_API std::string SystemTempFolder();

// The folder the program's temporary files go into: the program installs a
// source at start-up (the temporary folder chosen in its settings, checked on
// every call); without one, or when the source gives an empty text, the
// system's temporary folder. Libraries that make temporary files (the combine
// engine's frame files) ask here, so they follow the user's choice without
// knowing the program's settings.
ZYLAR_PLATFORM_API std::string ProgramTempFolder();
// Null removes the source. The source is called on the calling thread.
ZYLAR_PLATFORM_API void SetProgramTempFolderSource(std::string (*source)());

}  // namespace zylar::platform
