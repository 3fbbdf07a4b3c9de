/*
 * Finds a main and a guider camera among the plug-in libraries, opens and closes them, and passes
 * their data to the setup sheet. DetectCameras loads the libraries in turn, queries a short-lived
 * plug-in object, fills the role's entry from it and calls ConnectCamera, which opens the camera
 * through a CPlugInCamera wrapper. The wrappers are owned here, while the controller holds plain
 * pointers to them by role, so a wrapper must be removed through DeleteWrapper, which clears those
 * pointers first. CloseCameras undoes it all and also runs on destruction.
 */
#include "connect/CameraDetection.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "connect/OpenParameters.h"
#include "control/CameraController.h"
#include "control/Library.h"
#include "framework/Services.h"
#include "framework/Sinks.h"
#include "framework/Strings.h"
#include "host/PlugInCamera.h"
#include "platform/Trace.h"
#include "settings/DialogSettings.h"
#include "zylar/VideoDevices.h"

namespace zc = zylar::camera;
namespace zf = zylar::fw;

namespace {

constexpr int kTextOutOfMemory = 17;
constexpr int kTextNoCamera = 44;
constexpr int kTextInitError = 2832;
constexpr const char* kCannotCreate = "Error loading plug-in\nCannot create object";
constexpr const char* kCannotQuery = "Error loading plug-in\nCannot query object";

std::string Text(int id) { return std::string(zf::LoadText(id, zf::TextTable::Camera)); }

std::string PlugInFileName(int index) { return std::string("CCDPlug") + zc::kPlugInNames[index] + ".dll"; }

}  // namespace

CCameraDetection::CCameraDetection(zc::ICameraSheet& sheet) : m_sheet(sheet) {}

// A destructor is noexcept by default, so an exception that left it would end the process; it is
// traced instead.
CCameraDetection::~CCameraDetection() {
  try {
    CloseCameras();
  } catch (...) {
    zylar::platform::Trace("Warning: closing the cameras threw while their detection ended.");
  }
}

// The controller is the one record of which camera has which role. A value other than kMainRole
// counts as the guider, and without a controller the answer is null.
CPlugInCamera* CCameraDetection::RoleCamera(int role) {
  zc::CCameraController* c = zc::Controller();
  if (c == nullptr) return nullptr;
  return role == zc::kMainRole ? c->MainCamera() : c->GuiderCamera();
}

void CCameraDetection::SetRoleCamera(int role, CPlugInCamera* camera) {
  zc::CCameraController* c = zc::Controller();
  if (c == nullptr) return;
  if (role == zc::kMainRole) {
    c->SetMainCamera(camera);
  } else {
    c->SetGuiderCamera(camera);
  }
}

const zc::CameraRoleEntry& CCameraDetection::Role(int role) const { return m_roles[role == zc::kMainRole ? 0 : 1]; }

void CCameraDetection::SetNotConnected(int role, bool notConnected) {
  // Only the main camera's connection is the page's connected state: a
  // guider that does not open leaves a connected main camera connected.
  if (role == zc::kMainRole) m_mainNotConnected = notConnected;
}

// Null is accepted. The controller's four pointers are compared one by one because a single
// wrapper may stand in several of them at once.
void CCameraDetection::DeleteWrapper(CPlugInCamera* camera) {
  if (camera == nullptr) return;
  if (zc::CCameraController* c = zc::Controller()) {
    // No role, and no arrangement, may keep a camera that is gone.
    if (c->MainCamera() == camera) c->SetMainCamera(nullptr);
    if (c->GuiderCamera() == camera) c->SetGuiderCamera(nullptr);
    if (c->Cam1Camera() == camera) c->SetCam1Camera(nullptr);
    if (c->Cam2Camera() == camera) c->SetCam2Camera(nullptr);
  }
  auto it = std::find_if(m_wrappers.begin(), m_wrappers.end(),
                         [camera](const std::unique_ptr<CPlugInCamera>& w) { return w.get() == camera; });
  if (it != m_wrappers.end()) {
    // The wrapper leaves the list before it is closed, so the list is already consistent if
    // CloseCamera throws, and CloseCameras' loop over the list still ends. The object itself is
    // destroyed at the end of this block, whether or not Close threw.
    std::unique_ptr<CPlugInCamera> doomed = std::move(*it);
    m_wrappers.erase(it);
    try {
      doomed->CloseCamera();
    } catch (...) {
      zylar::platform::Trace("Warning: a camera's Close threw; its plug-in was released all the same.");
    }
  }
}

