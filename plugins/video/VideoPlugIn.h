#pragma once

// The video camera plug-in: any GStreamer video source (a planetary video
// camera or a webcam) as a camera of the camera library. An exposure is one
// of the modes of the "Integration" option group (VideoExposureMode): one
// frame, the sum of 1 to 256 frames, an AVI recording lasting the exposure
// time, or a long exposure of a modified webcam through control lines.
// Frames are summed into a mono image of (B + G + R) / 3 and a colour image
// of R, G, B samples, 16 bits each, which the host reads out.
//
// Results: Open 0; 6 in the long-exposure modes (their control lines are
// not part of this library); -4 when the pipeline cannot be built; -2 when
// the sums cannot be allocated. StartExposure 0; -3 subframe (times binning)
// outside the frame; 3 in a long-exposure mode (no timing thread); 4 the host
// refused the video exposure; 5 no usable AVI output file. ReadOut 0; -2 no
// sums; -6 subframe outside the frame; -1 the frame could not be read.
//
// Threads: every operation on the host's user-interface thread; GStreamer's
// streaming thread copies the requested frame into the object's grabber.
// Durations: StartExposure takes 1/100 s (the nine-output camera info).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CaptureGraph.h"
#include "LongExposureControl.h"
#include "VideoSettings.h"
#include "zylar/CameraPlugIn.h"

class CLiveVideoDlg;

// The exposure modes: the values of the "Integration" options.
enum VideoExposureMode : std::int32_t {
  VIDEO_MODE_SINGLE_FRAME = 0,
  VIDEO_MODE_FRAME_INTEGRATION = 1,
  VIDEO_MODE_AVI_CAPTURE = 2,
  VIDEO_MODE_SERIAL = 0x200,
  VIDEO_MODE_LXUSB = 0x201,
};
// Every long-exposure mode has this bit: the serial and box modes and the
// three parallel-port base addresses (0x378, 0x278, 0x3BC) that the parallel
// mode becomes.
inline constexpr std::int32_t VIDEO_MODE_LONG_EXPOSURE = 0x200;
inline constexpr std::int32_t kVideoModeParallel = 0x378;

inline constexpr int kCaptureOptionControl = 2400;  // the "Integration" combo box
inline constexpr std::int32_t kCapSetupNotify = 0x1;
inline constexpr std::int32_t kCapAdvancedSetup = 0x4;
inline constexpr std::int32_t kCapAviCapture = 0x400000;


// String 57349, shown when an AVI capture has no output file in the main program.
inline constexpr char kNoAviOutputText[] =
    "Before acquiring an AVI file, you must first specify the output file's destination location using the "
    "Setup button.";

class CVideoCapturePlugIn final : public CZylarCCDPlugIn {
 public:
  // Takes one of the library's two frame grabbers; Valid() is false when
  // both are taken (NewPlugIn then gives no object).
  CVideoCapturePlugIn();
  ~CVideoCapturePlugIn() override;
  CVideoCapturePlugIn(const CVideoCapturePlugIn&) = delete;
  CVideoCapturePlugIn& operator=(const CVideoCapturePlugIn&) = delete;
  bool Valid() const { return m_grabber != nullptr; }

  void GetDescriptor(CameraDescriptor* descriptor, std::int16_t* hasCameraInfo, std::int16_t* extra1,
                     std::int16_t* extra2) override;
  std::int32_t Open(const char* connectText, const std::int32_t optionValues[5]) override;
  void Close() override;
  void GetSensorSize(std::int32_t* width, std::int32_t* height) override;
  void GetSubframe(std::int32_t* x, std::int32_t* y, std::int32_t* width, std::int32_t* height) override;
  std::int16_t GetPixelSize(double* width, double* height, std::int16_t binned) override;
  std::uint16_t* GetImageBuffer() override;
  std::int32_t StartExposure(std::int32_t duration, std::int32_t x, std::int32_t y, std::int32_t width,
                             std::int32_t height, std::int32_t binX, std::int32_t binY, std::int16_t openShutter,
                             std::int16_t fastReadout, std::int16_t guiderFlag) override;
  void AbortExposure() override;
  std::int32_t ReadOut(std::int16_t* done, std::int32_t* percent) override;
  std::int16_t Reserved10(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) override { return 1; }
  std::int32_t GetCoolerStatus(std::int32_t* state, double* temperature, double* setPoint,
                               std::int16_t* power) override;
  void GetCameraInfo(std::int32_t* width, std::int32_t* height, std::int32_t* maxBinX, std::int32_t* maxBinY,
                     std::int16_t* reserved20, std::int16_t* hasShutter, std::int16_t* reserved24,
                     std::int16_t* reserved26, std::int16_t* hasGuideRelays, const CameraInfo** record) override;
  void GetStatus(std::int32_t* state, std::int16_t* shutterOpen) override;
  std::int32_t PulseGuide(std::int32_t, std::int32_t) override { return -1; }
  std::int16_t IsPulseGuideDone() override { return 1; }
  std::int32_t Reserved16(std::intptr_t) override { return -1; }
  void Reserved17() override {}
  std::int32_t Reserved18(std::intptr_t) override { return -1; }
  std::int16_t Reserved19() override { return 0; }
  void SelectGuideChip() override {}
  std::int32_t GetCapabilities() override;
  bool OnSetupOptionChange(std::int32_t controlId, HWND window, CameraDescriptor* descriptor) override;
  std::int32_t Reserved23(std::intptr_t, std::intptr_t) override { return -1; }
  std::int32_t Reserved24(std::intptr_t) override { return -1; }
  void Reserved25(std::intptr_t) override {}
  void ShowSetupDialog(HWND parent, const std::int32_t* optionValues, const char* const* connectText) override;
  bool DoColorSynthesis(std::int32_t width, std::int32_t height, float* raw, float* red, float* green,
                        float* blue) override;
  void GetGuideExposureSettings(GuideExposureSettings*) override {}
  std::int32_t SelectPlane(std::int32_t plane) override;
  std::int32_t OnDeviceChange(WPARAM, LPARAM) override { return -1; }
  std::int32_t Reserved37(std::intptr_t) override { return -1; }
  void Reserved39(std::intptr_t) override {}
  void Reserved43(std::intptr_t) override {}

