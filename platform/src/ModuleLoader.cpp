/*
 * Loads shared libraries by plain name from a given folder, looks up their functions, and finds
 * the paths of the program and of loaded code. Load and FindLoaded both turn the name into a file
 * name with ModuleFileName and report failure through the module's error text, not by throwing it.
 * A Module owns one dlopen reference, which Unload or the destructor gives back, so function
 * pointers taken from Symbol must not outlive it unless Leak was called.
 */
#include "platform/ModuleLoader.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace zylar::platform {

namespace {

// Only s is folded to lower case, so tail must be given in lower case.
bool EndsWithNoCase(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char a = s[s.size() - tail.size() + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != tail[i]) return false;
  }
  return true;
}

std::string DirName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// Maps a library name to its file here: "Foo.DLL" and "Foo" both give "Foo.so", with the case of
// the stem kept. Names with a separator, a null character or no stem give an empty text, so a name
// cannot lead out of the folder it is joined to.
std::string ModuleFileName(std::string_view moduleName) {
  if (moduleName.empty() || moduleName == "." || moduleName == ".." ||
      moduleName.find_first_of("/\\") != std::string_view::npos ||
      moduleName.find('\0') != std::string_view::npos) {
    return std::string();
  }
  std::string name(moduleName);
  if (EndsWithNoCase(name, ".dll")) {
    name.resize(name.size() - 4);
    if (name.empty()) return std::string();
  }
  return name + ".so";
}

Module::~Module() { Unload(); }

// The source's handle becomes null, so its destructor does not close the library a second time.
Module::Module(Module&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)),
      m_path(std::move(other.m_path)),
      m_error(std::move(other.m_error)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    Unload();
    m_handle = std::exchange(other.m_handle, nullptr);
    m_path = std::move(other.m_path);
    m_error = std::move(other.m_error);
  }
  return *this;
}

Module Module::Load(const std::string& folder, std::string_view moduleName) {
  Module m;
  const std::string file = ModuleFileName(moduleName);
  if (file.empty()) {
    m.m_error = "The library name \"" + std::string(moduleName) + "\" is not a plain file name.";
    return m;
  }
  if (folder.empty() || folder[0] != '/') {
    m.m_error = "The library " + file + " cannot be loaded: its folder \"" + folder + "\" is not an absolute path.";
    return m;
  }
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The root folder is replaced by an empty text so that the path starts with one slash, not two.
  m.m_path = (dir == "/" ? std::string() : dir) + "/" + file;
  struct stat st{};
  // Checked ahead of dlopen to tell a missing file from one that is there but cannot be loaded.
  if (::stat(m.m_path.c_str(), &st) != 0) {
    m.m_error = "The library " + file + " was not found in " + dir + ".";
    return m;
  }
  // A path with a '/' makes dlopen take exactly this file, never a search.
  dlerror();
  // RTLD_NOW makes unresolved functions fail here and not at their first call; RTLD_LOCAL keeps
  // the library's symbols from serving libraries loaded later.
  m.m_handle = ::dlopen(m.m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m.m_handle) {
    const char* why = dlerror();
    m.m_error = "The library " + m.m_path + " could not be loaded: " + (why ? why : "unknown reason") + ".";
  }
  return m;
}

Module Module::FindLoaded(std::string_view moduleName) {
  Module m;
  const std::string file = ModuleFileName(moduleName);
  if (file.empty()) {
    m.m_error = "The library name \"" + std::string(moduleName) + "\" is not a plain file name.";
    return m;
  }
  struct Search {
    const std::string* file;
    std::string path;
  } search{&file, std::string()};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        // The program itself has an empty name; only libraries loaded by path count.
        if (info->dlpi_name == nullptr || info->dlpi_name[0] != '/') return 0;
        const std::string_view name(info->dlpi_name);
        const std::size_t slash = name.rfind('/');
        // The file name must match exactly, case included, whatever folder it was loaded from; the
        // first match ends the walk.
        if (name.substr(slash + 1) != *s->file) return 0;
        s->path.assign(name);
        return 1;
      },
      &search);
  if (!search.path.empty()) {
    // RTLD_NOLOAD takes a reference to the library already there, or fails
    // when it went away meanwhile; it never maps a file.
    dlerror();
    m.m_handle = ::dlopen(search.path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (m.m_handle) m.m_path = search.path;
  }
  if (!m.m_handle) m.m_error = "The library " + file + " is not loaded.";
  return m;
}

void* Module::Symbol(const char* name, std::string* error) const {
  if (!m_handle) {
    if (error) *error = "No library is loaded to look up " + std::string(name) + " in.";
    return nullptr;
  }
  dlerror();
  void* p = ::dlsym(m_handle, name);
  if (!p) {
    // For a path without a slash, npos + 1 is 0 and the whole path is shown.
    std::size_t slash = m_path.rfind('/');
    if (error) *error = "The library " + m_path.substr(slash + 1) + " has no function " + name + ".";
    return nullptr;
  }
  if (error) error->clear();
  return p;
}

void Module::Unload() {
  if (m_handle) ::dlclose(std::exchange(m_handle, nullptr));
}

// Drops the handle without closing it, so the library stays mapped and pointers into it remain
// valid.
void Module::Leak() { m_handle = nullptr; }

std::string ProgramPath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    // readlink cuts a long path without an error and adds no terminator. A completely filled
    // buffer may therefore hold a cut path, and the read is repeated with twice the room.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string ProgramFolder() {
  const std::string path = ProgramPath();
  return path.empty() ? path : DirName(path);
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || !info.dli_fname) return std::string();
  std::string path = info.dli_fname;
  if (path.empty() || path[0] != '/') {
    // A name that is not absolute is resolved against the current folder at the time of this call.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::string();
    path = real;
    std::free(real);
  }
  return path;
}

std::string ModuleFolderOf(const void* address) {
  const std::string path = ModulePathOf(address);
  return path.empty() ? path : DirName(path);
}

}  // namespace zylar::platform
