/*
 * Runs a GStreamer video source as a camera for the host. Open reads the options, opens the
 * control lines if the mode needs them, builds the pipeline and then sizes the sums from its frame
 * size. StartExposure clears the sums and requests a frame, the host polls GetStatus until it
 * reports idle, and ReadOut then checks the result that GetImageBuffer hands out. Frames reach the
 * sums from GetStatus when frames are integrated, from ReadOut for a single frame, and through
 * LongExposureFrames in a long exposure. An AVI exposure bypasses the sums and ends by the clock.
 */
#include "VideoPlugIn.h"

#include <QApplication>
#include <QComboBox>
#include <QThread>
#include <algorithm>
#include <cfloat>
#include <cstring>

#include "AviNames.h"
#include "LiveVideoDlg.h"
#include "PlugInHelpers.h"
#include "VideoDevices.h"
#include "VideoSums.h"
#include "CameraSetupDlg.h"
#include "VideoSettingsMenu.h"
#include "platform/ModuleLoader.h"
#include "platform/ParallelPort.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"

namespace zv = zylar::video;
namespace zp = zylar::platform;

namespace {

// Its address names the plug-in's own library file, whose folder holds the
// port device and the control box library.
void PlugInFolderMark() {}

constexpr char kCameraName[] = "Kinevo";
constexpr char kProduct[] = "DirectShow Video Capture Driver";
constexpr const char* kModuleFile = zylar::video::kKinevoModuleFile;
constexpr char kCopyrightFallback[] = "Copyright (C) Halvane. All rights reserved.";
constexpr std::int32_t kCapabilities =
    kCapSetupNotify | kCapAdvancedSetup | PLUGCAP_SETUP_DIALOG | PLUGCAP_COLOR_SENSOR | PLUGCAP_COLOR_PLANES;

// The library's two frame grabbers and the objects that own them. Each
// grabber has its own frame buffer, so two cameras streaming at once never
// share one.
zv::FrameGrabber g_FrameGrabberCallbacks[2];
// Entry i belongs to grabber i, and null marks that grabber as free.
CVideoCapturePlugIn* g_owners[2] = {nullptr, nullptr};

void SetOption(CameraParameterGroup& group, int index, const char* text, std::int32_t value) {
  CopyTruncated(group.options[index].text, text, sizeof group.options[index].text);
  group.options[index].value = value;
}

// The whole table is zeroed first because the same group may hold the sixteen COM entries, which
// would otherwise remain behind the three LPT ones.
void SetLptOptions(CameraParameterGroup& group) {
  std::memset(group.options, 0, sizeof group.options);
  SetOption(group, 0, "LPT1 (378)", 0x378);
  SetOption(group, 1, "LPT2 (278)", 0x278);
  SetOption(group, 2, "LPT3 (3BC)", 0x3BC);
  group.optionCount = 3;
}

void SetComOptions(CameraParameterGroup& group) {
  std::memset(group.options, 0, sizeof group.options);
  for (int i = 0; i < 16; ++i) SetOption(group, i, ("COM" + std::to_string(i + 1)).c_str(), i + 1);
  group.optionCount = 16;
}

// A live window needs the process's Qt application and its thread.
bool CanShowWindows() {
  // The cast also gives null when there is no application at all, so the thread comparison after
  // it never dereferences a null instance.
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

// The loop stops at the first free grabber. With both taken m_grabber stays null, which the other
// methods check for before they touch a frame.
CVideoCapturePlugIn::CVideoCapturePlugIn() {
  for (int i = 0; i < 2 && !m_grabber; ++i) {
    if (g_owners[i] == nullptr) {
      g_owners[i] = this;
      m_grabber = &g_FrameGrabberCallbacks[i];
    }
  }
  m_host = FindHostRequest();
  m_aviPath = zv::LoadAviSettings();
}

CVideoCapturePlugIn::~CVideoCapturePlugIn() {
  // The pipeline has to stop before the slot is given back, or its streaming thread could still
  // write into a grabber that a new object has already claimed.
  Close();
  for (int i = 0; i < 2; ++i)
    if (g_owners[i] == this) g_owners[i] = nullptr;
}

void CVideoCapturePlugIn::GetDescriptor(CameraDescriptor* d, std::int16_t* hasCameraInfo, std::int16_t* extra1,
                                        std::int16_t* extra2) {
  if (hasCameraInfo) *hasCameraInfo = 1;
  if (extra1) *extra1 = 0;
  if (extra2) *extra2 = 0;
  // The descriptor filled below starts with the LPT list, so the flag that OnSetupOptionChange
  // compares against goes back with it.
  m_listShowsComPorts = false;
  if (!d) return;
  std::memset(d, 0, sizeof *d);
  CopyTruncated(d->name, kCameraName, sizeof d->name);
  FormatVersionText(kProduct, kModuleFile, kCopyrightFallback, d->versionText, sizeof d->versionText);
  d->connectionKind = zylar::kCameraConnectionNone;
  d->groupCount = 3;
  CameraParameterGroup& integration = d->groups[0];
  CopyTruncated(integration.caption, "Integration", sizeof integration.caption);
  // The host hands back an option's value, not its position: "AVI Capture" is sixth in the list
  // but arrives in Open as 2.
  SetOption(integration, 0, "Off", VIDEO_MODE_SINGLE_FRAME);
  SetOption(integration, 1, "Frame Int.", VIDEO_MODE_FRAME_INTEGRATION);
  SetOption(integration, 2, "Webcam Parallel", kVideoModeParallel);
  SetOption(integration, 3, "Webcam Serial", VIDEO_MODE_SERIAL);
  SetOption(integration, 4, "Webcam LXUSB", VIDEO_MODE_LXUSB);
  SetOption(integration, 5, "AVI Capture", VIDEO_MODE_AVI_CAPTURE);
  integration.optionCount = 6;
  CameraParameterGroup& source = d->groups[1];
  CopyTruncated(source.caption, "Source", sizeof source.caption);
  const auto sources = zv::EnumVideoSources(zv::CurrentVideoDevices());
  for (std::size_t i = 0; i < sources.size() && i < zv::kMaxVideoSources; ++i)
    SetOption(source, static_cast<int>(i), sources[i].first.c_str(), sources[i].second);
  // optionCount may be 0 when no device has a readable name; the group then keeps its caption and
  // an empty list.
  source.optionCount = static_cast<std::int32_t>(std::min(sources.size(), zv::kMaxVideoSources));
  CopyTruncated(d->groups[2].caption, "Long Exp Control", sizeof d->groups[2].caption);
  SetLptOptions(d->groups[2]);
}

std::int32_t CVideoCapturePlugIn::Open(const char*, const std::int32_t optionValues[5]) {
  // An old pipeline has to go first: BuildCaptureGraph resumes a source it still finds, and would
  // then keep the previous device instead of opening the one now chosen.
  TearDownCaptureGraph();
  const std::int32_t none[5] = {};
  const std::int32_t* values = optionValues ? optionValues : none;
  m_opened = true;
  m_mode = values[0];
  m_sourceIndex = values[1];
  // The parallel mode is replaced by the port address from the third group. With "LPT2 (278)"
  // chosen, m_mode becomes 0x278, which still contains the 0x200 bit that LongExposure() tests.
  // Code after this line therefore cannot compare m_mode with kVideoModeParallel to recognise
  // every parallel port.
  if (values[0] == kVideoModeParallel) m_mode = values[2];

  const zv::CameraSetupSettings setup = zv::CameraSetupSettings::Load();
  m_pixW = setup.pixW;
  m_pixH = setup.pixH;
  std::uint8_t high = 0;
  setup.GetSettings(&high, &m_integMask, &m_ampMask, &m_ampWarmup, &m_readoutDelay);
  m_idleByte = static_cast<std::uint8_t>(high | m_integMask | m_ampMask);

  // The control lines of a long exposure: serial port (-7), control box (6)
  // or the port device with the idle byte written (-6).
  if (LongExposure()) {
    zv::LongExposureSetup lines;
    lines.mode = m_mode;
    // The third option has two meanings: in the serial mode it is the COM number, 3 for "COM3",
    // while in the parallel mode it is the address already copied into m_mode.
    lines.comNumber = values[2];
    lines.bits = zv::ParallelBits{high, m_integMask, m_ampMask};
    lines.ampWarmupMs = m_ampWarmup;
    lines.readoutDelayMs = m_readoutDelay;
    lines.folder = zp::ModuleFolderOf(reinterpret_cast<const void*>(&PlugInFolderMark));
    // The control is made once and kept for later Opens. It works on m_lxFrames, a member of this
    // object, and so reaches whatever grabber and sums are current.
    if (!m_lx) m_lx = std::make_unique<zv::LongExposureControl>(m_lxFrames);
    if (const int r = m_lx->Open(lines); r != 0) return r;
  }

  if (m_host && ZylarCCDReqInt(m_host, this, CCDREQ_IS_MAIN_CAMERA) != 0) {
    const int hook = m_mode == VIDEO_MODE_AVI_CAPTURE ? 0 : 1;
    ZylarCCDReqInt(m_host, this, CCDREQ_UI_HOOK_104, hook);
    ZylarCCDReqInt(m_host, this, CCDREQ_UI_HOOK_105, hook);
  }

  // The old sums go before the pipeline is built, so an Open that fails from here on leaves none
  // and ReadOut answers -2 instead of offering an earlier image.
  FreeSums();
  int step = 0;
  if (BuildCaptureGraph(step) < 0) {
    if (m_lx) m_lx->Close();
    return -4;
  }
  // This can only follow the build, because the frame size is read from the grabber once the
  // pipeline is up. A failure has to undo both the control lines and the pipeline.
  if (!AllocateSums()) {
    if (m_lx) m_lx->Close();
    TearDownCaptureGraph();
    return -2;
  }
  m_graphChanged = false;
  m_discardNextFrame = false;
  return 0;
}

void CVideoCapturePlugIn::Close() {
  // The timing thread ends before the sums it integrates into go.
  if (m_lx) m_lx->Close();
  FreeSums();
  TearDownCaptureGraph();
}

zv::CaptureOptions CVideoCapturePlugIn::Options() {
  zv::CaptureOptions options;
  options.aviMode = m_mode == VIDEO_MODE_AVI_CAPTURE;
  options.live = m_live.get();
  return options;
}

// Builds a new pipeline, or resumes one that kept its source across a suspend. It returns 0 or a
// negative result, with step naming the stage reached. Once past the grabber check, each failure
// tears everything down, so callers need not clean up the graph.
int CVideoCapturePlugIn::BuildCaptureGraph(int& step) {
  if (!m_grabber) {
    step = zv::kStepGrabber;
    return -1;
  }
  if (m_opened && !m_live && CanShowWindows()) m_live = std::make_unique<CLiveVideoDlg>();
  const zv::CaptureFormat format = zv::ApplyCaptureFormat(zv::LoadCaptureFormatSettings());
  m_grabber->everyFrame = LongExposure();
  // A request or ready mark left from the previous pipeline must not count as a frame of the new
  // one.
  m_grabber->grabRequest = 0;
  m_grabber->frameReady = 0;
  const int r = m_graph.Source() ? m_graph.Resume(format, *m_grabber, step, Options())
                                 : m_graph.Build(zv::CurrentVideoDevices(), m_sourceIndex, format, *m_grabber,
                                                 step, Options());
  m_lastStep = step;
  if (r != 0) {
    TearDownCaptureGraph();
    return r;
  }
  m_framePeriodMs = m_graph.FramePeriodMs();
  if (m_lx) m_lx->SetFramePeriod(m_framePeriodMs);
  // The window can only be sized now, from the frame size of the finished pipeline. If it cannot
  // be shown, the whole build counts as failed.
  if (m_live && !m_live->ShowFor(m_grabber->width, m_grabber->height)) {
    m_lastStep = step = zv::kStepLiveWindow;
    TearDownCaptureGraph();
    return -1;
  }
  return 0;
}

void CVideoCapturePlugIn::TearDownCaptureGraph() {
  if (m_live) m_live->hide();
  // The pipeline stops before the window that its streaming thread paints goes.
  m_graph.TearDown();
  m_live.reset();
}

// Unlike TearDownCaptureGraph this suspends the graph rather than ending it, so that
// BuildCaptureGraph can find the source again and take its Resume branch. The changed flag is set
// even without a pipeline, and ShowSetupDialog then notifies the host.
void CVideoCapturePlugIn::SuspendGraphForFormatDialog() {
  m_graphChanged = true;
  if (!m_graph.Built()) return;
  if (m_live) m_live->hide();
  m_graph.Suspend();
  m_live.reset();
}

void CVideoCapturePlugIn::ResumeGraphAfterFormatDialog() {
  // The new format may have another frame size, so sums of the old size cannot be kept.
  FreeSums();
  int step = 0;
  if (BuildCaptureGraph(step) == 0 && !AllocateSums()) TearDownCaptureGraph();
}

bool CVideoCapturePlugIn::AllocateSums() {
  if (!m_grabber) return false;
  const std::size_t w = static_cast<std::size_t>(m_grabber->width), h = static_cast<std::size_t>(m_grabber->height);
  try {
    m_mono.assign(w * h, 0);
    // Each colour row holds 3 * w samples rounded up to a multiple of 4: a width of 642 needs 1926
    // samples and gets 1928. Code that walks this buffer has to use the same row length.
    m_colour.assign(h * ((3 * w + 3) / 4 * 4), 0);
  } catch (const std::bad_alloc&) {
    FreeSums();
    return false;
  }
  // A frame without width or height gives empty sums, which is reported as a failure just like
  // missing memory.
  return !m_mono.empty();
}

void CVideoCapturePlugIn::FreeSums() {
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<std::uint16_t>().swap(m_mono);
  std::vector<std::uint16_t>().swap(m_colour);
}

void CVideoCapturePlugIn::GetSensorSize(std::int32_t* width, std::int32_t* height) {
  if (width) *width = m_grabber ? m_grabber->width : 0;
  if (height) *height = m_grabber ? m_grabber->height : 0;
}

void CVideoCapturePlugIn::GetSubframe(std::int32_t* x, std::int32_t* y, std::int32_t* width, std::int32_t* height) {
  if (x) *x = m_subX;
  if (y) *y = m_subY;
  if (width) *width = m_subWidth;
  if (height) *height = m_subHeight;
}

std::int16_t CVideoCapturePlugIn::GetPixelSize(double* width, double* height, std::int16_t) {
  if (width) *width = m_pixW;
  if (height) *height = m_pixH;
  return 1;
}

std::uint16_t* CVideoCapturePlugIn::GetImageBuffer() {
  const std::int32_t plane = m_selectedPlane;
  // A plane choice holds for one call. Without a new SelectPlane the next call returns the mono
  // sums again.
  m_selectedPlane = -1;
  if (plane >= zylar::kPlaneRed && plane <= zylar::kPlaneBlue)
    return m_colour.empty() ? nullptr : m_colour.data() + (plane - 1);
  return m_mono.empty() ? nullptr : m_mono.data();
}

std::int32_t CVideoCapturePlugIn::StartExposure(std::int32_t duration, std::int32_t x, std::int32_t y,
                                                std::int32_t width, std::int32_t height, std::int32_t binX,
                                                std::int32_t binY, std::int16_t, std::int16_t, std::int16_t) {
  const std::int64_t frameWidth = m_grabber ? m_grabber->width : 0;
  const std::int64_t frameHeight = m_grabber ? m_grabber->height : 0;
  // A negative window would size the sums' clearing beyond them.
  if (x < 0 || y < 0 || width < 0 || height < 0) return -3;
  // The 64-bit sums cannot wrap, even for the largest 32-bit arguments. In a frame 640 wide, x =
  // 100 and width = 220 at binning 2 give (100 + 220) * 2 = 640 and just fit, while a width of 221
  // gives 642 and is refused. Binning below 1 counts as 1.
  if ((std::int64_t{x} + width) * std::max(binX, 1) > frameWidth ||
      (std::int64_t{y} + height) * std::max(binY, 1) > frameHeight)
    return -3;
  m_subX = x;
  m_subY = y;
  m_subWidth = width;
  m_subHeight = height;
  m_exposing = true;
  // IntegrateFrame clears this flag when a frame proves invalid and then adds nothing more, so
  // each exposure has to start with it set.
  m_frameValid = true;

  if (m_mode == VIDEO_MODE_AVI_CAPTURE) {
    // The host is asked before a file name is made or an older recording is stopped, so a refusal
    // leaves both untouched.
    if (m_host && ZylarCCDReqInt(m_host, this, CCDREQ_START_VIDEO_EXPOSURE) == 0) {
      m_exposing = false;
      return 4;
    }
    const std::string name = zv::MakeNextAviName(m_aviPath);
    if (name.empty()) {
      m_exposing = false;
      if (zv::HostIsMainProgram()) zp::ShowMessageBox(kNoAviOutputText, "CCDPlugKinevo", zp::MB_OK | zp::MB_ICONWARNING);
      return 5;
    }
    // A new exposure restarts: a recording still running is finished first.
    if (m_graph.Recording()) m_graph.StopRecording();
    // A file that cannot be written is no usable output either.
    if (!m_graph.StartRecording(name)) {
      m_exposing = false;
      return 5;
    }
    m_lastAviFile = name;
    // The duration is in hundredths of a second, so 500 becomes 5000 ms. GetStatus compares the
    // clock with this end time and stops the recording there.
    m_aviEndMs = zp::CurrentClock().NowMs() + std::int64_t{duration} * 1000 / 100;
    return 0;
  }
  // In a long exposure the timing loop keeps the discard of the first frame
  // read out itself.
  m_discardNextFrame = false;
  if (m_mode == VIDEO_MODE_FRAME_INTEGRATION) {
    m_framesWanted = static_cast<std::int32_t>(zv::FramesToIntegrate(static_cast<unsigned>(duration)));
    m_framesDone = 0;
  }
  const std::size_t samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Frames are added to what the sums hold, so leftovers of the last exposure would show in the
  // new image. The limits keep the fill inside the buffers, also when they are empty.
  std::fill_n(m_mono.begin(), std::min(samples, m_mono.size()), std::uint16_t{0});
  std::fill_n(m_colour.begin(), std::min(samples * 3, m_colour.size()), std::uint16_t{0});
  if (m_grabber) {
    // Only a frame that arrives from now on ends the exposure.
    m_grabber->frameReady = 0;
    m_grabber->grabRequest = 1;
  }
  if (LongExposure()) {
    // A duration of 250 becomes 2500 ms here and goes to Start as 250 again. The clamp turns
    // negative durations into 0 and keeps long ones within 32 bits.
    m_exposureTimeMs = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{duration} * 10, 0, INT32_MAX));
    if (!m_lx || m_lx->Start(static_cast<std::int32_t>(m_exposureTimeMs / 10)) != 0) {
      m_exposing = false;
      return 3;
    }
  }
  return 0;
}

