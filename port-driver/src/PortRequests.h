#pragma once

// One control request of the port device, from its checks to its result.
//
// The request's input and output share one buffer as the device's callers
// expect: the input is copied in, the routine overwrites it with its output,
// and the first `information` bytes go back to the caller's output (none when
// the request is refused). Every length, count and port rule is checked
// before any port is touched.

#include <cstdint>

#include "platform/ParallelPort.h"

namespace zylar::portio {

struct RequestResult {
  std::uint32_t status;
  std::uint32_t information;
};

// input may be null only when inputSize is 0, output only when outputSize is 0.
RequestResult RunRequest(zylar::platform::ParallelPortAccess& access, std::uint32_t code, const void* input,
                         std::uint32_t inputSize, void* output, std::uint32_t outputSize);

}  // namespace zylar::portio
