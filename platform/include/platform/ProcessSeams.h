#pragma once

// Named pointers shared by every module of the process, for test seams that
// must reach into a library the program loads at run time. Such a library
// carries its own copy of the static code it is built from, so a seam kept in
// that code would be one object in the test and another in the library; kept
// here, both find the same. Values are not owned. User-interface thread only.

#include <string_view>

#include "platform/Export.h"

namespace zylar::platform {

// Sets (null: clears) the seam of that name.
ZYLAR_PLATFORM_API void SetProcessSeam(std::string_view name, void* value);
// The value set under that name, or null.
ZYLAR_PLATFORM_API void* ProcessSeam(std::string_view name);

}  // namespace zylar::platform
