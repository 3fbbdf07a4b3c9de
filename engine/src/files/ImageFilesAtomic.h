#pragma once

// Safe replacement of a file: every image writer writes into a temporary file
// created beside the target (same folder, so the rename cannot cross file
// systems), and only a complete, flushed file is renamed over the target.
// A failed or abandoned save removes the temporary file and leaves any
// previous file untouched.

#include <cstdio>
#include <string>

namespace zylar::files {

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();  // removes the temporary file unless Commit succeeded

  // Creates the temporary file beside `target`. False when the folder does
  // not exist or is not writable.
  bool Create(const std::string& target);

  // The temporary file as a stdio stream ("wb"), owned by this object.
  std::FILE* Stream();
  // The temporary file's descriptor, owned by this object (for libraries
  // that take a descriptor; give them a dup()).
  int Fd() const { return m_fd; }
  // The temporary file's path.
  const std::string& TempPath() const { return m_tempPath; }

  // Flushes and closes the stream (when one was taken), syncs the file to
  // disk and renames it over the target. False on any failure; the temporary
  // file is then removed and the target left as it was.
  bool Commit();

  // Drops the temporary file.
  void Abandon();

 private:
  std::string m_target;
  std::string m_tempPath;
  int m_fd = -1;
  std::FILE* m_stream = nullptr;
  bool m_committed = false;
};

}  // namespace zylar::files
