#pragma once

// The command protocol of the second-generation deep-space cameras: picking
// the camera among the present ones, 6-byte commands on bulk OUT endpoint
// 0x08, 8-byte replies and the frame data on bulk IN endpoint 0x82.
//
// Command packet: 0xA5, command (1-12), p0..p3. Reply: 0xA5, -, echo of the
// command, -, A, -, B, -. Frame data: 16-bit little-endian words, row after
// row of the model's raw row length, after the reply to command 4.
//
// One object drives one camera on the calling thread; the claims of cameras
// by objects are shared by every object of the library. Every operation
// answers false on failure; none throws. Waits (20 ms after a frame) go
// through the platform's waiter.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "PlugInSettings.h"
#include "UsbDevice.h"
#include "VistrelModels.h"

inline constexpr std::uint16_t kVistrelVendor = 0x1856;
inline constexpr std::uint16_t kVistrelProduct = 0x001E;
inline constexpr std::uint16_t kVistrelProductOld = 0x0003;
inline constexpr std::uint8_t kVistrelOutEndpoint = 0x08;
inline constexpr std::uint8_t kVistrelInEndpoint = 0x82;
inline constexpr unsigned kVistrelTimeoutMs = 4000;

// The camera's vendor and product ids (the set a CUsbDevice of the camera
// counts and opens).
const std::vector<UsbId>& VistrelIds();

class CVistrel2Protocol {
 public:
  explicit CVistrel2Protocol(CPlugInSettings& settings);
  ~CVistrel2Protocol();
  CVistrel2Protocol(const CVistrel2Protocol&) = delete;
  CVistrel2Protocol& operator=(const CVistrel2Protocol&) = delete;

  // Makes a new, closed device object over the camera's ids (closing any
  // previous one); false when it cannot be made (the process has no USB).
  bool CreateDevice();
  bool HasDevice() const { return m_device != nullptr; }
  CUsbDevice* Device() const { return m_device.get(); }

  // Picks the camera: instance 1 takes the first present camera of product
  // 0x001E not held by another object, else the first of 0x0003; any other
  // instance the first of either. Finds its endpoints and claims it.
  bool SelectDevice(int instance);
  bool OpenEndpoints(CUsbDevice& device);
  // One command and its reply (none for command 6). The reply loop drops
  // replies to other commands and ends after 4000 ms in all.
  bool SendCommand(int command, const std::uint8_t params[4], int* a, int* b);
  bool IdentifyModel();                                 // 1
  bool ReadStatus(int* state, int* supply = nullptr);   // 2: state; supply in 0.1 V
  // 3: the exposure value in ms (scaled and limited as the camera counts
  // it) and the readout mode; true when the camera accepted it.
  bool StartCameraExposure(unsigned value, int mode);
  // 4 and the frame: the rows the readout asks for (the full frame when
  // full), as words into destination, which holds capacity words; false
  // without writing when they would not fit.
  bool ReadFrameData(std::uint16_t* destination, std::size_t capacity, bool full);
  bool AbortCameraExposure();                           // 5
  bool WakeCamera();                                    // 6 on a fresh device
  bool QueryExposureFlag(std::uint8_t* flag);           // 7
  bool SetOffset();                                     // 8 with "Offset"
  bool ReadTickCounter(std::uint32_t* count);           // 9, extended to 32 bits
  bool SendFactoryValues(int gain, int offset, int substrate);  // 10
  bool SetWindowRows(int y, int height);                // 11
  bool ApplyCoolerFan();                                // 12 with "Cooler" and "Fan"
  // Closes and deletes the device and ends the claim.
  void CloseDevice();

  // The rows ReadFrameData reads for the present model and window.
  std::int64_t FrameRows(bool full) const;

  // What the protocol keeps of the camera and the exposure (fields of the
  // plug-in object).
  int modelIndex = 0;
  std::uint8_t colourFlag = 0;
  float exposureScale = 1.0f;
  int calibrationState = 0;   // of the clock calibration: the tick counter's extension resets in state 0
  std::uint32_t tickHigh = 0;
  int windowStart = 0;
  int windowCount = 0;
  int binning = 1;            // of the present exposure
  bool highSpeed = false;
  int speed = 5;

  const VistrelModelRow& Model() const { return VistrelModelTable[modelIndex]; }
  const VistrelModelSize& Size() const { return VistrelModelSizes[modelIndex]; }
  // The status text of the last failed transfer (kept, not shown).
  const char* LastStatusText() const { return m_statusText; }

  // Objects of the library that hold a camera now.
  static int Claims();

 private:
  // Keeps the status text of a failure; false.
  bool Fail(const CUsbEndPoint* endpoint);
  bool Fail(int usbStatus);
  // Writes a command packet, after aborting what is pending on the IN endpoint.
  bool WriteCommand(int command, const std::uint8_t params[4]);
  // The reply to command 4 and the frame's words.
  bool ReadWords(std::uint16_t* destination, std::size_t words);

  CPlugInSettings& m_settings;
  std::unique_ptr<CUsbDevice> m_device;
  CUsbEndPoint* m_in = nullptr;
  CUsbEndPoint* m_out = nullptr;
  std::vector<std::vector<std::uint8_t>> m_staging;  // the frame reads' buffers
  char m_statusText[96] = {};
};
