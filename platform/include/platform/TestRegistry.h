#pragma once

// For tests: points the registry store at a new empty folder for the life of
// the object and removes that folder afterwards. The folder lies under
// $ZYLAR_REGISTRY_DIR (each test program gets its own from CTest) or the
// system's temporary folder, so test cases running side by side never share a hive.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/Registry.h"

namespace zylar::platform {

class ScopedTestRegistry {
 public:
  ScopedTestRegistry() {
    const char* base = std::getenv("ZYLAR_REGISTRY_DIR");
    std::filesystem::path root = (base && *base) ? base : std::filesystem::temp_directory_path().string();
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    std::string tmpl = (root / "case-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) m_folder = tmpl;
    RegUseFolder(m_folder);
  }
  ~ScopedTestRegistry() {
    RegClearInjectedFailures();
    RegSetSaveStepHook(nullptr);
    SetRegistryProblemHandler({});
    RegUseFolder(std::string());
    std::error_code ec;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
  }
  ScopedTestRegistry(const ScopedTestRegistry&) = delete;
  ScopedTestRegistry& operator=(const ScopedTestRegistry&) = delete;

  const std::string& folder() const { return m_folder; }
  std::string HiveFile(bool localMachine = false) const {
    return m_folder + (localMachine ? "/HKEY_LOCAL_MACHINE.reg" : "/HKEY_CURRENT_USER.reg");
  }
  // Forgets what the store read, so that the next call reads the files again
  // (as a new process would).
  void Reread() const { RegUseFolder(m_folder); }

 private:
  std::string m_folder;
};

}  // namespace zylar::platform
