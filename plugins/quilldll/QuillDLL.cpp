#include "QuillDLL.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "QuillDevice.h"

namespace {

constexpr std::uint8_t kRequestUsbSpeed = 0xC2;
constexpr std::uint8_t kRequestRegisters = 0xB5;
constexpr std::uint8_t kRequestReadUsb2 = 0xB3;
constexpr std::uint8_t kRequestReadOverSample = 0xB2;
constexpr std::uint8_t kRequestReadUsb11 = 0xB4;
constexpr int kAbortPipe = 0;
constexpr int kFramePipe = 1;
// The camera sends the frame once it has timed the exposure: the first chunk
// may take the exposure and this much more; each later one this much.
constexpr unsigned kChunkTimeoutMs = 10000;

// Static state: the frame buffer, the planned length of the last frame read
// and the register block, shared by all calls (see QuillDLL.h).
std::array<std::uint8_t, kQuillFrameBufferBytes> g_frame{};
int g_lastReadLength = 0;
std::array<std::uint8_t, 10> g_registers{};

bool Set(std::int32_t argument) { return (argument & 0xFF) != 0; }

// The exposure the camera times, in milliseconds, from the register block
// last packed: its 24-bit value, doubled with the half flag.
unsigned RegisteredExposureMs() {
  unsigned ms = (static_cast<unsigned>(g_registers[1]) << 16) | (static_cast<unsigned>(g_registers[2]) << 8) |
                g_registers[3];
  if (g_registers[6] != 0) ms *= 2;
  return ms;
}

bool BulkReadAfterRequest(std::uint8_t request, int chunkSize, int chunkCount) {
  quill::DeviceLease device;
  if (!device.Ok()) return false;
  std::array<std::uint8_t, 10> start{};
  start.fill(0xAC);
  start[0] = 0x55;
  // Taken before the camera is told to start, so that an abort at any
  // moment from here on ends this frame.
  const unsigned cancels = quill::FrameCancelCount();
  if (!device.VendorRequest(false, request, start.data(), static_cast<std::uint16_t>(start.size()))) return false;
  g_lastReadLength = chunkSize * chunkCount;
  std::size_t position = 0;
  for (int chunk = 0; chunk < chunkCount; ++chunk) {
    const std::size_t room = g_frame.size() - position;
    const std::size_t length = std::min(static_cast<std::size_t>(chunkSize), room);
    const unsigned timeout = chunk == 0 ? RegisteredExposureMs() + kChunkTimeoutMs : kChunkTimeoutMs;
    std::size_t got = 0;
    const int status = device.PipeTransfer(kFramePipe, g_frame.data() + position, length, timeout, &got, &cancels);
    position += got;
    // A chunk that did not arrive whole would shift every later one: the
    // frame is incomplete, and the device has nothing more to send in order.
    if (status != 0 || got != length) return false;
  }
  return true;
}

}  // namespace

QUILL_EXPORT bool openUSB() {
  quill::DeviceLease device;
  return device.Ok();
}

QUILL_EXPORT bool IsUSB20() {
  quill::DeviceLease device;
  if (!device.Ok()) return false;
  if (!device.VendorRequest(true, kRequestUsbSpeed, g_registers.data(), static_cast<std::uint16_t>(g_registers.size()))) {
    return false;
  }
  return g_registers[9] == 0;
}

QUILL_EXPORT std::uint8_t sendRegister(std::int32_t a1, std::int32_t a2, std::int32_t a3, std::int32_t a4,
                                       std::int32_t a5, std::int32_t a6, std::int32_t, std::int32_t a8,
                                       std::int32_t a9, std::int32_t, std::int32_t, std::int32_t a12,
                                       std::int32_t a13, std::int32_t a14) {
  quill::DeviceLease device;
  if (!device.Ok()) return 1;
  g_registers[0] = static_cast<std::uint8_t>(a3 & 0xFF);
  g_registers[1] = static_cast<std::uint8_t>((a1 >> 16) & 0xFF);
  g_registers[2] = static_cast<std::uint8_t>((a1 >> 8) & 0xFF);
  g_registers[3] = static_cast<std::uint8_t>(a1 & 0xFF);
  g_registers[4] = static_cast<std::uint8_t>((Set(a5) ? 0x80 : 0) + (Set(a6) ? 0x40 : 0) + (Set(a14) ? 0x08 : 0) +
                                             (Set(a8) ? 0x04 : 0) + (Set(a9) ? 0x02 : 0));
  g_registers[5] = static_cast<std::uint8_t>((Set(a12) ? 0x40 : 0) + (Set(a13) ? 0x02 : 0));
  g_registers[6] = static_cast<std::uint8_t>(a2 & 0xFF);
  g_registers[7] = static_cast<std::uint8_t>(a4 & 0xFF);
  g_registers[8] = 0xAC;
  g_registers[9] = 0xAC;
  if (!device.VendorRequest(false, kRequestRegisters, g_registers.data(), static_cast<std::uint16_t>(g_registers.size()))) {
    return 2;
  }
  return 0;
}

QUILL_EXPORT void sendEP1_1BYTE() {
  quill::DeviceLease device;
  if (!device.Ok()) return;
  std::uint8_t byte = g_registers[0];
  std::size_t sent = 0;
  device.PipeTransfer(kAbortPipe, &byte, 1, quill::kControlTimeoutMs, &sent);
  quill::CancelPipeReads();
}

QUILL_EXPORT bool readUSB2() { return BulkReadAfterRequest(kRequestReadUsb2, 10240, 93); }

QUILL_EXPORT bool readUSB2_OverSample() { return BulkReadAfterRequest(kRequestReadOverSample, 4096, 596); }

QUILL_EXPORT bool readUSB11() { return BulkReadAfterRequest(kRequestReadUsb11, 32000, 30); }

QUILL_EXPORT int getData(std::uint8_t* destination) {
  const int length = std::clamp(g_lastReadLength, 0, kQuillFrameBufferBytes);
  if (length > 0 && destination != nullptr) std::memcpy(destination, g_frame.data(), static_cast<std::size_t>(length));
  return destination != nullptr ? length : 0;
}