// Walks the plug-in indexes once, filling the main role first and the guider role after it, and
// stops when both are connected. A plug-in that cannot be loaded, queried or opened sets the
// entry's plugInIndex back to -1 and the walk goes on with the next index for the same role.
void CCameraDetection::DetectCameras() {
  m_roles[0].deviceEntry = -1;
  m_roles[1].deviceEntry = -1;
  m_connected = 0;
  int role = zc::kMainRole;
  int index = 0;
  while (index < zc::kPlugInCount) {
    zc::CameraRoleEntry& entry = m_roles[role];
    entry.plugInIndex = index;
    m_arrangement[role] = index;
    const std::string file = PlugInFileName(index);
    const std::string& folder = zc::LibraryFolder();
    zylar::platform::Module library;
    // With no library folder set nothing is loaded, so each index is passed over and no camera is
    // found.
    if (!folder.empty()) library = zylar::platform::Module::Load(folder, file);
    if (!library.loaded()) {
      if (!folder.empty()) zylar::platform::Trace("Info: " + library.error());
      entry.plugInIndex = -1;
      ++index;
      continue;
    }
    auto newPlugIn = library.Function<NewPlugInProc>(kNewPlugInExport);
    auto deletePlugIn = library.Function<DeletePlugInProc>(kDeletePlugInExport);
    if (newPlugIn == nullptr || deletePlugIn == nullptr) {
      zylar::platform::Trace("Info: " + file + " is not a camera plug-in (NewPlugIn or DeletePlugIn missing).");
      entry.plugInIndex = -1;
      ++index;
      continue;
    }
    // This export marks the longer interface: GetCapabilities is called only when it is present,
    // and otherwise the capabilities stay 0.
    const bool longForm = library.Symbol(kCheckExport) != nullptr;

    CZylarCCDPlugIn* object = nullptr;
    CameraDescriptor descriptor{};
    std::int32_t capabilities = 0;
    CameraInfo info{};
    bool failed = false;
    try {
      object = newPlugIn();
      if (object == nullptr) {
        m_sheet.ShowMessage(kCannotCreate, "", zf::MB_ICONWARNING);
        failed = true;
      } else {
        std::int16_t hasInfo = 0, extra1 = 0, extra2 = 0;
        object->GetDescriptor(&descriptor, &hasInfo, &extra1, &extra2);
        if (longForm) capabilities = object->GetCapabilities();
        if (hasInfo != 0) {
          const CameraInfo* record = nullptr;
          object->GetCameraInfo(&info.width, &info.height, &info.maxBinX, &info.maxBinY, &info.reserved20,
                                &info.hasShutter, &info.reserved24, &info.reserved26, &info.hasGuideRelays, &record);
          // A plug-in may fill the separate fields or hand back a whole record. A width still 0
          // after the call means the fields were not filled, so the record is copied over all of
          // info, and it must be at least that large.
          if (info.width == 0 && record != nullptr) std::memcpy(&info, record, sizeof info);
        }
      }
    } catch (...) {
      if (object != nullptr) {
        try {
          deletePlugIn(object);
        } catch (...) {
          zylar::platform::Trace("Warning: DeletePlugIn of " + file + " threw; the object is abandoned.");
        }
        object = nullptr;
      }
      m_sheet.ShowMessage(kCannotQuery, "", zf::MB_ICONWARNING);
      failed = true;
    }
    if (failed) {
      entry.plugInIndex = -1;
      ++index;
      continue;  // the library is unloaded as it goes out of scope
    }
    try {
      // The query object is deleted through the library's own export, since that library created
      // it, and before ConnectCamera opens the same plug-in.
      deletePlugIn(object);
    } catch (...) {
      zylar::platform::Trace("Warning: DeletePlugIn of " + file + " threw; the object is abandoned.");
    }
    entry.fileName = file;
    entry.longForm = longForm;
    entry.capabilities = capabilities;
    entry.descriptor = descriptor;
    entry.descriptorName = zc::FieldText(descriptor.name);
    entry.info = info;

    // The entry must be complete by now: ConnectCamera reads the file name, the descriptor and
    // plugInIndex from it.
    if (ConnectCamera(zc::kConnect, role)) {
      ++m_connected;
      // Moving the module into m_kept holds it past this iteration, at whose end it would
      // otherwise be unloaded.
      m_kept.push_back(std::move(library));
      // Modes above 2 fold back to their lowest bit once the video plug-in is connected: 3 becomes
      // 1 and 4 becomes 0.
      if (index == zc::kVideoPlugIn && m_modeIndex > 2) m_modeIndex &= 1;
      if (role == zc::kGuiderRole) break;
      role = zc::kGuiderRole;
      // A plug-in that may be present twice is tried again for the guider. If index 3 became the
      // main camera, the guider search starts at 3 in that case and at 4 otherwise.
      if (!zc::MayBePresentTwice(index)) ++index;
      continue;
    }
    entry.plugInIndex = -1;
    // When the guider attempt used the main camera's own file, this second handle is kept too,
    // rather than released while that camera is open.
    if (role == zc::kGuiderRole && entry.fileName == m_roles[0].fileName) m_kept.push_back(std::move(library));
    ++index;
  }
  if (RoleCamera(zc::kMainRole) == nullptr) m_roles[0].plugInIndex = -1;
}

