#pragma once

// The capture pipeline of one opened video camera: source -> capsfilter
// (the stored capture format) -> tee, and from the tee the BGR appsink of
// the frame grabber (not in the AVI mode) and the live window's branch (when
// a live sink is given). An AVI recording branch (queue -> avimux ->
// filesink) is added on demand and ended by EOS while the live video goes on.

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "VideoDevices.h"

namespace zylar::video {

// The frames of one capture pipeline. Grab request, frame ready and the time
// stamp are shared with GStreamer's streaming thread; the frame and its size
// are read and written under lock.
struct FrameGrabber {
  std::atomic<int> grabRequest{0};   // nonzero: copy the next frame
  std::atomic<int> frameReady{0};    // set when a frame was copied
  std::atomic<std::int64_t> timeStamp{0};  // CurrentClock() in ns after the last copy
  std::atomic<bool> everyFrame{false};     // copy every frame, not one per request
  std::mutex lock;
  int width = 0;           // of the negotiated frames
  int height = 0;
  std::size_t stride = 0;  // bytes per row as GStreamer lays them out
  bool frameValid = true;  // false after a frame of an unexpected size
  std::vector<std::uint8_t> frame;  // top-down rows at stride
};

// The format asked of the device; 0 leaves a value to the device.
struct CaptureFormat {
  int width = 0;
  int height = 0;
  std::int64_t frameTime = 0;  // 100 ns per frame
};

// Where the live window's frames go: called on GStreamer's streaming thread
// for every frame, top-down BGR rows at stride; the data is valid during the
// call only.
class LiveFrameSink {
 public:
  virtual ~LiveFrameSink() = default;
  virtual void OnLiveFrame(const std::uint8_t* data, int width, int height, std::size_t stride) = 0;
};

// How a pipeline is built: the AVI mode has no frame grabber branch.
struct CaptureOptions {
  bool aviMode = false;
  LiveFrameSink* live = nullptr;  // not owned; outlives the pipeline
};

// The step codes of a failed build, for diagnosis.
enum CaptureStep : int {
  kStepPipeline = 1,     // the pipeline cannot be made
  kStepNoDevice = 2,     // no video device with that index
  kStepAddSource = 3,    // the source cannot be added
  kStepGrabber = 4,      // the grabber's elements cannot be made
  kStepGrabberCaps = 5,  // (no counterpart: the grabber takes BGR from videoconvert)
  kStepAddGrabber = 6,   // the grabber cannot be added or linked
  kStepNoFormat = 13,    // no frames negotiated
  kStepLiveWindow = 14,  // the live window's branch cannot be made
  kStepRun = 15,         // the pipeline cannot be run
};

class CaptureGraph {
 public:
  CaptureGraph() = default;
  CaptureGraph(const CaptureGraph&) = delete;
  CaptureGraph& operator=(const CaptureGraph&) = delete;
  ~CaptureGraph() { TearDown(); }

  // Builds and runs the pipeline for the sourceIndex-th readable device.
  // A format the device refuses falls back to the device's own. 0 on
  // success (grabber sized, FramePeriodMs() set), else negative with step.
  int Build(VideoDeviceProvider& devices, int sourceIndex, const CaptureFormat& format, FrameGrabber& grabber,
            int& step, const CaptureOptions& options = {});
  // Stops the pipeline and takes everything after the source away; the
  // source stays (a device's own settings pages work on it). Nothing when
  // no pipeline exists.
  void Suspend();
  // Builds the rest of the pipeline again after the kept source and runs it,
  // as Build does. Negative (step set) without a kept source or on failure.
  int Resume(const CaptureFormat& format, FrameGrabber& grabber, int& step, const CaptureOptions& options = {});
  void TearDown();
  bool Built() const { return m_pipeline != nullptr; }
  bool Running() const { return m_running; }
  // The device's source element while a pipeline exists (owned here), else null.
  GstElement* Source() const { return m_source; }
  // Time between frames of the negotiated format: (frame time in 100 ns +
  // 5000) / 10000 ms; 0 when the format has no rate.
  int FramePeriodMs() const { return m_periodMs; }

  // Adds a recording branch writing path. False when it cannot be added.
  bool StartRecording(const std::string& path);
  // Ends the recording: EOS into its branch, wait until the file sink has it
  // (headers and index written), then the branch goes. False when the file
  // could not be finished in time.
  bool StopRecording();
  bool Recording() const { return m_record.bin != nullptr; }

 private:
  int BuildDownstream(const CaptureFormat* format, FrameGrabber& grabber, int& step, const CaptureOptions& options);
  int BuildOrFallBack(const CaptureFormat& format, FrameGrabber& grabber, int& step, const CaptureOptions& options);
  void RemoveDownstream();
  static GstFlowReturn OnSample(GstElement* sink, gpointer data);
  static GstFlowReturn OnLiveSample(GstElement* sink, gpointer data);

  GstElement* m_pipeline = nullptr;
  GstElement* m_source = nullptr;  // a reference of our own
  GstElement* m_tee = nullptr;
  std::vector<GstElement*> m_downstream;  // in the pipeline after the source
  bool m_running = false;
  FrameGrabber* m_grabber = nullptr;
  int m_periodMs = 0;
  struct Record {
    GstElement* bin = nullptr;
    GstPad* teePad = nullptr;
    std::mutex lock;
    std::condition_variable done;
    bool eos = false;
  } m_record;
};

}  // namespace zylar::video
