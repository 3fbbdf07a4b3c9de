#pragma once

// The exports of QuillDLL.so, the USB library of the first deep-space
// camera, and the types its users bind them by. Every call takes the
// process's shared device handle for its own length (QuillDevice.h); frame
// reads, getData, sendRegister and IsUSB20 share static buffers and must not
// overlap one another. sendEP1_1BYTE is the one call meant to run while a
// frame read is in progress (the abort).

#include <cstdint>

#define QUILL_EXPORT extern "C" __attribute__((visibility("default")))

// Size of the frame buffer: the largest frame (596 chunks of 4096 bytes).
inline constexpr int kQuillFrameBufferBytes = 2441216;

// True when the camera could be opened (it is released again at once).
QUILL_EXPORT bool openUSB();
// True when request 0xC2 succeeded and byte 9 of its answer is 0 (USB 2.0).
QUILL_EXPORT bool IsUSB20();
// Packs the fourteen arguments into the camera's ten-byte register block and
// sends it with request 0xB5: 0 sent, 1 device not openable, 2 the request
// failed.
QUILL_EXPORT std::uint8_t sendRegister(std::int32_t a1, std::int32_t a2, std::int32_t a3, std::int32_t a4,
                                       std::int32_t a5, std::int32_t a6, std::int32_t a7, std::int32_t a8,
                                       std::int32_t a9, std::int32_t a10, std::int32_t a11, std::int32_t a12,
                                       std::int32_t a13, std::int32_t a14);
// The abort: writes the register block's first byte to pipe 0 (EP1 OUT) and
// cancels the frame read in progress.
QUILL_EXPORT void sendEP1_1BYTE();
// Frame reads (requests 0xB3, 0xB2, 0xB4): block until the last chunk has
// arrived. True when the starting request succeeded and every chunk arrived
// whole; a frame that missed a chunk (time-out, stall, abort) gives false and
// its later chunks are not read. A failed starting request keeps the previous
// frame.
QUILL_EXPORT bool readUSB2();
QUILL_EXPORT bool readUSB2_OverSample();
QUILL_EXPORT bool readUSB11();
// Copies the last frame read (its planned length, at most the frame buffer)
// to destination, which must hold that many bytes; returns the count, 0
// before any frame read.
QUILL_EXPORT int getData(std::uint8_t* destination);

using QuillOpenUsbFn = bool (*)();
using QuillIsUsb20Fn = bool (*)();
using QuillSendRegisterFn = std::uint8_t (*)(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                             std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                             std::int32_t, std::int32_t, std::int32_t, std::int32_t);
using QuillSendEp1Fn = void (*)();
using QuillReadFn = bool (*)();
using QuillGetDataFn = int (*)(std::uint8_t*);