// Disconnecting succeeds even when the role has no camera. Any other action opens the camera the
// role's entry describes, with parameters loaded through CDlgPlugInCamera; on failure the role
// ends up without a camera. True means that the requested state was reached.
bool CCameraDetection::ConnectCamera(int action, int role) {
  role = role == zc::kMainRole ? zc::kMainRole : zc::kGuiderRole;
  zf::WaitCursor cursor;
  zc::CameraRoleEntry& entry = m_roles[role];
  const int other = role == zc::kMainRole ? zc::kGuiderRole : zc::kMainRole;
  if (action == zc::kDisconnect) {
    m_sheet.UpdateSetupButtons();
    if (CPlugInCamera* camera = RoleCamera(role)) {
      zc::NotifyHost(CCDNOTIFY_ABORTED, 0);
      // A wrapper shared with the other role goes for both: neither may keep it.
      DeleteWrapper(camera);
    }
    m_sheet.UpdateSetupButtons();
    SetNotConnected(role, true);
    return true;
  }

  zc::CCameraController* controller = zc::Controller();
  if (controller == nullptr) return false;
  controller->Reset();
  CPlugInCamera* camera = RoleCamera(role);
  // A role that already has a wrapper keeps it and has it closed and reopened, so pointers to it
  // stay valid; a new one is made only for a vacant role.
  if (camera != nullptr) {
    zc::NotifyHost(CCDNOTIFY_ABORTED, 0);
    try {
      camera->CloseCamera();
    } catch (...) {
      zylar::platform::Trace("Warning: a camera's Close threw; its plug-in was released all the same.");
    }
  } else {
    try {
      m_wrappers.push_back(std::make_unique<CPlugInCamera>());
    } catch (const std::bad_alloc&) {
      m_sheet.ShowMessage(Text(kTextOutOfMemory), Text(kTextInitError), zf::MB_ICONWARNING);
      return false;
    }
    camera = m_wrappers.back().get();
  }
  // The wrapper is the role's from here on: a plug-in asks for its role
  // from inside Open already.
  SetRoleCamera(role, camera);

  const CameraDescriptor descriptors[2] = {m_roles[0].descriptor, m_roles[1].descriptor};
  const std::string names[2] = {m_roles[0].descriptorName, m_roles[1].descriptorName};
  CDlgPlugInCamera parameters(descriptors, names);
  parameters.SelectCamera(role);
  parameters.LoadOpenParameters();
  std::int32_t values[5] = {};
  parameters.GetOpenValues(values);

  // An entry without a plug-in (-1) skips the opening and takes the same clean-up path as a failed
  // one, because the wrapper is already set as the role's camera.
  bool ok = entry.plugInIndex >= 0;
  entry.video = entry.plugInIndex == zc::kVideoPlugIn;
  if (ok && entry.plugInIndex == zc::kVideoPlugIn) {
    const CameraDescriptor& d = entry.descriptor;
    int start = 0;
    if (role == zc::kGuiderRole && entry.deviceEntry != -1) start = entry.deviceEntry + 1;
    // The devices are the options of the descriptor's second group. With fewer than two groups
    // there are no options, the search finds nothing and the connection fails.
    const int options = zc::GroupCount(d) > 1 ? zc::OptionCount(d.groups[1]) : 0;
    int found = -1;
    for (int i = std::max(start, 0); i < options && found < 0; ++i) {
      if (zylar::IsVideoCameraDevice(zc::FieldText(d.groups[1].options[i].text))) found = i;
    }
    if (found < 0) {
      ok = false;
    } else {
      entry.deviceEntry = found;
      values[1] = d.groups[1].options[found].value;
      if (role == zc::kMainRole) {
        // The two actions take the video choice from different members: a first connection from
        // the mode index, a later reopening from m_videoSelected. A guider is not opened as video,
        // so its first value is 1.
        entry.video = action == zc::kConnect ? m_modeIndex == 2 : m_videoSelected;
      } else {
        entry.video = false;
      }
      values[0] = entry.video ? 2 : 1;
    }
  }
  if (ok) {
    camera->SelectChip(0);
    ok = camera->OpenCamera(entry.fileName, values, parameters.InitPath().c_str()) == 0;
  }
  if (!ok) {
    // A wrapper the other role shares stays that role's.
    SetRoleCamera(role, nullptr);
    if (RoleCamera(other) != camera) DeleteWrapper(camera);
    SetNotConnected(role, true);
    return false;
  }
  SetNotConnected(role, false);
  // Only kConnect records the camera as Cam1 or Cam2; a reopening leaves that arrangement as it
  // was.
  if (action == zc::kConnect) {
    if (role == zc::kMainRole) {
      controller->SetCam1Camera(camera);
    } else {
      controller->SetCam2Camera(camera);
    }
  }
  return true;
}

