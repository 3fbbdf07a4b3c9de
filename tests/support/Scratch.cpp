#include "Scratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace zylar::testsupport {

std::string ScratchRoot() {
  const char* root = std::getenv("ZYLAR_TEST_TMP");
  return (root && *root) ? root : ZYLAR_TEST_ROOT;
}

Scratch::Scratch(const std::string& folderName) {
  if (folderName.empty() || folderName.find('/') != std::string::npos) {
    m_error = "the scratch folder name \"" + folderName + "\" is not a single path component";
    return;
  }
  m_folder = (fs::path(ScratchRoot()) / folderName).string();
  std::error_code ec;
  // What a failed earlier run left behind is not this run's.
  fs::remove_all(m_folder, ec);
  for (const char* sub : {"registry", "home"}) {
    if (ec || !fs::create_directories(fs::path(m_folder) / sub, ec) || ec) {
      m_error = "cannot make the scratch folder " + m_folder + ": " + ec.message();
      return;
    }
  }
  ::setenv("ZYLAR_TEST_TMP", m_folder.c_str(), 1);
  ::setenv("TMPDIR", m_folder.c_str(), 1);
  ::setenv("ZYLAR_REGISTRY_DIR", (m_folder + "/registry").c_str(), 1);
  // Outside tools keep their caches and settings in the home folder
  // (astropy's ~/.astropy); a test leaves the account's own untouched.
  ::setenv("HOME", (m_folder + "/home").c_str(), 1);
}

void Scratch::Finish(bool passed) {
  if (!Ok()) return;
  if (!passed) {
    std::fprintf(stderr, "scratch folder kept: %s\n", m_folder.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(m_folder, ec);
  if (ec) std::fprintf(stderr, "scratch folder %s not removed: %s\n", m_folder.c_str(), ec.message().c_str());
}

}  // namespace zylar::testsupport
