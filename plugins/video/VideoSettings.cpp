/*
 * Carries the plug-in's settings between its stored profile and plain structs that the caller
 * owns. Each load passes the key together with its range and default, while the stores write what
 * they are given without checking it. Nothing is cached here, so a stored value reaches a struct
 * only at the next load. The AVI path is kept as two keys, split on storing and joined again on
 * loading.
 */
#include "VideoSettings.h"

#include <filesystem>

#include "PlugInHelpers.h"
#include "platform/ModuleLoader.h"

namespace zylar::video {
namespace {

// The library's application object: its module name is the profile name
// until the camera library gives its own. Kept with the settings, which
// need it wherever they are used.
const PlugInVersionInfo kVersion{ZYLAR_VERSION_MAJOR, ZYLAR_VERSION_MINOR, ZYLAR_VERSION_PATCH, 0,
                                 "Copyright (C) Halvane"};
CPlugInApp g_app("CCDPlugKinevo", kKinevoModuleFile, &kVersion);

}  // namespace

CaptureFormatSettings LoadCaptureFormatSettings() {
  CaptureFormatSettings s;
  s.width = ::ReadInt("DefaultWidth", 16, 4096, 640);
  s.height = ::ReadInt("DefaultHeight", 16, 4096, 480);
  s.frameTime = ::ReadInt("DefaultFrameTime", 0, 10000000, 0);
  return s;
}

void StoreCaptureFormatSettings(const CaptureFormatSettings& s) {
  ::WriteInt("DefaultWidth", s.width);
  ::WriteInt("DefaultHeight", s.height);
  ::WriteInt("DefaultFrameTime", s.frameTime);
}

// Negative values become 0 as well, and each field is judged alone: 640, 480 and 0 ask for a size
// but leave the frame time open.
CaptureFormat ApplyCaptureFormat(const CaptureFormatSettings& s) {
  CaptureFormat f;
  f.width = s.width > 0 ? s.width : 0;
  f.height = s.height > 0 ? s.height : 0;
  f.frameTime = s.frameTime > 0 ? s.frameTime : 0;
  return f;
}

bool HostIsMainProgram() {
  return std::filesystem::path(platform::ProgramPath()).filename() == "Zylar_PV";
}

std::string LoadAviSettings() {
  std::string file = ::ReadString("AVIFile", "");
  // The default name is filled in before the folder is joined, so outside the main program a
  // folder of /data with no file gives /data/capture.avi.
  if (file.empty() && !HostIsMainProgram()) file = kDefaultAviFile;
  const std::string folder = ::ReadString("AVIPath", "");
  return folder.empty() ? file : folder + "/" + file;
}

std::string StoreAviOutputPath(const std::string& path) {
  // The split is at the last slash: /data/run1/a.avi is stored as /data/run1 and a.avi. A bare
  // a.avi stores an empty folder, which also replaces the folder of an earlier choice.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  ::WriteString("AVIPath", folder.c_str());
  ::WriteString("AVIFile", file.c_str());
  return path;
}

CameraSetupSettings CameraSetupSettings::Load() {
  CameraSetupSettings s;
  // The range of 0 to 255 is what lets the value fit the byte it is cast to.
  s.highBits = static_cast<std::uint8_t>(::ReadInt("HighBits", 0, 255, 8));
  s.integControl = static_cast<std::uint8_t>(::ReadInt("IntegControl", 0, 255, 3));
  s.ampControl = static_cast<std::uint8_t>(::ReadInt("AmpControl", 0, 255, 4));
  s.ampWarmup = ::ReadInt("AmpWarmup", 1, 100, 10);
  s.readoutDelay = ::ReadInt("ReadoutDelay", 1, 100, 10);
  s.pixW = ::ReadFloat("PixW", 0.1f, 32.0f, 5.6f);
  s.pixH = ::ReadFloat("PixH", 0.1f, 32.0f, 5.6f);
  return s;
}

void CameraSetupSettings::Store() const {
  ::WriteInt("HighBits", highBits);
  ::WriteInt("IntegControl", integControl);
  ::WriteInt("AmpControl", ampControl);
  ::WriteInt("AmpWarmup", ampWarmup);
  ::WriteInt("ReadoutDelay", readoutDelay);
  ::WriteFloat("PixW", static_cast<float>(pixW));
  ::WriteFloat("PixH", static_cast<float>(pixH));
}

void CameraSetupSettings::GetSettings(std::uint8_t* high, std::uint8_t* integ, std::uint8_t* amp, int* warmup,
                                      int* delay) const {
  // A caller may pass null for each value it does not need.
  if (high) *high = highBits;
  if (integ) *integ = integControl;
  if (amp) *amp = ampControl;
  if (warmup) *warmup = ampWarmup;
  if (delay) *delay = readoutDelay;
}

}  // namespace zylar::video