void CCameraDetection::CloseCameras() {
  CPlugInCamera* main = RoleCamera(zc::kMainRole);
  CPlugInCamera* guider = RoleCamera(zc::kGuiderRole);
  if (main != nullptr || guider != nullptr) zc::NotifyHost(CCDNOTIFY_ABORTED, 0);
  DeleteWrapper(main);
  // A wrapper shared by both roles is already gone after the first call and is not passed again.
  if (guider != main) DeleteWrapper(guider);
  SetRoleCamera(zc::kMainRole, nullptr);
  SetRoleCamera(zc::kGuiderRole, nullptr);
  while (!m_wrappers.empty()) DeleteWrapper(m_wrappers.back().get());
  // The modules go last, after the wrappers have been closed.
  m_kept.clear();
}

// Refreshing the main role updates the guider as well, if there is one; refreshing the guider role
// leaves the main camera alone and selects the guider's chip 1 before reading its data.
void CCameraDetection::RefreshCameraInfo(int role) {
  if (role == zc::kMainRole) {
    if (CPlugInCamera* main = RoleCamera(zc::kMainRole)) {
      CameraInfo info{};
      main->GetCameraInfo(&info);
      m_sheet.SetMainCameraInfo(info);
      const float minimum = main->MinimumExposure();
      // The camera's own minimum wins when it is positive. Otherwise the limit is 0.001 for a
      // camera that takes exposures in milliseconds and 0.01 for the rest.
      zc::SetExposureMinimum(minimum > 0 ? minimum : info.exposureInMilliseconds != 0 ? 0.001f : 0.01f);
      main->PollCooler(false);
    }
  }
  if (CPlugInCamera* guider = RoleCamera(zc::kGuiderRole)) {
    CameraInfo info{};
    if (role == zc::kGuiderRole) guider->SelectChip(1);
    guider->GetCameraInfo(&info);
    m_sheet.SetGuiderCameraInfo(info);
    guider->PollCooler(false);
  }
}

// Both checks are needed, since a role can have an entry without an open camera.
std::string CCameraDetection::GetMainCameraName() const {
  if (RoleCamera(zc::kMainRole) == nullptr || m_roles[0].plugInIndex < 0) return Text(kTextNoCamera);
  return m_roles[0].descriptorName;
}

// Both pointers are read before either is set, or the first assignment would overwrite the
// second's source. Entries and cameras must change places together so that each entry still
// describes its role's camera; nothing is closed or reopened, and Cam1 and Cam2 stay as they are.
void CCameraDetection::SwapRoles() {
  std::swap(m_roles[0], m_roles[1]);
  CPlugInCamera* main = RoleCamera(zc::kMainRole);
  CPlugInCamera* guider = RoleCamera(zc::kGuiderRole);
  SetRoleCamera(zc::kMainRole, guider);
  SetRoleCamera(zc::kGuiderRole, main);
}
