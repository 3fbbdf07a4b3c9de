#pragma once

// The camera library's hold on one camera plug-in. CPlugInCamera serves one
// camera role (main camera or guider; both roles share one wrapper when one
// camera serves both): it loads and unloads the plug-in library, opens and
// closes the camera, converts exposure requests into the plug-in's units,
// maps camera states to status kinds, keeps the cooler readings and measures
// stars in the last frame. Everything else in the library reaches a camera
// only through a wrapper. User-interface thread only.
//
// Plug-in libraries are loaded from the camera library's folder only
// (SetLibraryFolder), never by a bare name, a search path or the current
// directory. Sizes a plug-in reports are checked before they index or copy.

#include <cstdint>
#include <string>
#include <string_view>

#include "host/StarMeasure.h"
#include "platform/ModuleLoader.h"
#include "zylar/CameraPlugIn.h"

namespace zylar::camera {

// The folder the camera library's plug-ins are loaded from: the camera
// library's own folder, recorded when the library is initialised (tests set
// their own). Empty: no plug-in is loaded.
void SetLibraryFolder(std::string folder);
const std::string& LibraryFolder();

// A text field of a plug-in record read up to its terminator or the field's
// end, whichever comes first: a plug-in that fills a field to the brim gives
// all of it and nothing beyond.
std::string FieldText(const char* field, std::size_t size);
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return FieldText(field, N);
}
// Group and option counts of a descriptor, held to 0 .. 5 and 0 .. 16 before
// they index its arrays.
int GroupCount(const CameraDescriptor& descriptor);
int OptionCount(const CameraParameterGroup& group);

// The exposure duration argument of StartExposure (see the contract): the bits
// of the float max(seconds, minimum) when a minimum is set (above 0), else
// whole hundredths or milliseconds rounded as (seconds * k + 0.501), at least 1.
std::int32_t ExposureDuration(float seconds, float minimumSeconds, bool milliseconds);

// The status kind of a camera state (zylar::kStatus*).
int StatusKindOfState(std::int32_t state);

}  // namespace zylar::camera

// A plug-in library and the object its NewPlugIn made. Release hands the
// object to the same library's DeletePlugIn and only then unloads the library.
struct LoadedPlugIn {
  zylar::platform::Module module;
  CZylarCCDPlugIn* object = nullptr;
  DeletePlugInProc deletePlugIn = nullptr;
  bool longForm = false;  // the library exports Check

  LoadedPlugIn() = default;
  LoadedPlugIn(LoadedPlugIn&& other) noexcept;
  LoadedPlugIn& operator=(LoadedPlugIn&& other) noexcept;
  LoadedPlugIn(const LoadedPlugIn&) = delete;
  LoadedPlugIn& operator=(const LoadedPlugIn&) = delete;
  ~LoadedPlugIn() { Release(); }
  void Release() noexcept;
};

// Loads folder/fileName ("CCDPlugKavro.dll" is the file CCDPlugKavro.so),
// checks that it exports NewPlugIn and DeletePlugIn and makes one object.
// 0, or zylar::kCameraErrorLoadFailed with the reason traced and nothing left
// loaded: no library, no folder, a missing export, a null object, or anything
// thrown by NewPlugIn (an object already made goes to DeletePlugIn).
int LoadCameraPlugIn(const std::string& folder, std::string_view fileName, LoadedPlugIn* out);

// Putting the system clock right from the real-time clock after a readout was
// needed only on a platform family whose clock drifted during long
// transfers; this one keeps its own time, so the step does nothing and the
// system clock is never set.
void ResyncClockFromRtc();

class CPlugInCamera {
 public:
  CPlugInCamera();
  virtual ~CPlugInCamera();
  CPlugInCamera(const CPlugInCamera&) = delete;
  CPlugInCamera& operator=(const CPlugInCamera&) = delete;

  // Loads fileName from the library folder, makes the object and opens the
  // camera with connectText and the option values of the five groups (null:
  // all 0). 0; kCameraErrorLoadFailed; a failed Open gives the plug-in's code
  // plus kCameraOpenErrorOffset and leaves no library and no object.
  int OpenCamera(std::string_view fileName, const std::int32_t values[5], const char* connectText);
  // Close, DeletePlugIn, unload, under the wait cursor.
  void CloseCamera();

