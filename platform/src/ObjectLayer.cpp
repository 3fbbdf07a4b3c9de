#include "platform/ObjectLayer.h"

#include <optional>
#include <utility>

namespace zylar::platform {

namespace {
// One per thread, in this shared library so that every module of the process
// sees the same one.
thread_local std::optional<ErrorInfo> t_error;
}  // namespace

void SetErrorInfo(ErrorInfo info) { t_error = std::move(info); }

bool TakeErrorInfo(ErrorInfo* info) {
  if (!t_error) return false;
  if (info) *info = std::move(*t_error);
  t_error.reset();
  return true;
}

void ClearErrorInfo() { t_error.reset(); }

}  // namespace zylar::platform
