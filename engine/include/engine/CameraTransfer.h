#pragma once

// Camera frame transfer: fills an engine image from the camera control
// library's current frame and writes the FITS keywords that describe the
// exposure. The library is reached through three function pointers that its
// binding sets when the library loads and clears when it unloads; the engine
// only reads them.

#include "engine/ImageStore.h"
#include "zylar/ImageDescriptor.h"

#include <cstdint>
#include <string>

namespace zylar::engine {

// Copies the camera's current frame into destination as one float per
// unsigned 16-bit value, rows destinationWidth floats apart. cameraAndPlane:
// bits 0..3 the camera (0 main, 1 guider), bits 4..5 the plane (0 mono, 1 red,
// 2 green, 3 blue). The library writes at most height rows of at most
// destinationWidth values; a camera frame that does not fit, or a camera that
// does not exist, writes nothing.
using GetCCDImageProc = void (*)(int cameraAndPlane, float* destination, int destinationWidth,
                                 int height);
// The main camera's 16-bit frame (the frame's width x height values, first row
// first; owned by the camera plug-in, valid until its next exposure), or null.
using GetCCDBufferProc = unsigned short* (*)();
// The main camera plug-in's colour conversion of width x height planes (from
// raw when raw is not null); false without a main camera.
using DoColorSynthesisProc = bool (*)(int width, int height, float* raw, float* red, float* green,
                                      float* blue);

// Null until the camera library binding sets them.
extern GetCCDImageProc GetCCDImage;
extern GetCCDBufferProc GetCCDBuffer;
extern DoColorSynthesisProc DoColorSynthesis;

}  // namespace zylar::engine

// Public entry point. Fills h with a width x height frame of camera 0 (main)
// or any other value (guider, taken as 1). planeKind (zylar::kPlane...):
// 0 a mono frame into a mono image; 1, 2, 3 the red, green and blue frame of a
// tricolour set into one colour image (colour becomes 3, 2, 1 as the set
// fills; red clears green and blue when they hold an earlier set); 4 a colour
// camera's three planes. A frame of another size gives the image new planes of
// the frame size (allocated before the old ones are freed). For the main
// camera the 16-bit frame is cached for the first render.
// IPR_E_ARGUMENT: GetCCDImage not bound, planeKind outside 0..4, width or
// height below 1, or (main camera, kinds 0..3) no 16-bit frame to be had;
// IPR_E_HANDLE: unknown handle or an image of the wrong type for planeKind;
// IPR_E_MEMORY: no memory for new planes. On every failure the image is
// unchanged.
ImageStatus IPR_ImageFromCamera(int camera, ImageHandle h, int width, int height, int planeKind);
