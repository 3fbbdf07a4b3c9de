#pragma once

// The exports of TRAQIF.so, the autoguider camera's USB library (the camera
// behind vendor 0x1856, product 0x0012; a 1280 × 1024 sensor of 8-bit
// samples), over the 0.1 USB interface of libusb0.so, which it loads from
// its own folder at the first device search and keeps loaded.
//
// All state is process-wide: one camera per process. A threaded exposure
// runs on its own thread; callers poll _TRAQ_isExposing and must not
// program, read buffers or start another exposure until it is 0.

#include <cstdint>

#define TRAQ_EXPORT extern "C" __attribute__((visibility("default")))

inline constexpr int kTraqBufferBytes = 2621440;
// The answer of a libusb call whose name libusb0.so does not have.
inline constexpr int kTraqUnbound = 991;

TRAQ_EXPORT int _TRAQ_openUSB();
TRAQ_EXPORT void _TRAQ_closeUSB();
TRAQ_EXPORT int _TRAQ_checkdevice();
TRAQ_EXPORT int _TRAQ_getVIDPID();
// 0 programmed, 1 failed or not open, 2 window outside the sensor, 99
// unchanged (nothing sent).
TRAQ_EXPORT int _TRAQ_ProgramCameraMONO(int x, int y, int width, int height, int gainR, int gainG1, int gainB,
                                        int gainG2);
TRAQ_EXPORT int _TRAQ_ProgramCamera(int x, int y, int width, int height, int gain);
TRAQ_EXPORT int _TRAQ_ProgramCameraRGB(int x, int y, int width, int height, int r, int g, int b);
TRAQ_EXPORT int _TRAQ_SetExposureTime(int milliseconds);
TRAQ_EXPORT int _TRAQ_SetNoiseReduction(int flag);
// destination: width × height bytes of the programmed window, or null for
// the internal buffer.
TRAQ_EXPORT void _TRAQ_Exposure(int milliseconds, std::uint8_t* destination);
TRAQ_EXPORT void _TRAQ_ThreadedExposure(int milliseconds, std::uint8_t* destination);
TRAQ_EXPORT void _TRAQ_CancelExposure();
TRAQ_EXPORT int _TRAQ_isExposing();
// Copies the last frame in the buffer mode; count is bounded by the buffer.
TRAQ_EXPORT void _TRAQ_GETBUFFER(void* destination, int count);
TRAQ_EXPORT void _TRAQ_SETBUFFERMODE(int mode);
TRAQ_EXPORT std::uint8_t* _TRAQ_getbufptr();
TRAQ_EXPORT std::uint16_t* _TRAQ_getbufptr16();
TRAQ_EXPORT void _TRAQ_bufferCopy(const std::uint8_t* source, std::uint8_t* destination, int count);
TRAQ_EXPORT void _TRAQ_debayerImage(const std::uint8_t* source, std::uint8_t* destination, int width, int height);
TRAQ_EXPORT void _TRAQ_debayerImageW(const std::uint16_t* source, std::uint8_t* destination, int width, int height);
TRAQ_EXPORT void _TRAQ_debayerBuffer(std::uint8_t* destination, int width, int height);
TRAQ_EXPORT int _TRAQ_GuideCommand(int directions, int duration);
TRAQ_EXPORT int _TRAQ_GuideCommandXY(int directions, int xDuration, int yDuration);
TRAQ_EXPORT int _TRAQ_CancelGuide(int x, int y);
TRAQ_EXPORT void _TRAQ_CameraReset();
TRAQ_EXPORT int _TRAQ_DEBUG(int value);
