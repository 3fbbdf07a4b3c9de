#pragma once

// Every image writer saves through the platform's safe save: a temporary
// file beside the target, renamed over it only when complete. This is the
// writers' common start, with the engine's codes.

#include <string>

#include "engine/ImageFiles.h"
#include "platform/SafeSave.h"

namespace zylar::files {

using zylar::platform::SafeSave;

// Begins the save of `path` into `out`, with its stdio stream made when
// `stream` is set. status::kOk; status::kReadOnly for an existing target that
// may not be written; otherwise `cannotCreate` (the format's code for a file
// that cannot be made).
inline int BeginSave(SafeSave& out, const std::string& path, int cannotCreate, bool stream) {
  switch (out.Begin(path)) {
    case zylar::platform::SaveStart::kReady:
      return !stream || out.Stream() ? status::kOk : cannotCreate;
    case zylar::platform::SaveStart::kReadOnly:
      return status::kReadOnly;
    default:
      return cannotCreate;
  }
}

}  // namespace zylar::files