// Serves both a cancelled exposure and the normal end of an AVI recording, which GetStatus reaches
// by calling it. The recording is stopped only while an AVI exposure runs, so a call at any other
// time does not touch the graph.
void CVideoCapturePlugIn::AbortExposure() {
  if (m_exposing && m_mode == VIDEO_MODE_AVI_CAPTURE) {
    m_aviEndMs = 0;
    m_graph.StopRecording();
  }
  m_exposing = false;
  m_exposureTimeMs = 0;
  if (m_lx) m_lx->Abort();
}

// Polling drives the exposure as well as reporting it: this call ends a recording whose time is up
// and adds each frame in the integration mode. If the host stops polling, neither happens. Each
// early return reports "exposing"; falling through to the end closes the exposure.
void CVideoCapturePlugIn::GetStatus(std::int32_t* state, std::int16_t* shutterOpen) {
  if (shutterOpen) *shutterOpen = 0;
  std::int32_t result = CAMSTATE_IDLE;
  const auto report = [&] {
    if (state) *state = result;
  };
  if (m_exposing && m_grabber) {
    result = CAMSTATE_EXPOSING;
    bool finished = false;
    if (m_mode == VIDEO_MODE_AVI_CAPTURE) {
      if (zp::CurrentClock().NowMs() < m_aviEndMs) return report();
      AbortExposure();
      finished = true;
    }
    if (!finished) {
      // A long exposure needs both the control's done signal and a ready frame in the grabber
      // before it can end.
      if (LongExposure() && !(m_lx && m_lx->TakeDone())) return report();
      if (!m_grabber->frameReady) return report();
      if (m_mode == VIDEO_MODE_FRAME_INTEGRATION) {
        ++m_framesDone;
        IntegrateFrame();
        // With three frames wanted, the first two passes request another frame and keep reporting
        // "exposing"; the third falls through to idle. frameReady is cleared before the new
        // request so that the frame just added is not counted twice.
        if (m_framesDone < m_framesWanted) {
          m_grabber->frameReady = 0;
          m_grabber->grabRequest = 1;
          return report();
        }
      }
    }
  }
  if (m_grabber) m_grabber->frameReady = 0;
  m_exposing = false;
  result = CAMSTATE_IDLE;
  report();
}

