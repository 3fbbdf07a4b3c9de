#pragma once

// The camera detection and connection of the Expose page, without its
// window: the per-role camera table, the autodetection over the known plug-in
// libraries, connecting, reconnecting and disconnecting the camera of a role,
// closing both cameras, and the refresh of the camera information the window
// shows. The Expose page owns one (made by ICameraLibrary::NewDetection) and
// keeps the operations' names. The wrappers it makes serve the controller's
// roles and are deleted here. Every operation is virtual so that a window
// built outside the library runs the library's own code (control/CameraSheet.h).
// User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/CameraSheet.h"
#include "platform/ModuleLoader.h"
#include "zylar/CameraPlugIn.h"

class CPlugInCamera;

namespace zylar::camera {

// The plug-in name list, in the order the autodetection tries it; the video
// plug-in is index 2.
inline constexpr int kPlugInCount = 5;
inline constexpr const char* kPlugInNames[kPlugInCount] = {"Vistrel2", "Kavro", "Kinevo", "Dummy", "TRAQ"};
inline constexpr int kVideoPlugIn = 2;
// Plug-ins whose camera kind may be present twice: asked again for the guider.
constexpr bool MayBePresentTwice(int index) { return index == 0 || index == 3; }

// ConnectAction.
inline constexpr int kDisconnect = 0;
inline constexpr int kConnect = 1;
inline constexpr int kReconnect = 2;

// One row of the per-role camera table.
struct CameraRoleEntry {
  int plugInIndex = -1;  // position in kPlugInNames, -1 for none
  std::string fileName;  // "CCDPlug<name>.dll"
  bool longForm = false;
  std::int32_t capabilities = 0;  // long form only, else 0
  CameraDescriptor descriptor{};
  std::string descriptorName;     // the descriptor's name, ended inside its field
  CameraInfo info{};
  int deviceEntry = -1;           // chosen entry of the video plug-in's device list
  bool video = false;             // the video plug-in in Video mode
};

}  // namespace zylar::camera

class CCameraDetection {
 public:
  // Messages and the Setup buttons go to sheet, which outlives the object.
  explicit CCameraDetection(zylar::camera::ICameraSheet& sheet);
  virtual ~CCameraDetection();
  CCameraDetection(const CCameraDetection&) = delete;
  CCameraDetection& operator=(const CCameraDetection&) = delete;

  // The autodetection: the first camera that opens becomes the main camera,
  // the next one the guider.
  virtual void DetectCameras();
  // Disconnect, connect or reconnect the camera of a role; false when the
  // camera did not open (the role is then empty, with no message).
  virtual bool ConnectCamera(int action, int role);
  // Deletes both roles' wrappers (a shared one once), which closes the
  // cameras, after telling the main program (event 7).
  virtual void CloseCameras();
  // Re-reads the cameras' information for the window, sets the exposure
  // minimum of the main camera and counts one cooler poll per camera.
  virtual void RefreshCameraInfo(int role);

  virtual const zylar::camera::CameraRoleEntry& Role(int role) const;
  // "No Camera", or the main camera's descriptor name.
  virtual std::string GetMainCameraName() const;
  virtual int ConnectedCount() const { return m_connected; }
  // The main camera is connected (the last main connection did not fail).
  virtual bool IsMainConnected() const { return !m_mainNotConnected; }
  // The Expose page's Mode index (read before the detection, which may
  // change it) and, for a reconnection, whether Video is selected.
  virtual int ModeIndex() const { return m_modeIndex; }
  virtual void SetModeIndex(int index) { m_modeIndex = index; }
  virtual void SetVideoSelected(bool selected) { m_videoSelected = selected; }
  // The plug-in indices of the "Cam 1" and "Cam 2" arrangements.
  virtual int ArrangementPlugIn(int arrangement) const { return m_arrangement[arrangement == 0 ? 0 : 1]; }
  // The camera swap: the two roles exchange their rows (descriptor, device
  // entry, plug-in) and the controller's main and guider cameras change places.
  virtual void SwapRoles();

 private:
  static CPlugInCamera* RoleCamera(int role);
  static void SetRoleCamera(int role, CPlugInCamera* camera);
  void DeleteWrapper(CPlugInCamera* camera);
  void SetNotConnected(int role, bool notConnected);

  zylar::camera::ICameraSheet& m_sheet;
  zylar::camera::CameraRoleEntry m_roles[2];
  int m_arrangement[2] = {-1, -1};
  int m_connected = 0;
  bool m_mainNotConnected = true;
  int m_modeIndex = 0;
  bool m_videoSelected = false;
  std::vector<std::unique_ptr<CPlugInCamera>> m_wrappers;
  // Libraries the search opened and keeps (see DetectCameras).
  std::vector<zylar::platform::Module> m_kept;
};
