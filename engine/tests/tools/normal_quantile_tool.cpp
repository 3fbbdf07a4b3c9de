// Prints "p quantile" lines for every probability given on the command line,
// for the comparison with an outside implementation of the normal quantile.
#include <cstdio>
#include <cstdlib>

#include "engine/Histogram.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const double p = std::strtod(argv[i], &end);
    if (end == argv[i] || *end != '\0') {
      std::fprintf(stderr, "not a number: %s\n", argv[i]);
      return 2;
    }
    std::printf("%.17g %.9g\n", p, static_cast<double>(IPR_NormalQuantile(p)));
  }
  return 0;
}