  // Every camera here has one chip: the call has no effect.
  void SelectChip(int chip);
  void GetSubframe(std::int32_t* x, std::int32_t* y, std::int32_t* width, std::int32_t* height);
  bool GetPixelSize(double* width, double* height, bool binned);
  // The plug-in's 16-bit samples (plane 0: as they are; 1 to 3: that colour
  // plane of a PLUGCAP_COLOR_PLANES camera, step samples apart). Null without
  // a plug-in, and null when the plug-in gives a step below 1.
  std::uint16_t* GetBuffer(int plane, std::int32_t* step);
  void GetCameraInfo(CameraInfo* info);
  // -1 without a plug-in; else the plug-in's result.
  int StartExposure(float seconds, int x, int y, int width, int height, int binX, int binY, bool openShutter,
                    bool fastReadout, bool guider);
  void AbortExposure();
  // Calls the plug-in's ReadOut until it reports the frame done or an error,
  // under the wait cursor. -1 when the object goes away meanwhile;
  // kCameraErrorReadOutTimeout when the plug-in is not done within the
  // exposure time plus kReadOutTimeoutMarginSeconds on the process clock.
  int ReadOut();
  int GetStatus();
  bool IsShutterOpen() const { return m_shutterOpen; }
  // Counts one cooler poll; asks the plug-in on the first poll after open and
  // then on every 40th, or at once with force.
  void PollCooler(bool force);
  // -1 without a plug-in; kCameraErrorNoGuideRelays when the camera has no
  // guide relays (the plug-in is not called); else the plug-in's result.
  int PulseGuide(int x, int y);
  bool IsPulseGuideDone();
  double GetElectronsPerADU();
  bool DoColorSynthesis(int width, int height, float* raw, float* red, float* green, float* blue);
  int FilterMessage(MSG* message);

  // The brightest star of the last frame: peak and position of its brightest
  // pixel, FWHM and half-flux diameter, measured once per readout. The peak is
  // unsigned: a 16-bit camera's bright stars lie above 32767.
  void GetStarInfo(std::uint16_t* peak, int* x, int* y, float* fwhm, float* hfd);
  // The guide star candidate: the brightest pixel 16 pixels inside the edges
  // and its centroid, which also sets the reference for TrackStar.
  void FindBrightestStar(bool* found, float* x, float* y);
  // Follows the star: first at (x, y) within 100 pixels, later around the
  // first position within growing radii, accepted by its flux. 0, 0 when lost.
  void TrackStar(float* x, float* y, bool first);
  void MeasureGuideFrame(float* x, float* y, float* flux, std::uint16_t* peak);

  // The size of the last frame when it can be trusted to index the buffer:
  // width and height positive and, when the camera states its sensor, no
  // larger than the sensor. False otherwise (and both 0).
  bool GetCheckedSubframe(std::int32_t* width, std::int32_t* height);

  // What the rest of the library reads and sets.
  CZylarCCDPlugIn* PlugIn() const { return m_plugIn.object; }
  bool IsLongForm() const { return m_plugIn.longForm; }
  // PLUGCAP_* bits of a long-form plug-in; 0 for the short form or none.
  std::int32_t Capabilities();
  // Request 201: float seconds; 0 = none.
  void SetMinimumExposure(float seconds) { m_minimumExposure = seconds; }
  float MinimumExposure() const { return m_minimumExposure; }
  const std::string& CameraName() const { return m_cameraName; }
  void SetCameraName(std::string name) { m_cameraName = std::move(name); }
  bool ImageRead() const { return m_imageRead; }
  int BinX() const { return m_binX; }
  int BinY() const { return m_binY; }
  std::int32_t CoolerState() const { return m_coolerState; }
  double Temperature() const { return m_temperature; }
  double SetPoint() const { return m_setPoint; }
  std::int16_t CoolerPower() const { return m_coolerPower; }

 private:
  // The frame of the last readout when it can be measured: a read image, a
  // checked subframe and a buffer.
  bool LastImage(zylar::camera::StarImage* image);

  LoadedPlugIn m_plugIn;
  bool m_imageRead = false;
  bool m_shutterOpen = false;
  int m_binX = 1;
  int m_binY = 1;
  zylar::camera::CentroidReference m_reference;
  int m_trackStartX = 0;
  int m_trackStartY = 0;
  float m_minimumExposure = 0;
  float m_lastExposureSeconds = 0;
  std::int32_t m_coolerState = 0;
  double m_temperature = 3.4028234663852886e38;
  double m_setPoint = 0;
  std::int16_t m_coolerPower = 0;
  int m_coolerPolls = 40;
  std::string m_cameraName;
  struct StarCache {
    std::uint16_t peak = 0;
    int x = 0;
    int y = 0;
    float fwhm = 0;
    float hfd = 0;
  } m_star;
  bool m_starMeasured = false;
};
