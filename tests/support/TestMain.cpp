// main() of every GoogleTest program: the tests run in the program's own
// scratch folder (see Scratch.h), "<program>-<pid>", removed when they pass.
// GUI tests run offscreen unless the caller chose a platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

#include "Scratch.h"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // A death test's child started anew runs in its parent's folder.
  bool deathTestChild = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) deathTestChild = true;
  }
  ::testing::InitGoogleTest(&argc, argv);
  std::optional<zylar::testsupport::Scratch> scratch;
  if (!deathTestChild) {
    const char* slash = std::strrchr(argv[0], '/');
    scratch.emplace(std::string(slash ? slash + 1 : argv[0]) + "-" + std::to_string(::getpid()));
    if (!scratch->Ok()) {
      std::fprintf(stderr, "%s\n", scratch->Error().c_str());
      return 1;
    }
  }
  const int rc = RUN_ALL_TESTS();
  if (scratch) scratch->Finish(rc == 0);
  return rc;
}
