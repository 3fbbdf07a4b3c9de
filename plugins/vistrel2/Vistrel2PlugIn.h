#pragma once

// The camera plug-in of the second-generation deep-space cameras (752 x 581
// colour and mono, 3040 x 2024 Pro with and without cooler, 1392 x 1040
// Mono III): the plug-in operations turned into the camera's command
// protocol, the raw frame reduced, interleaved and cropped into the 16-bit
// image buffer, colour frames converted on request.
//
// Error codes (the int results): -6 no device object, -4 no camera or its
// endpoints missing, -2 no memory for the frame or work area, -1 ReadOut
// without a frame buffer, 402 the model not identified after five wakes,
// 403 command 7 failed, 404 the readout window (command 11) failed, 405 the
// offset (command 8) failed, 406 the exposure failed, was refused or its
// subframe lies outside the binned sensor, 407 the frame read failed (one-pass
// models and binning 2), 408 the full frame of a long exposure, 409 the first
// field, 410 the status while waiting for the second field (or the wait ran
// past the exposure time and its margin), 411 the second field, 412 the
// second field's exposure failed or was refused.
//
// All operations run on the caller's thread; ReadOut blocks until the whole
// frame is in. Durations are in milliseconds (the camera information says so).

#include <cstdint>
#include <memory>
#include <string>

#include "PlugInSettings.h"
#include "Vistrel2Settings.h"
#include "Vistrel2Protocol.h"
#include "zylar/CameraPlugIn.h"

// The dialogs' widget half, loaded once from the plug-in's own folder and
// kept loaded; null when the library is missing or the process has no
// widget application.
CVistrel2Dialogs* Vistrel2DialogsUi();
// For tests, whose plug-in code is not in the library's folder: where to
// load the dialogs from (empty: the plug-in's folder).
void SetVistrel2DialogsFolder(const std::string& folder);

// The modeless low-supply warning (window 107) of one plug-in object: shown
// while the Pro camera's supply is low, its window made at the first low
// reading where the process can show one.
class CDlgLowPowerState {
 public:
  void Show();
  void Hide();
  bool Visible() const { return m_visible; }

 private:
  bool m_visible = false;
  std::unique_ptr<CLowPowerWindow> m_window;
};

// Waits for the second field end this long after the exposure time.
inline constexpr std::int64_t kSecondFieldMarginMs = 10000;

class CVistrel2PlugIn final : public CZylarCCDPlugIn, public CPlugInSettings {
 public:
  CVistrel2PlugIn();
  ~CVistrel2PlugIn() override;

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
  void ShowSetupDialog(HWND parent, const std::int32_t* optionValues, const char* const* connectText) override;
  bool DoColorSynthesis(std::int32_t width, std::int32_t height, float* raw, float* red, float* green,
                        float* blue) override;
  std::int32_t SelectPlane(std::int32_t) override { return 1; }
  std::int32_t OnDeviceChange(WPARAM, LPARAM) override { return -1; }

  // CPlugInSettings: the common helpers.
  void WriteFloat(const char* key, float value) override;
  void WriteInt(const char* key, int value) override;
  void WriteString(const char* key, const char* text) override;
  float ReadFloat(const char* key, float min, float max, float def) override;
  int ReadInt(const char* key, int min, int max, int def) override;
  std::string ReadString(const char* key, const char* def) override;

  // What the tests look at.
  const CVistrel2Protocol& Protocol() const { return m_usb; }
  bool LowPowerWindowShown() const { return m_lowPower && m_lowPower->Visible(); }
  bool HasLowPowerWindow() const { return m_lowPower != nullptr; }
  bool LongExposure() const { return m_long; }
  int CalibrationState() const { return m_usb.calibrationState; }
  float ExposureScale() const { return m_usb.exposureScale; }
  static int OpenCount();

 private:
  // The clock calibration of GetStatus; the supply check of ReadStatus.
  void CalibrateClock();
  void CheckSupply(int supply);
  std::int32_t ReadTwoFields();
  std::size_t FrameWords() const;

  // The last StartExposure.
  std::uint32_t m_duration = 0;
  int m_x = 0, m_y = 0, m_width = 0, m_height = 0, m_binning = 1;
  bool m_long = false;
  int m_mode = 0;
  CVistrel2Protocol m_usb;  // device, endpoints, model, scale, window
  CameraInfo m_info{};
  std::int64_t m_startClock = 0;
  std::int64_t m_startTicks = 0;
  std::uint8_t m_shortThreshold = 0;
  std::unique_ptr<std::uint16_t[]> m_frame;
  std::unique_ptr<CDlgLowPowerState> m_lowPower;
};
