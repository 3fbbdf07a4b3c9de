#pragma once

// The camera plug-in of the autoguider camera (short form: slots 0 to 19
// and the destructor), over TRAQIF.so. The camera always reads its full
// 1280 × 1024 frame of 8-bit samples; the plug-in hands out the subframe as
// 16-bit values, smoothed by a 2 × 2 box sum when the settings window says
// so. Gain, noise reduction and smoothing come from traqwin.so, loaded from
// the plug-in's folder at the first successful open and kept; without it the
// gain is 8 and both flags are 0.
//
// Durations of StartExposure and PulseGuide are in 1/100 s. All operations
// on the host's thread; the exposure runs on TRAQIF's worker.

#include <cstdint>

#include "zylar/CameraPlugIn.h"

class CTraqCCDPlugIn final : public CZylarCCDPlugIn {
 public:
  CTraqCCDPlugIn() = default;
  ~CTraqCCDPlugIn() override = default;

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
  std::int32_t PulseGuide(std::int32_t x, std::int32_t y) override;
  std::int16_t IsPulseGuideDone() override;
  std::int32_t Reserved16(std::intptr_t) override { return 0; }
  void Reserved17() override {}
  std::int32_t Reserved18(std::intptr_t) override { return 0; }
  std::int16_t Reserved19() override { return 0; }

 private:
  std::int32_t m_width = 1280, m_height = 1024, m_x = 0, m_y = 0;
  int m_binX = 0;
  int m_open = 0;
  std::uint32_t m_pulseEnd = 0;
};