std::int32_t CVideoCapturePlugIn::ReadOut(std::int16_t* done, std::int32_t* percent) {
  if (m_mono.empty() || !m_grabber) return -2;
  // StartExposure checked this already, but a format change since then may have rebuilt the
  // pipeline with a smaller frame.
  if (m_subX + m_subWidth > m_grabber->width || m_subY + m_subHeight > m_grabber->height) return -6;
  // Only the single frame is still waiting in the grabber at this point. This has to come before
  // the m_frameValid test, because adding the frame is what can clear that flag.
  if (m_mode == VIDEO_MODE_SINGLE_FRAME) IntegrateFrame();
  if (!m_frameValid) return -1;
  if (percent) *percent = 100;
  if (done) *done = 1;
  return 0;
}

zv::FrameSignal CVideoCapturePlugIn::LongExposureFrames::Frame() {
  zv::FrameSignal signal;
  if (zv::FrameGrabber* g = m_plugIn.m_grabber) {
    signal.ready = g->frameReady != 0;
    // The division turns nanoseconds into milliseconds: 40000000 becomes 40.
    signal.stampMs = g->timeStamp / 1000000;
  }
  return signal;
}

void CVideoCapturePlugIn::LongExposureFrames::ClearFrameReady() {
  if (m_plugIn.m_grabber) m_plugIn.m_grabber->frameReady = 0;
}

