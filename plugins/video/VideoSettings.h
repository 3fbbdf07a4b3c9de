#pragma once

// The video plug-in's stored settings, read and written without any window:
// the capture format forced on the device, the AVI output path, and the
// long-exposure line assignments, timings and pixel size of the camera set-up.
// The settings windows build on these; every value lives in the plug-in's
// profile section (PlugInHelpers.h), read with its range and default.
// Host's user-interface thread only.

#include <cstdint>
#include <string>

#include "CaptureGraph.h"

namespace zylar::video {

// The three capture-format settings (DefaultWidth 16-4096, default 640;
// DefaultHeight 16-4096, default 480; DefaultFrameTime 0-10000000 in 100 ns,
// default 0).
struct CaptureFormatSettings {
  int width = 640;
  int height = 480;
  int frameTime = 0;
};
CaptureFormatSettings LoadCaptureFormatSettings();
// Stores a format chosen on the device's capture settings, so that the next
// pipeline uses it.
void StoreCaptureFormatSettings(const CaptureFormatSettings& settings);

// The format asked of the device at every pipeline build: the stored width,
// height and, when not 0, frame time (each only when not 0). A device that
// refuses it runs in its own (CaptureGraph::Build).
CaptureFormat ApplyCaptureFormat(const CaptureFormatSettings& settings);

// True when the process is the main program (its file, as /proc/self/exe
// names it, is "Zylar_PV").
bool HostIsMainProgram();

// The AVI output path: AVIPath "/" AVIFile, or AVIFile alone when AVIPath is
// empty. An empty AVIFile is "capture.avi" unless the host is the main
// program (where the user must choose a file first).
std::string LoadAviSettings();
// Stores a chosen output file: the part before its last '/' as AVIPath, the
// rest as AVIFile. Returns the full path.
std::string StoreAviOutputPath(const std::string& path);

inline constexpr char kDefaultAviFile[] = "capture.avi";
// The library's module file as its version text names it.
inline constexpr char kKinevoModuleFile[] = "CCDPlugKinevo.DLL";

// The camera set-up values (HighBits, IntegControl, AmpControl 0-255,
// defaults 8, 3, 4; AmpWarmup, ReadoutDelay 1-100 ms, defaults 10; PixW,
// PixH 0.1-32 um, defaults 5.6).
struct CameraSetupSettings {
  std::uint8_t highBits = 8;
  std::uint8_t integControl = 3;
  std::uint8_t ampControl = 4;
  int ampWarmup = 10;
  int readoutDelay = 10;
  double pixW = 5.6;
  double pixH = 5.6;

  // The stored values, as the camera set-up reads them when it is made.
  static CameraSetupSettings Load();
  // Writes all seven (the set-up's OK); they take effect at the next Open.
  void Store() const;
  // The five line values Open uses.
  void GetSettings(std::uint8_t* high, std::uint8_t* integ, std::uint8_t* amp, int* warmup, int* delay) const;
  // The parallel data byte at rest: HighBits | IntegControl | AmpControl.
  std::uint8_t IdleByte() const { return static_cast<std::uint8_t>(highBits | integControl | ampControl); }
};

}  // namespace zylar::video
