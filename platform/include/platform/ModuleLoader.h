#pragma once

// Loading libraries by their Windows module names. A module "X.dll" is the
// file "X.so" (a name without extension gets ".so" as well), loaded from one
// given folder only, never through the search path or the current directory.
// Failures come back as a sentence for the user or the log, never as exceptions.

#include <string>
#include <string_view>

#include "platform/Export.h"

namespace zylar::platform {

// "CCD.dll" -> "CCD.so", "CCDPlugKavro" -> "CCDPlugKavro.so", "x.DLL" -> "x.so".
// Empty for a name that holds '/' or '\\' or is empty, "." or "..".
ZYLAR_PLATFORM_API std::string ModuleFileName(std::string_view moduleName);

// A loaded library. Movable, not copyable; the destructor unloads it.
class ZYLAR_PLATFORM_API Module {
 public:
  Module() = default;
  ~Module();
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Loads moduleName from folder (an absolute path). On failure the result is
  // not loaded() and error() says why, e.g.
  // "The library CCD.so was not found in /opt/zylar/bin."
  static Module Load(const std::string& folder, std::string_view moduleName);

  // The library of that module name that this process has already loaded,
  // matched by file name ("CCD.dll" finds any loaded ".../CCD.so"); never
  // loads anything. The result holds a reference of its own, so the library
  // stays loaded while it exists; not loaded() with error() set when no such
  // library is loaded.
  static Module FindLoaded(std::string_view moduleName);

  bool loaded() const { return m_handle != nullptr; }
  const std::string& error() const { return m_error; }
  const std::string& path() const { return m_path; }

  // The address of an exported function or object, or null with *error (when
  // given) set to "The library CCD.so has no function InitCCDControl."
  void* Symbol(const char* name, std::string* error = nullptr) const;

  template <typename F>
  F Function(const char* name, std::string* error = nullptr) const {
    return reinterpret_cast<F>(Symbol(name, error));
  }

  // Unloads now. Safe to call twice.
  void Unload();

  // Forgets the library without unloading it (for libraries that stay loaded
  // until the process ends).
  void Leak();

 private:
  void* m_handle = nullptr;
  std::string m_path;
  std::string m_error;
};

// The full path of the running program's file (from /proc/self/exe), or empty.
ZYLAR_PLATFORM_API std::string ProgramPath();
// The folder of the running program, without a trailing '/'.
ZYLAR_PLATFORM_API std::string ProgramFolder();
// The folder of the library or program that holds `address` (dladdr), or empty.
ZYLAR_PLATFORM_API std::string ModuleFolderOf(const void* address);
// The full path of that library or program itself, or empty.
ZYLAR_PLATFORM_API std::string ModulePathOf(const void* address);

}  // namespace zylar::platform