void CVideoCapturePlugIn::LongExposureFrames::ClearGrabRequest() {
  if (m_plugIn.m_grabber) m_plugIn.m_grabber->grabRequest = 0;
}

// Adds the grabber's current frame to both sums within the current subframe. It does nothing when
// sums or grabber are absent, when the frame is to be discarded, or once a frame of this exposure
// was invalid.
void CVideoCapturePlugIn::IntegrateFrame() {
  if (m_mono.empty() || m_colour.empty() || m_discardNextFrame || !m_frameValid || !m_grabber) return;
  const zv::Subframe area{m_subX, m_subY, m_subWidth, m_subHeight};
  if (zv::IntegrateFrame(*m_grabber, area, m_mono, m_colour)) return;
  // Only a frame the grabber itself marks invalid spoils the exposure; another failure to add it
  // leaves m_frameValid alone. The lock is needed because the streaming thread writes the
  // grabber's frame.
  std::lock_guard<std::mutex> hold(m_grabber->lock);
  if (!m_grabber->frameValid) m_frameValid = false;
}

// These are constant answers: no device is asked, and the state of the exposure has no influence.
std::int32_t CVideoCapturePlugIn::GetCoolerStatus(std::int32_t* state, double* temperature, double* setPoint,
                                                  std::int16_t* power) {
  if (state) *state = 4;
  if (temperature) *temperature = FLT_MAX;
  if (setPoint) *setPoint = FLT_MAX;
  if (power) *power = 101;
  return 0;
}

