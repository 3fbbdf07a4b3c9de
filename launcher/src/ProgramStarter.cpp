/*
 * Finds a program in a folder and starts it as a separate process. CurrentStarter picks the
 * injected starter or one shared SpawnStarter, whose Start spawns the child and leaves a thread to
 * collect it. ProgramIn only builds a path, while FirstMatch reads the folder.
 */
#include "launcher/ProgramStarter.h"

#include <dirent.h>
#include <fnmatch.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

extern char** environ;

namespace zylar::launcher {

bool SpawnStarter::Start(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  // The pointers borrow the strings of path and args, which outlive the spawn call; the casts only
  // satisfy its signature.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int r = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (r != 0) return false;
  // Reaped when it ends, so no installer lingers as a zombie of the launcher.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

namespace {
std::atomic<ProgramStarter*> g_starter{nullptr};
}

ProgramStarter& CurrentStarter() {
  if (ProgramStarter* injected = g_starter.load()) return *injected;
  static SpawnStarter spawn;
  return spawn;
}

void SetStarter(ProgramStarter* starter) { g_starter.store(starter); }

std::string ProgramIn(const std::string& folder, const std::string& relative) {
  // "/disc" with "a\b.exe" gives "/disc/a/b.exe"; nothing checks that the file exists.
  std::string path = relative;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return folder + "/" + path;
}

std::string FirstMatch(const std::string& folder, const std::string& pattern) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::string();
  std::string found;
  while (const dirent* entry = ::readdir(dir)) {
    // With FNM_PERIOD a leading dot must be matched literally, so "*.exe" passes over
    // ".setup.exe".
    if (::fnmatch(pattern.c_str(), entry->d_name, FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
    const std::string path = folder + "/" + entry->d_name;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts and a dangling one is
    // skipped.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found = path;
    break;
  }
  ::closedir(dir);
  return found;
}

}  // namespace zylar::launcher
