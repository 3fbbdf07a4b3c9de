#pragma once

// The registry store: what the suite keeps in place of the Windows registry.
//
// Two hives, HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, each a tree of keys
// holding named values of a type (REG_SZ, REG_DWORD, REG_BINARY, or any other
// type number) and a byte block. Key and value names compare without regard to
// ASCII case and keep the case they were created with; a value name may hold
// any character (the empty name is the key's default value). Sub-key names may
// hold any printable character but the backslash, which separates the parts of
// a key path.
//
// Each hive is one text file in REGEDIT4 form, "HKEY_CURRENT_USER.reg" and
// "HKEY_LOCAL_MACHINE.reg", in the folder $ZYLAR_REGISTRY_DIR, or
// $XDG_CONFIG_HOME/ZylarQX/ (~/.config/ZylarQX/ when XDG_CONFIG_HOME is unset
// or not absolute; ~ is $HOME, else the account's home folder).
// Every change is written at once to a temporary file beside the hive file,
// flushed to disk and renamed over it, under an advisory lock, so the file on
// disk always holds either the old or the new contents. Before every call the
// store checks whether another process replaced the file and, if so, reads it
// again. A hive file that cannot be read or parsed is renamed aside (to
// "<file>.damaged-<time>"), reported through the problem handler, and the hive
// starts empty; it is never overwritten.
//
// Calls mirror the Win32 registry functions: results are the Win32 error
// numbers (ERROR_SUCCESS on success), never exceptions. Thread-safe: one lock
// guards the whole store of the process.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Export.h"

namespace zylar::platform {

// Key handles. 0 is no key; the two hive roots are predefined and never closed.
using RegKey = std::uintptr_t;
inline constexpr RegKey kNoKey = 0;
inline constexpr RegKey HKEY_CURRENT_USER = 0x80000001u;
inline constexpr RegKey HKEY_LOCAL_MACHINE = 0x80000002u;

// Value types (the Win32 numbers).
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;

// Results (the Win32 numbers).
inline constexpr long ERROR_SUCCESS = 0;
inline constexpr long ERROR_FILE_NOT_FOUND = 2;   // no such key or value
inline constexpr long ERROR_ACCESS_DENIED = 5;    // e.g. deleting a key that has sub-keys
inline constexpr long ERROR_INVALID_HANDLE = 6;   // not an open key
inline constexpr long ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr long ERROR_WRITE_FAULT = 29;     // the hive file could not be written
inline constexpr long ERROR_INVALID_PARAMETER = 87;
inline constexpr long ERROR_DISK_FULL = 112;
inline constexpr long ERROR_INVALID_NAME = 123;   // a key name that is empty or holds a control character
inline constexpr long ERROR_MORE_DATA = 234;      // the buffer is too small; *size holds the need
inline constexpr long ERROR_NO_MORE_ITEMS = 259;  // enumeration passed the last entry
inline constexpr long ERROR_BADDB = 1009;         // the hive is damaged and was not set aside
inline constexpr long ERROR_KEY_DELETED = 1018;   // the open key was deleted meanwhile

// Largest value the store accepts (bytes).
inline constexpr std::uint32_t kRegMaxValueSize = 16u * 1024u * 1024u;

// Creates the key subKey (a path of names separated by '\') below parent, with
// every missing key on the way, or opens it when it exists. *created (when
// given) tells which. *result receives a new handle to close with RegCloseKey.
ZYLAR_PLATFORM_API long RegCreateKey(RegKey parent, std::string_view subKey, RegKey* result,
                                     bool* created = nullptr);

// Opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist. An empty
// subKey opens parent itself again.
ZYLAR_PLATFORM_API long RegOpenKey(RegKey parent, std::string_view subKey, RegKey* result);

// Closes a handle. Closing a hive root does nothing and succeeds.
ZYLAR_PLATFORM_API long RegCloseKey(RegKey key);

// Deletes the key subKey (not empty) below parent together with its values.
// ERROR_ACCESS_DENIED when it still has sub-keys (as Win32 does).
ZYLAR_PLATFORM_API long RegDeleteKey(RegKey parent, std::string_view subKey);

// Deletes the key subKey below parent with everything under it. An empty subKey
// deletes every value and sub-key of parent but keeps parent itself.
ZYLAR_PLATFORM_API long RegDeleteTree(RegKey parent, std::string_view subKey);

// The name of the sub-key at index (sub-keys in case-insensitive order of their
// names); ERROR_NO_MORE_ITEMS past the end.
ZYLAR_PLATFORM_API long RegEnumKey(RegKey key, std::uint32_t index, std::string* name);

// The value at index (values in the order they were first set): its name, type
// and size, each output optional; ERROR_NO_MORE_ITEMS past the end.
ZYLAR_PLATFORM_API long RegEnumValue(RegKey key, std::uint32_t index, std::string* name,
                                     std::uint32_t* type, std::uint32_t* size);

// Reads a value as RegQueryValueEx does. type (optional) receives its type.
// size (required when data is given) holds the buffer size in bytes on entry
// and the value's size on return. With data null only type and size are given.
// A buffer too small gives ERROR_MORE_DATA with *size set and nothing copied.
// REG_SZ values are stored and returned exactly as set: a text set with its
// terminator counts it in its size.
ZYLAR_PLATFORM_API long RegQueryValue(RegKey key, std::string_view name, std::uint32_t* type,
                                      void* data, std::uint32_t* size);

// Sets a value (creating or replacing it) to size bytes of data.
ZYLAR_PLATFORM_API long RegSetValue(RegKey key, std::string_view name, std::uint32_t type,
                                    const void* data, std::uint32_t size);

// Deletes a value; ERROR_FILE_NOT_FOUND when there is none.
ZYLAR_PLATFORM_API long RegDeleteValue(RegKey key, std::string_view name);

// Conveniences over RegSetValue / RegQueryValue.
// RegSetString stores REG_SZ with the terminator counted.
ZYLAR_PLATFORM_API long RegSetString(RegKey key, std::string_view name, std::string_view text);
ZYLAR_PLATFORM_API long RegSetDword(RegKey key, std::string_view name, std::uint32_t value);

// Groups changes: while a batch exists, changes are kept in memory under the
// hive's lock (other processes wait) and written once when the last batch of
// the process ends. Commit() writes now and gives the result of that write; a
// failed write drops the batch's changes from memory as well. Use it where many
// values change together (saving a whole settings table).
class ZYLAR_PLATFORM_API RegistryBatch {
 public:
  RegistryBatch();
  ~RegistryBatch();
  RegistryBatch(const RegistryBatch&) = delete;
  RegistryBatch& operator=(const RegistryBatch&) = delete;
  long Commit();