void CVideoCapturePlugIn::GetCameraInfo(std::int32_t* width, std::int32_t* height, std::int32_t* maxBinX,
                                        std::int32_t* maxBinY, std::int16_t* reserved20, std::int16_t* hasShutter,
                                        std::int16_t* reserved24, std::int16_t* reserved26,
                                        std::int16_t* hasGuideRelays, const CameraInfo**) {
  GetSensorSize(width, height);
  if (maxBinX) *maxBinX = 1;
  if (maxBinY) *maxBinY = 1;
  if (reserved20) *reserved20 = 0;
  if (hasShutter) *hasShutter = 0;
  if (reserved24) *reserved24 = 0;
  if (reserved26) *reserved26 = 1;
  if (hasGuideRelays) *hasGuideRelays = 0;
}

std::int32_t CVideoCapturePlugIn::GetCapabilities() {
  // The AVI capability follows the mode set by the last Open, so the answer can change from one
  // Open to the next.
  return kCapabilities | (m_mode == VIDEO_MODE_AVI_CAPTURE ? kCapAviCapture : 0);
}

// Swaps the third group between LPT and COM entries when the integration mode needs the other
// kind. True means the descriptor was changed; choosing a mode whose list is already in place
// returns false and leaves it alone.
bool CVideoCapturePlugIn::OnSetupOptionChange(std::int32_t controlId, HWND window, CameraDescriptor* descriptor) {
  if (controlId != kCaptureOptionControl || !window || !descriptor) return false;
  // The window is the host's combo box of the first group.
  auto* combo = qobject_cast<QComboBox*>(reinterpret_cast<QWidget*>(window));
  if (!combo || combo->currentIndex() < 0) return false;
  bool ok = false;
  // The item's data carries the option value, which is compared with the modes below; the row
  // number would not match them.
  const int value = combo->itemData(combo->currentIndex()).toInt(&ok);
  if (!ok) return false;
  if (value == kVideoModeParallel && m_listShowsComPorts) {
    SetLptOptions(descriptor->groups[2]);
    m_listShowsComPorts = false;
    return true;
  }
  if (value == VIDEO_MODE_SERIAL && !m_listShowsComPorts) {
    SetComOptions(descriptor->groups[2]);
    m_listShowsComPorts = true;
    return true;
  }
  return false;
}

