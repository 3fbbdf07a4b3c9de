#pragma once

// Starting the disc's installers: where a button's program lies, and the
// start itself behind an injectable starter.

#include <string>
#include <vector>

namespace zylar::launcher {

// Starts programs without waiting for them. Failures are the caller's to
// ignore; nothing here shows a message.
class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  // Starts `path` with `args` (after the program's name) and the launcher's
  // environment; false when it could not be started.
  virtual bool Start(const std::string& path, const std::vector<std::string>& args) = 0;
};

// The real starter: posix_spawn in a session of its own (so closing the
// launcher leaves the installer running), not waited for; a thread of the
// launcher reaps the child when it ends.
class SpawnStarter final : public ProgramStarter {
 public:
  bool Start(const std::string& path, const std::vector<std::string>& args) override;
};

// The starter the dialog uses: the injected one, else a SpawnStarter.
ProgramStarter& CurrentStarter();
// Injects a starter (not owned). Null restores the real one.
void SetStarter(ProgramStarter* starter);

// `relative` (with '\' as the disc's separator) inside `folder`.
std::string ProgramIn(const std::string& folder, const std::string& relative);

// The first regular file in `folder` whose name matches `pattern` ('*' any
// run of characters, letters without regard to case, as the disc's file
// system matched them), in the order the folder's listing gives; empty when
// none matches. Folders and other non-files are passed over.
std::string FirstMatch(const std::string& folder, const std::string& pattern);

}  // namespace zylar::launcher
