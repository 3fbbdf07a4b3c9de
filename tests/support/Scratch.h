#pragma once

// The scratch folder of one test program.
//
// Every test program writes below $ZYLAR_TEST_TMP (the build's test root when
// it is unset) into a folder of its own, which it empties first. The folder
// becomes the program's ZYLAR_TEST_TMP and TMPDIR, its "registry" subfolder
// the registry store's folder and its "home" subfolder HOME, so that whatever
// the program and its children write lands there. The folder is removed when the program passes
// and kept, with one line naming it, when it fails.

#include <string>

namespace zylar::testsupport {

class Scratch {
 public:
  // folderName: a single path component (no '/').
  explicit Scratch(const std::string& folderName);
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // False when the folder could not be made; Error() says why.
  bool Ok() const { return m_error.empty(); }
  const std::string& Error() const { return m_error; }
  const std::string& Folder() const { return m_folder; }

  // Removes the folder when passed; otherwise says where it stays.
  void Finish(bool passed);

 private:
  std::string m_folder;
  std::string m_error;
};

// The root every scratch folder lies in: $ZYLAR_TEST_TMP, else the build's.
std::string ScratchRoot();

}  // namespace zylar::testsupport