 private:
  bool m_open = true;
};

// Imports a REGEDIT4 text (the form of the hive files) into HKEY_CURRENT_USER,
// all or nothing: every key it names must be allowedKey (a path such as
// "Software\\Halvane\\Zylar QX Parvo\\Settings") or lie below it, and the
// whole text must parse; otherwise nothing is written, ERROR_ACCESS_DENIED
// (a key outside) or ERROR_INVALID_PARAMETER (malformed text, a NUL
// character) is returned and *why (when given) says which. Deletions
// ("[-key]", "name"=-) are malformed here. No outside program runs.
ZYLAR_PLATFORM_API long RegImportText(std::string_view text, std::string_view allowedKey, std::string* why = nullptr);

// The folder of the hive files as the store uses it now.
ZYLAR_PLATFORM_API std::string RegistryFolder();

// Points the store at folder (empty: back to the environment's choice),
// closes every handle and forgets what it had read.
ZYLAR_PLATFORM_API void RegUseFolder(const std::string& folder);

// Receives a sentence for every damaged or unreadable hive file and every
// failed save. The default writes it to stderr. Pass an empty function to
// restore the default.
ZYLAR_PLATFORM_API void SetRegistryProblemHandler(std::function<void(const std::string&)> handler);

// Test seams. An injected failure makes the next `count` calls of that kind
// (every call when count < 0) fail with `error` and change nothing:
// Open: RegOpenKey; Create: RegCreateKey; Write: every call that would write
// the hive file (values, key creation and deletion, batch commits).
enum class RegFailure { Open, Create, Write };
ZYLAR_PLATFORM_API void RegInjectFailure(RegFailure what, long error, int count = -1);
ZYLAR_PLATFORM_API void RegClearInjectedFailures();

// Called at each step of a hive save with the step number: 0 temporary file
// made, 1 half the text written, 2 all written, 3 flushed, 4 renamed over the
// hive file, 5 folder flushed. Tests end the process there to show that a save
// cut short leaves the old file or the new one. Null removes the hook.
ZYLAR_PLATFORM_API void RegSetSaveStepHook(void (*hook)(int step));

}  // namespace zylar::platform