  // Around a device's own format or source settings: the pipeline stops and
  // everything after the source goes (the graph-changed flag is set, the live
  // window closes); then it is built again with the stored format and the sums
  // are made for the new frame size. After a failed rebuild the object has no
  // sums (ReadOut -2) until the next Open.
  void SuspendGraphForFormatDialog();
  void ResumeGraphAfterFormatDialog();
  // The source element of the opened device while a pipeline exists, for
  // the device's own settings; null otherwise.
  GstElement* CaptureSource() const { return m_graph.Source(); }
  // The AVI output path (LoadAviSettings when made; the output file chooser
  // replaces it).
  const std::string& AviOutputPath() const { return m_aviPath; }
  void SetAviOutputPath(std::string path) { m_aviPath = std::move(path); }
  std::int32_t Mode() const { return m_mode; }
  bool GraphChanged() const { return m_graphChanged; }

  // What the tests look at.
  CLiveVideoDlg* LiveWindow() const { return m_live.get(); }
  int LastBuildStep() const { return m_lastStep; }
  int FramePeriodMs() const { return m_framePeriodMs; }
  const std::string& LastAviFile() const { return m_lastAviFile; }

 private:
  bool LongExposure() const { return (m_mode & VIDEO_MODE_LONG_EXPOSURE) != 0; }
  int BuildCaptureGraph(int& step);
  void TearDownCaptureGraph();
  bool AllocateSums();
  void FreeSums();
  void IntegrateFrame();
  void CreateLiveWindow();
  // The timing thread's view of the grabber and the exposure.
  class LongExposureFrames final : public zylar::video::LongExposureFrames {
   public:
    explicit LongExposureFrames(CVideoCapturePlugIn& plugIn) : m_plugIn(plugIn) {}
    zylar::video::FrameSignal Frame() override;
    void ClearFrameReady() override;
    void ClearGrabRequest() override;
    void IntegrateFrame() override { m_plugIn.IntegrateFrame(); }
    bool Exposing() override { return m_plugIn.m_exposing; }

   private:
    CVideoCapturePlugIn& m_plugIn;
  };
  zylar::video::CaptureOptions Options();

  ZylarCCDReqProc m_host = nullptr;
  zylar::video::FrameGrabber* m_grabber = nullptr;
  zylar::video::CaptureGraph m_graph;
  std::vector<std::uint16_t> m_mono;
  std::vector<std::uint16_t> m_colour;
  std::int32_t m_subWidth = 0, m_subHeight = 0, m_subX = 0, m_subY = 0;
  std::atomic<bool> m_exposing{false};  // also read by the timing thread
  bool m_graphChanged = false;
  bool m_discardNextFrame = false;
  double m_pixW = 0.0, m_pixH = 0.0;
  std::uint8_t m_idleByte = 0, m_integMask = 0, m_ampMask = 0;
  int m_ampWarmup = 0, m_readoutDelay = 0;
  int m_framePeriodMs = 0;
  std::int32_t m_exposureTimeMs = 0;
  LongExposureFrames m_lxFrames{*this};
  // The long-exposure lines and timing thread, made by the first long-exposure Open.
  std::unique_ptr<zylar::video::LongExposureControl> m_lx;
  bool m_listShowsComPorts = false;
  std::int32_t m_selectedPlane = -1;
  bool m_frameValid = true;
  std::unique_ptr<CLiveVideoDlg> m_live;
  bool m_opened = false;
  std::int32_t m_mode = VIDEO_MODE_SINGLE_FRAME;
  std::int32_t m_framesWanted = 0, m_framesDone = 0;
  std::int32_t m_sourceIndex = 0;
  std::int64_t m_aviEndMs = 0;
  std::string m_aviPath;
  std::string m_lastAviFile;
  int m_lastStep = 0;
};