namespace {

// What the settings menu reaches of the plug-in object.
class MenuTarget final : public zv::VideoSettingsTarget {
 public:
  explicit MenuTarget(CVideoCapturePlugIn& plugIn) : m_plugIn(plugIn) {}
  std::string CaptureDevicePath() const override {
    GstElement* source = m_plugIn.CaptureSource();
    // Not every source element has a "device" property, and asking GObject for an unknown one logs
    // a warning, so such sources give an empty path.
    if (!source || !g_object_class_find_property(G_OBJECT_GET_CLASS(source), "device")) return std::string();
    gchar* device = nullptr;
    g_object_get(source, "device", &device, nullptr);
    std::string path = device ? device : "";
    // g_object_get returns its own copy of the string, which has to be freed after it is copied
    // into path.
    g_free(device);
    return path;
  }
  void SuspendGraph() override { m_plugIn.SuspendGraphForFormatDialog(); }
  void ResumeGraph() override { m_plugIn.ResumeGraphAfterFormatDialog(); }
  void LoadCaptureFormat(int* width, int* height, std::int64_t* frameTime) const override {
    const zv::CaptureFormatSettings s = zv::LoadCaptureFormatSettings();
    *width = s.width;
    *height = s.height;
    *frameTime = s.frameTime;
  }
  void StoreCaptureFormat(int width, int height, std::int64_t frameTime) override {
    // The clamp also makes the narrowing to int lossless, since 10000000 fits in 32 bits.
    zv::StoreCaptureFormatSettings({width, height, static_cast<int>(std::clamp<std::int64_t>(frameTime, 0, 10000000))});
  }
  std::string AviPath() const override { return ::ReadString("AVIPath", ""); }
  std::string AviFile() const override { return ::ReadString("AVIFile", ""); }
  // The object takes over the path that StoreAviOutputPath returns, so the next AVI exposure uses
  // it without another Open.
  void StoreAviOutput(const std::string& path) override { m_plugIn.SetAviOutputPath(zv::StoreAviOutputPath(path)); }

