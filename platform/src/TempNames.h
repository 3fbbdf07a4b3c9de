#pragma once

// The part of a temporary file's name that makes it unique, shared by the
// temporary files and the safe saves of this library.

#include <string>

namespace zylar::platform::detail {

// Six characters from the system's random source (or from the test seam of
// SetTempNameSourceForTests when one is installed).
std::string UniqueNamePart();

}  // namespace zylar::platform::detail
