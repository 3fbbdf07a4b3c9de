// zylar_scratch_run NAME PROGRAM [ARGUMENT...]
//
// Runs PROGRAM (an outside peer, the program itself) in the scratch folder
// NAME below the test root (see Scratch.h) and exits as PROGRAM did. The
// folder is removed when PROGRAM exits with 0.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Scratch.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zylar_scratch_run NAME PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  zylar::testsupport::Scratch scratch(argv[1]);
  if (!scratch.Ok()) {
    std::fprintf(stderr, "%s\n", scratch.Error().c_str());
    return 1;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  if (pid == 0) {
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "cannot start %s: %s\n", argv[2], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "lost %s: %s\n", argv[2], std::strerror(errno));
      return 1;
    }
  }
  int rc = 1;
  if (WIFEXITED(status)) {
    rc = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "%s ended by signal %d (%s)\n", argv[2], WTERMSIG(status), strsignal(WTERMSIG(status)));
    rc = 128 + WTERMSIG(status);
  }
  scratch.Finish(rc == 0);
  return rc;
}
