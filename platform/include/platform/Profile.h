#pragma once

// The application profile on the registry store, as the application framework
// keeps it: values live under HKEY_CURRENT_USER in
// "Software\<registry key>\<profile name>\<section>", integers as REG_DWORD,
// texts as REG_SZ, binary blocks as REG_BINARY. Each deliverable makes its own
// profile (the main program, the camera library ...) so each keeps its own root.
// Reads never create keys; writes create the keys they need.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"
#include "platform/Registry.h"

namespace zylar::platform {

class ZYLAR_PLATFORM_API AppProfile {
 public:
  AppProfile(std::string registryKey, std::string profileName, RegKey hive = HKEY_CURRENT_USER);

  const std::string& RegistryKey() const { return m_registryKey; }
  const std::string& ProfileName() const { return m_profileName; }
  RegKey Hive() const { return m_hive; }
  // "Software\<registry key>\<profile name>" and that followed by "\<section>".
  std::string AppKeyPath() const;
  std::string SectionKeyPath(std::string_view section) const;

  // The stored REG_DWORD, or def when the value is missing or of another type or size.
  int GetProfileInt(std::string_view section, std::string_view entry, int def) const;
  // The stored REG_SZ text (up to its first NUL; an unterminated value is taken
  // to its end, never beyond), or def when missing or of another type.
  std::string GetProfileString(std::string_view section, std::string_view entry, std::string_view def) const;
  // As GetProfileString, but false (and *out emptied) when there is no text value.
  bool ReadProfileString(std::string_view section, std::string_view entry, std::string* out) const;
  // The stored REG_BINARY bytes; false (and out emptied) when missing or of another type.
  bool GetProfileBinary(std::string_view section, std::string_view entry, std::vector<std::uint8_t>* out) const;

  // Each returns true on success.
  bool WriteProfileInt(std::string_view section, std::string_view entry, int value);
  bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view value);
  bool WriteProfileBinary(std::string_view section, std::string_view entry, const void* data, std::uint32_t size);
  // Removes one value (true also when it did not exist) or the whole section.
  bool DeleteProfileEntry(std::string_view section, std::string_view entry);
  bool DeleteProfileSection(std::string_view section);

  // Opens (create = false) or creates the section key; kNoKey on failure. The
  // caller closes it with RegCloseKey. *error (when given) receives the result.
  RegKey OpenSectionKey(std::string_view section, bool create, long* error = nullptr) const;

 private:
  std::string m_registryKey;
  std::string m_profileName;
  RegKey m_hive;
};

}  // namespace zylar::platform