 private:
  CVideoCapturePlugIn& m_plugIn;
};

zv::CameraSetupValues ValuesOf(const zv::CameraSetupSettings& s) {
  // The values are matched by position, so this order has to follow the member order of
  // CameraSetupValues.
  return {s.highBits, s.integControl, s.ampControl, s.ampWarmup, s.readoutDelay, s.pixW, s.pixH};
}

}  // namespace

void CVideoCapturePlugIn::ShowSetupDialog(HWND parent, const std::int32_t* optionValues, const char* const*) {
  // With option values (the camera set-up's Advanced button): "Camera Setup".
  if (optionValues) {
    // The dialog works on a copy, and settings are written only when it calls the function given
    // here. This object reads them in Open, so new pixel sizes or control bits take effect with
    // the next Open.
    zv::CCameraSetupDlg dialog(ValuesOf(zv::CameraSetupSettings::Load()), [](const zv::CameraSetupValues& v) {
      zv::CameraSetupSettings s;
      s.highBits = v.highBits;
      s.integControl = v.integControl;
      s.ampControl = v.ampControl;
      s.ampWarmup = v.ampWarmup;
      s.readoutDelay = v.readoutDelay;
      s.pixW = v.pixW;
      s.pixH = v.pixH;
      s.Store();
    });
    zv::RunSettingsWindow(dialog);
    return;
  }
  // Without (a Setup button): the menu under the button.
  if (parent) {
    MenuTarget target(*this);
    zv::CVideoSettingsMenu menu(target, reinterpret_cast<QWidget*>(parent), m_mode == VIDEO_MODE_AVI_CAPTURE,
                                zp::SystemDeviceFiles());
    menu.Run();
  }
  // A rebuilt pipeline may have a new size: the host reads the camera again.
  if (m_graphChanged) {
    // Open clears this flag too, so a pipeline changed and then opened afresh causes no notice
    // here.
    m_graphChanged = false;
    ZylarCCDReqInt(m_host, this, CCDREQ_SETTINGS_CHANGED, 0);
  }
}

bool CVideoCapturePlugIn::DoColorSynthesis(std::int32_t width, std::int32_t height, float*, float*, float*, float*) {
  // No colour data is touched; the answer only tells whether the given size equals the subframe of
  // the last accepted exposure.
  return width == m_subWidth && height == m_subHeight;
}

std::int32_t CVideoCapturePlugIn::SelectPlane(std::int32_t plane) {
  // The plane is only noted here; GetImageBuffer applies it and then forgets it, so it has to be
  // selected before each colour read.
  m_selectedPlane = plane;
  return 3;
}
