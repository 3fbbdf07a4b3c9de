#pragma once

// The host callback that the main program hands to the camera control
// library (InitCCDControl). The order of the operations is the interface
// between the two modules: fourteen operations, then the virtual destructor.
// The main program owns the object; the library never deletes it and calls it
// only on the user-interface thread, from its window and its timer, until
// ShutdownCCDDLL has returned.

#include <cstdint>

// Events of Notify.
inline constexpr int CCDNOTIFY_IMAGE_NEW = 0;        // a main-camera frame for a new image window
inline constexpr int CCDNOTIFY_IMAGE_UPDATE = 1;     // a main-camera frame for the current camera window
inline constexpr int CCDNOTIFY_GUIDER_IMAGE = 2;     // a guider frame
inline constexpr int CCDNOTIFY_ABORTED = 7;          // a series was stopped or a camera is closing
inline constexpr int CCDNOTIFY_CORRECTION_START = 9;  // a guide pulse with movement starts
inline constexpr int CCDNOTIFY_CORRECTION_END = 10;   // the correction ended and the mount settled

// GuiderNotify codes.
inline constexpr int GUIDERNOTIFY_TRACKING = 2;     // data: a GuiderTrackingRecord
inline constexpr int GUIDERNOTIFY_ANGLE = 3;        // data: the calibrated angle (float, degrees)
inline constexpr int GUIDERNOTIFY_STOPPED = 6;      // no data
inline constexpr int GUIDERNOTIFY_CALIBRATION = 8;  // data: float X[5] then float Y[5]

// One tracking frame (code 2): for a frame without an acceptable star only
// the time is filled and the peak is 0.
struct GuiderTrackingRecord {
  std::int32_t time;     // seconds since 1970, taken after the readout
  float errorX;          // star position minus guide star position, frame pixels
  float errorY;
  float starX;           // the star on the sensor: window origin + guide star + error
  float starY;
  std::int32_t correctionX;  // the pulses sent, 1/100 s, signed
  std::int32_t correctionY;
  std::uint16_t peak;    // the brightest sample (unsigned: 16-bit cameras pass 32767)
  std::uint16_t unused;
};
static_assert(sizeof(GuiderTrackingRecord) == 32, "the tracking record is 32 bytes");

class CVCallback {
 public:
  // 0: an image or guiding event; value is 0.
  virtual void Notify(int event, int value) = 0;
  virtual bool Reserved1(int a, int b, int c, int d) = 0;
  virtual std::uint8_t Reserved2() = 0;
  virtual int Reserved3(int a) = 0;
  virtual bool Reserved4(int a, int b, int c) = 0;
  virtual int Reserved5() = 0;
  // 6: whether the host wants what the library asks about (a follow-up exposure).
  virtual bool Query(int what, int value) = 0;
  // 7: guider data: 2 a tracking record, 3 the calibrated angle, 6 guider
  // stopped (null data), 8 calibration positions. data belongs to the library.
  virtual bool GuiderNotify(int code, void* data) = 0;
  virtual bool Reserved8(int a, int b) = 0;
  virtual int Reserved9(int a) = 0;
  // 10: show the help page of a context id.
  virtual void ShowHelp(int helpId) = 0;
  virtual void Reserved11(int a) = 0;
  // 12: switch the night-vision mode (0 off, 1 red, 2 blue, 3 dim; -1 a
  // repeated request); true when the mode before the call was not 0.
  virtual bool SetNightVision(int mode) = 0;
  virtual int Reserved13() = 0;
  // 14.
  virtual ~CVCallback() = default;
};
