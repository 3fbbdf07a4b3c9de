#pragma once

// The camera plug-in of the first-generation deep-space camera: an interlaced
// 752 × 582 colour sensor reached through QuillDLL.so, loaded from the
// plug-in's own folder when the camera is opened and freed when it is
// closed. Exposures run on a worker thread that sends the register block
// (only when it changed, then lets the camera settle 500 ms) and reads the
// frame; the host polls GetStatus and reads out once the worker has ended.
//
// Results: Open 0, -1 (the camera is in use by another object, QuillDLL or
// one of its entry points missing, or the camera not openable), -2 (no
// memory for the buffers); StartExposure 0, -1 (not open, or no worker
// thread), -6 (the previous exposure still runs 1.1 × the new duration
// later); ReadOut 0, or -1 after reporting done for an unsupported binning,
// a subframe outside the binned frame or a frame that missed data.
//
// Threads: every operation on the host's thread; the worker only calls
// QuillDLL and waits through the platform's wait seam. Durations in ms.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "QuillDLL.h"
#include "platform/ModuleLoader.h"
#include "zylar/CameraPlugIn.h"

// A stopwatch on the process's clock (CurrentClock).
class CStopwatch {
 public:
  CStopwatch() { Restart(); }
  void Restart();
  std::int64_t ElapsedMs() const;

 private:
  std::int64_t m_startNs = 0;
};

// The register record of an exposure, as last sent.
struct KavroRegisterRecord {
  std::int32_t value = -1;
  std::uint8_t half = 0, gain = 0, offset = 0, fast = 0, binned = 0, longExposure = 0;
  bool operator==(const KavroRegisterRecord&) const = default;
};

// What the worker sends for an exposure.
KavroRegisterRecord MakeRegisterRecord(std::int32_t duration, std::int32_t binY, bool fast, bool usb20, int gain,
                                       int offset);

class CKavroPlugIn final : public CZylarCCDPlugIn {
 public:
  CKavroPlugIn();
  ~CKavroPlugIn() override;

  void GetDescriptor(CameraDescriptor* descriptor, std::int16_t* hasCameraInfo, std::int16_t* extra1,
                     std::int16_t* extra2) override;
  std::int32_t Open(const char* connectText, const std::int32_t optionValues[5]) override;
  void Close() override;
  void GetSensorSize(std::int32_t* width, std::int32_t* height) override;
  void GetSubframe(std::int32_t* x, std::int32_t* y, std::int32_t* width, std::int32_t* height) override;
  std::int16_t GetPixelSize(double* width, double* height, std::int16_t binned) override;
  std::uint16_t* GetImageBuffer() override { return m_image.get(); }
  std::int32_t StartExposure(std::int32_t duration, std::int32_t x, std::int32_t y, std::int32_t width,
                             std::int32_t height, std::int32_t binX, std::int32_t binY, std::int16_t openShutter,
                             std::int16_t fastReadout, std::int16_t guiderFlag) override;
  void AbortExposure() override;
  std::int32_t ReadOut(std::int16_t* done, std::int32_t* percent) override;
  std::int16_t Reserved10(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) override { return 0; }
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
  // Dialog 101, modal, without a parent.
  void ShowSetupDialog(HWND parent, const std::int32_t* optionValues, const char* const* connectText) override;
  bool DoColorSynthesis(std::int32_t width, std::int32_t height, float* raw, float* red, float* green,
                        float* blue) override;

  // What the tests look at.
  bool Usb20() const { return m_usb20; }
  const KavroRegisterRecord& LastRecord() const { return m_lastRecord; }

 private:
  bool BindQuillDLL();
  bool IsQuillDLLBound() const;
  void UnbindQuillDLL();
  void ExposureWorker(std::int32_t duration, std::int32_t binY, bool fast);
  // Joins a worker that has ended.
  void ReapWorker();

  zylar::platform::Module m_quill;
  QuillOpenUsbFn m_openUSB = nullptr;
  QuillSendRegisterFn m_sendRegister = nullptr;
  QuillReadFn m_readUSB11 = nullptr;
  QuillReadFn m_readUSB2 = nullptr;
  QuillGetDataFn m_getData = nullptr;
  QuillSendEp1Fn m_sendEP1_1BYTE = nullptr;
  QuillIsUsb20Fn m_IsUSB20 = nullptr;

  CameraInfo m_info{};
  std::unique_ptr<std::uint8_t[]> m_raw;
  std::unique_ptr<std::uint16_t[]> m_image;
  std::int32_t m_duration = 0, m_x = 0, m_y = 0, m_width = 0, m_height = 0, m_binX = 1, m_binY = 1;
  bool m_fast = false;
  std::thread m_worker;
  std::atomic<bool> m_workerRunning{false};
  std::atomic<bool> m_frameWhole{false};
  bool m_opened = false;
  bool m_usb20 = false;
  bool m_ownsCamera = false;
  KavroRegisterRecord m_lastRecord;
  CStopwatch m_stopwatch;
  std::int64_t m_abortThreshold = INT32_MAX;
};
