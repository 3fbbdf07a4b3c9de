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
// camera the 16-bit frame is cached for the first render, unless the
// library's frame (frameWidth x frameHeight, when given: a subframe smaller
// than the image it fills) has another size than the image: its 16-bit
// buffer holds no more values than that frame, and the cache is emptied.
// IPR_E_ARGUMENT: GetCCDImage not bound, planeKind outside 0..4, width or
// height below 1, or (main camera, kinds 0..3) no 16-bit frame to be had;
// IPR_E_HANDLE: unknown handle or an image of the wrong type for planeKind;
// IPR_E_MEMORY: no memory for new planes. On every failure the image is
// unchanged.
ImageStatus IPR_ImageFromCamera(int camera, ImageHandle h, int width, int height, int planeKind, int frameWidth = 0,
                                int frameHeight = 0);

// Texts the caller gives for the exposure keywords; empty texts are not
// written. The camera image arrival passes five empty texts and the
// program's version text.
struct CameraKeywordTexts {
  std::string object;           // OBJECT
  std::string objectRa;         // OBJCTRA
  std::string objectDec;        // OBJCTDEC
  std::string siteLongitude;    // SITELONG (fresh frames)
  std::string siteLatitude;     // SITELAT (fresh frames)
  const char* software = nullptr;  // SWCREATE (fresh frames), may be null
};

// Public entry point. Writes the keywords that describe the exposure d into
// h's header and chooses h's screen-stretch preset. A frame of plane kind 0,
// 1 or 4 is fresh: its old header is replaced by a new one with the user's
// default keywords; the green and blue frames of a tricolour set (kinds 2,
// 3) add to the keywords of their red frame (EXPTIME and DARKTIME summed,
// FILTER names joined with "+"). DATE-OBS (and TIME-OBS when the default
// keywords hold it) from d->startTime in UTC, with hundredths when
// d->startMilliseconds >= 0. h's exposure and pixel size fields follow d.
// previous: the image that showed the same camera role's earlier frame (its
// preset, and for Manual its levels, carry over), h itself (preset kept), or
// a value naming no image (Moon for the solar-system camera, else Medium).
// optics (may be null): focal length, aperture diameter, central obstruction
// in percent of the diameter. texts may be null (all empty).
// IPR_E_HANDLE for an unknown h, IPR_E_ARGUMENT without d, IPR_E_MEMORY
// when no header can be made, otherwise IPR_OK.
ImageStatus IPR_SetExposureKeywords(ImageHandle h, ImageHandle previous, const ImageDescriptor* d,
                                    const CameraKeywordTexts* texts, const float optics[3]);

// The UTC date "YYYY-MM-DD" and time "HH:MM:SS" (with ".hh" hundredths when
// milliseconds >= 0) of seconds since 1970; 64-bit throughout, so dates
// after 2038 come out right.
void IPR_CameraDateTime(std::int64_t seconds, int milliseconds, std::string* date,
                        std::string* time);
