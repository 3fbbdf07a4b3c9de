/*
 * Stores an application's settings in the registry under Software, the registry key and the
 * profile name, with one sub-key per section. Each access opens the section key, does its work and
 * lets KeyCloser release the handle on every way out. Reads only open keys and fall back to a
 * default or false, while writes create the section when it is missing. Binary and text reads
 * share ReadValue, which sizes its buffer to the stored value.
 */
#include "platform/Profile.h"

#include <cstring>

namespace zylar::platform {

namespace {

// Closes a key at the end of a scope.
class KeyCloser {
 public:
  explicit KeyCloser(RegKey key) : m_key(key) {}
  ~KeyCloser() {
    if (m_key != kNoKey) RegCloseKey(m_key);
  }
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;

 private:
  RegKey m_key;
};

bool ReadValue(RegKey key, std::string_view entry, std::uint32_t* type, std::string* bytes) {
  std::uint32_t size = 0;
  // Without a buffer the call only reports the type and size, which gives the first buffer length.
  if (RegQueryValue(key, entry, type, nullptr, &size) != ERROR_SUCCESS) return false;
  bytes->assign(size, '\0');
  // The value may change between the two calls (another thread or process): retry once on growth.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Goes in as the room available and comes out as the true size: with 4 bytes of room and a
    // value grown to 10, the call fails with 10 here and the next attempt has room for 10.
    std::uint32_t got = static_cast<std::uint32_t>(bytes->size());
    long r = RegQueryValue(key, entry, type, got ? bytes->data() : nullptr, &got);
    if (r == ERROR_SUCCESS) {
      bytes->resize(got);
      return true;
    }
    if (r != ERROR_MORE_DATA) return false;
    bytes->assign(got, '\0');
  }
  return false;
}

}  // namespace

AppProfile::AppProfile(std::string registryKey, std::string profileName, RegKey hive)
    : m_registryKey(std::move(registryKey)), m_profileName(std::move(profileName)), m_hive(hive) {}

std::string AppProfile::AppKeyPath() const { return "Software\\" + m_registryKey + "\\" + m_profileName; }

std::string AppProfile::SectionKeyPath(std::string_view section) const {
  return AppKeyPath() + "\\" + std::string(section);
}

RegKey AppProfile::OpenSectionKey(std::string_view section, bool create, long* error) const {
  RegKey key = kNoKey;
  long r = create ? RegCreateKey(m_hive, SectionKeyPath(section), &key)
                  : RegOpenKey(m_hive, SectionKeyPath(section), &key);
  if (error) *error = r;
  return r == ERROR_SUCCESS ? key : kNoKey;
}

int AppProfile::GetProfileInt(std::string_view section, std::string_view entry, int def) const {
  RegKey key = OpenSectionKey(section, false);
  if (key == kNoKey) return def;
  KeyCloser closer(key);
  std::uint32_t type = 0;
  std::uint32_t value = 0;
  std::uint32_t size = sizeof value;
  // RegQueryValue succeeds for data shorter than the buffer, so the size is checked as well as the
  // type before value is used.
  if (RegQueryValue(key, entry, &type, &value, &size) != ERROR_SUCCESS || type != REG_DWORD || size != 4) {
    return def;
  }
  return static_cast<int>(value);
}

// The default stands in only when the read fails; a stored empty text comes back empty.
std::string AppProfile::GetProfileString(std::string_view section, std::string_view entry,
                                         std::string_view def) const {
  std::string text;
  return ReadProfileString(section, entry, &text) ? text : std::string(def);
}

bool AppProfile::ReadProfileString(std::string_view section, std::string_view entry, std::string* out) const {
  out->clear();
  RegKey key = OpenSectionKey(section, false);
  if (key == kNoKey) return false;
  KeyCloser closer(key);
  std::uint32_t type = 0;
  std::string bytes;
  if (!ReadValue(key, entry, &type, &bytes) || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  // Stored text normally carries its terminator, so it is cut at the first NUL; data without one
  // is taken whole. REG_EXPAND_SZ text is returned with its variables unexpanded.
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.resize(nul);
  *out = std::move(bytes);
  return true;
}

bool AppProfile::GetProfileBinary(std::string_view section, std::string_view entry,
                                  std::vector<std::uint8_t>* out) const {
  out->clear();
  RegKey key = OpenSectionKey(section, false);
  if (key == kNoKey) return false;
  KeyCloser closer(key);
  std::uint32_t type = 0;
  std::string bytes;
  if (!ReadValue(key, entry, &type, &bytes) || type != REG_BINARY) return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

// Creating a new section and setting the value are two registry changes, each saved by itself
// unless a RegistryBatch is open. The cast keeps the bits, so -1 is stored as 0xFFFFFFFF and
// GetProfileInt gives -1 again.
bool AppProfile::WriteProfileInt(std::string_view section, std::string_view entry, int value) {
  RegKey key = OpenSectionKey(section, true);
  if (key == kNoKey) return false;
  KeyCloser closer(key);
  return RegSetDword(key, entry, static_cast<std::uint32_t>(value)) == ERROR_SUCCESS;
}

bool AppProfile::WriteProfileString(std::string_view section, std::string_view entry, std::string_view value) {
  RegKey key = OpenSectionKey(section, true);
  if (key == kNoKey) return false;
  KeyCloser closer(key);
  return RegSetString(key, entry, value) == ERROR_SUCCESS;
}

bool AppProfile::WriteProfileBinary(std::string_view section, std::string_view entry, const void* data,
                                    std::uint32_t size) {
  RegKey key = OpenSectionKey(section, true);
  if (key == kNoKey) return false;
  KeyCloser closer(key);
  return RegSetValue(key, entry, REG_BINARY, data, size) == ERROR_SUCCESS;
}

// The aim is that the entry is gone, so a missing section or entry counts as success.
bool AppProfile::DeleteProfileEntry(std::string_view section, std::string_view entry) {
  RegKey key = OpenSectionKey(section, false);
  if (key == kNoKey) return true;
  KeyCloser closer(key);
  long r = RegDeleteValue(key, entry);
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

bool AppProfile::DeleteProfileSection(std::string_view section) {
  RegKey key = kNoKey;
  if (RegOpenKey(m_hive, AppKeyPath(), &key) != ERROR_SUCCESS) return true;
  KeyCloser closer(key);
  // Opened from the application key because the section itself must vanish with its sub-keys. An
  // empty section name would instead clear everything in the application key.
  long r = RegDeleteTree(key, section);
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

}  // namespace zylar::platform
