/*
 * Runs a camera through one GStreamer pipeline: source, caps filter and tee, with a branch for
 * grabbed frames, one for live display and a recording bin that comes and goes. Build makes all of
 * it but the recording; Suspend removes what follows the source, and Resume builds that part again
 * on the same source. The sample callbacks run on GStreamer's streaming threads and share the
 * FrameGrabber with its readers through its lock and atomics. Failures are reported through step,
 * and whatever was half built is removed.
 */
#include "CaptureGraph.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <chrono>
#include <cstring>

#include "AviFrames.h"
#include "GstRuntime.h"
#include "platform/Clock.h"

namespace zylar::video {
namespace {

// Start-up waits in slices of 20 ms so that an error on the bus is noticed soon. The state change
// and the caps each have a full limit, so a start can take about 20 s.
constexpr GstClockTime kStartLimit = 10 * GST_SECOND;
constexpr GstClockTime kSlice = 20 * GST_MSECOND;
constexpr auto kFinishLimit = std::chrono::seconds(10);

}  // namespace

// Copies a frame into the grabber when one is asked for. The sample is pulled even when nobody
// wants it, as it would otherwise stay in the sink.
GstFlowReturn CaptureGraph::OnSample(GstElement* element, gpointer data) {
  auto* g = static_cast<FrameGrabber*>(data);
  GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(element));
  if (!sample) return GST_FLOW_EOS;
  if (!g->grabRequest.load()) {
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  // Without everyFrame a request is good for one frame and is used up here.
  if (!g->everyFrame.load()) g->grabRequest.store(0);
  GstVideoInfo info;
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  {
    // Size, stride and pixels are compared and copied under the lock, so that a reader never sees
    // a frame half written.
    std::lock_guard<std::mutex> hold(g->lock);
    const std::size_t stride = static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
    const std::size_t bytes = stride * static_cast<std::size_t>(g->height);
    // A frame of another size than the pipeline negotiated is no frame of it.
    if (GST_VIDEO_INFO_WIDTH(&info) != g->width || GST_VIDEO_INFO_HEIGHT(&info) != g->height ||
        stride != g->stride || map.size < bytes) {
      g->frameValid = false;
    } else {
      g->frame.resize(bytes);
      std::memcpy(g->frame.data(), map.data, bytes);
      g->frameValid = true;
    }
  }
  gst_buffer_unmap(buffer, &map);
  gst_sample_unref(sample);
  // Set after the copy, so whoever sees it finds the result in place. It is also set for a frame
  // of the wrong size; frameValid tells the two apart.
  g->frameReady.store(1);
  g->timeStamp.store(platform::CurrentClock().Now().count());
  return GST_FLOW_OK;
}

// Lends each frame to the live sink on the streaming thread. The pixels are unmapped right after
// the call, so the sink must copy what it wants to keep.
GstFlowReturn CaptureGraph::OnLiveSample(GstElement* element, gpointer data) {
  auto* live = static_cast<LiveFrameSink*>(data);
  GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(element));
  if (!sample) return GST_FLOW_EOS;
  GstVideoInfo info;
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (caps && buffer && gst_video_info_from_caps(&info, caps) && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
    const std::size_t stride = static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
    // The last row may come without its padding: width 5, height 2 and stride 16 need 16 + 15 = 31
    // bytes.
    if (width > 0 && height > 0 && map.size >= stride * static_cast<std::size_t>(height - 1) + width * 3u)
      live->OnLiveFrame(map.data, width, height, stride);
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// Starts from nothing each time, so it may be called on a graph that is already running. Returns
// 0, or -1 with step naming the stage that failed and the graph torn down.
int CaptureGraph::Build(VideoDeviceProvider& devices, int sourceIndex, const CaptureFormat& format,
                        FrameGrabber& grabber, int& step, const CaptureOptions& options) {
  TearDown();
  if (!EnsureGstreamer()) {
    step = kStepPipeline;
    return -1;
  }
  GstElement* source = SelectVideoSource(devices, sourceIndex);
  if (!source) {
    step = kStepNoDevice;
    return -1;
  }
  // Gives m_source a reference of its own, which TearDown returns.
  m_source = GST_ELEMENT(gst_object_ref_sink(source));
  m_pipeline = gst_pipeline_new("capture");
  if (!m_pipeline) {
    step = kStepPipeline;
    TearDown();
    return -1;
  }
  if (!gst_bin_add(GST_BIN(m_pipeline), GST_ELEMENT(gst_object_ref(m_source)))) {
    step = kStepAddSource;
    TearDown();
    return -1;
  }
  const int r = BuildOrFallBack(format, grabber, step, options);
  if (r != 0) TearDown();
  return r;
}

// Needs the pipeline and source of an earlier Build. Unlike Build, it keeps both when it fails, so
// it can be tried again with another format.
int CaptureGraph::Resume(const CaptureFormat& format, FrameGrabber& grabber, int& step,
                         const CaptureOptions& options) {
  if (!m_pipeline || !m_source) {
    step = kStepNoDevice;
    return -1;
  }
  RemoveDownstream();
  return BuildOrFallBack(format, grabber, step, options);
}

int CaptureGraph::BuildOrFallBack(const CaptureFormat& format, FrameGrabber& grabber, int& step,
                                  const CaptureOptions& options) {
  int r = BuildDownstream(&format, grabber, step, options);
  // A second try makes sense only if the format asked for something. With kStepGrabber a basic
  // element could not be made, and no other format would change that.
  if (r != 0 && step != kStepGrabber && (format.width || format.height || format.frameTime)) {
    // The device refused the stored format: it runs in its own.
    RemoveDownstream();
    r = BuildDownstream(nullptr, grabber, step, options);
  }
  if (r != 0) RemoveDownstream();
  return r;
}

// Builds and starts everything after the source. A null format leaves the choice to the device. On
// failure the parts stay in the pipeline for the caller to clear with RemoveDownstream.
int CaptureGraph::BuildDownstream(const CaptureFormat* format, FrameGrabber& grabber, int& step,
                                  const CaptureOptions& options) {
  const auto make = [this](const char* factory, const char* name = nullptr) {
    GstElement* e = gst_element_factory_make(factory, name);
    if (e && gst_bin_add(GST_BIN(m_pipeline), e)) {
      // Remembered so that RemoveDownstream can take it out again; the bin owns the element and
      // this pointer only borrows it.
      m_downstream.push_back(e);
      return e;
    }
    if (e) gst_object_unref(e);
    return static_cast<GstElement*>(nullptr);
  };
  GstElement* filter = make("capsfilter");
  m_tee = make("tee");
  if (!filter || !m_tee) {
    step = kStepGrabber;
    return -1;
  }
  // Branches come and go (the recording's); frames with no branch are dropped.
  g_object_set(m_tee, "allow-not-linked", TRUE, nullptr);
  GstCaps* wanted = gst_caps_new_empty_simple("video/x-raw");
  if (format) {
    // A field of 0 puts no limit on the device. The frame time is in units of 100 ns, so 400000
    // asks for 10000000 / 400000 = 25 frames a second.
    if (format->width > 0) gst_caps_set_simple(wanted, "width", G_TYPE_INT, format->width, nullptr);
    if (format->height > 0) gst_caps_set_simple(wanted, "height", G_TYPE_INT, format->height, nullptr);
    if (format->frameTime > 0)
      gst_caps_set_simple(wanted, "framerate", GST_TYPE_FRACTION, 10000000, static_cast<int>(format->frameTime),
                          nullptr);
  }
  g_object_set(filter, "caps", wanted, nullptr);
  gst_caps_unref(wanted);
  if (!gst_element_link_many(m_source, filter, m_tee, nullptr)) {
    step = kStepAddGrabber;
    return -1;
  }
  // A BGR appsink on a leaky queue after the tee.
  const auto branch = [&](const char* name, GCallback callback, gpointer data) {
    GstElement* queue = make("queue");
    GstElement* convert = make("videoconvert");
    GstElement* sink = make("appsink", name);
    if (!queue || !convert || !sink) return false;
    GstCaps* bgr = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr);
    gst_app_sink_set_caps(GST_APP_SINK(sink), bgr);
    gst_caps_unref(bgr);
    // Frames are handed on as they arrive, not by the clock, and only the newest is held. The
    // new-sample signal is not sent unless emit-signals is on.
    g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, "emit-signals", TRUE, nullptr);
    // Leaky mode 2 throws away the oldest buffers when the queue is full, so a slow consumer loses
    // frames instead of holding up the tee and the other branches.
    g_object_set(queue, "leaky", 2, "max-size-buffers", 2u, nullptr);
    if (!gst_element_link_many(m_tee, queue, convert, sink, nullptr)) return false;
    g_signal_connect(sink, "new-sample", callback, data);
    return true;
  };
  // In AVI mode there is no grabber branch, but the grabber still receives the size and stride
  // below.
  if (!options.aviMode && !branch("Grabber", G_CALLBACK(&CaptureGraph::OnSample), &grabber)) {
    step = kStepAddGrabber;
    return -1;
  }
  m_grabber = &grabber;
  if (options.live && !branch("Live", G_CALLBACK(&CaptureGraph::OnLiveSample), options.live)) {
    step = kStepLiveWindow;
    return -1;
  }

  // Running, and the frames' size and rate are what the pipeline
  // negotiated; an error on the bus (a format the device refuses) ends the
  // wait at once.
  GstRef<GstBus> bus(gst_element_get_bus(m_pipeline));
  const auto failed = [&bus] {
    GstMessage* m = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR);
    if (m) gst_message_unref(m);
    return m != nullptr;
  };
  bool started = gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  // Any result but ASYNC ends the wait, including NO_PREROLL, which live sources give. If the
  // change is still pending at the limit, the wait for caps decides.
  for (GstClockTime waited = 0; started && waited < kStartLimit; waited += kSlice) {
    const GstStateChangeReturn r = gst_element_get_state(m_pipeline, nullptr, nullptr, kSlice);
    if (r == GST_STATE_CHANGE_FAILURE || failed()) started = false;
    else if (r != GST_STATE_CHANGE_ASYNC) break;
  }
  if (!started) {
    step = kStepRun;
    return -1;
  }
  GstRef<GstPad> pad(gst_element_get_static_pad(m_tee, "sink"));
  GstCaps* caps = nullptr;
  // The tee's caps may arrive only with the first data, after the state change. An error or the
  // time limit leaves caps null, which is reported as kStepNoFormat.
  for (GstClockTime waited = 0; !caps && waited < kStartLimit; waited += kSlice) {
    caps = gst_pad_get_current_caps(pad.get());
    if (caps) break;
    if (failed()) break;
    g_usleep(kSlice / GST_USECOND);
  }
  GstVideoInfo info;
  const bool known = caps && gst_video_info_from_caps(&info, caps);
  if (caps) gst_caps_unref(caps);
  if (!known || !AviFrameSizeOk(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info))) {
    step = kStepNoFormat;
    return -1;
  }
  {
    // The pipeline is already playing, so OnSample may be reading these fields on another thread.
    std::lock_guard<std::mutex> hold(grabber.lock);
    grabber.width = GST_VIDEO_INFO_WIDTH(&info);
    grabber.height = GST_VIDEO_INFO_HEIGHT(&info);
    // The grabber's rows are BGR padded to 4 bytes, whatever the device sends.
    grabber.stride = (static_cast<std::size_t>(grabber.width) * 3 + 3) / 4 * 4;
    grabber.frameValid = true;
  }
  const int n = GST_VIDEO_INFO_FPS_N(&info), d = GST_VIDEO_INFO_FPS_D(&info);
  // At 30000/1001 frames a second this gives 333666 units of 100 ns, which is rounded to 33 ms. An
  // unknown rate gives a period of 0.
  const std::int64_t frameTime = n > 0 && d > 0 ? 10000000LL * d / n : 0;
  m_periodMs = static_cast<int>((frameTime + 5000) / 10000);
  m_running = true;
  step = 0;
  return 0;
}

// Returns the pipeline to the bare source. Does nothing without a pipeline, so it can be called at
// any stage of a failed build.
void CaptureGraph::RemoveDownstream() {
  if (!m_pipeline) return;
  // Must come before the pipeline stops, because the end of stream has to travel through running
  // elements to finish the file. This can block for up to kFinishLimit.
  if (Recording()) StopRecording();
  gst_element_set_state(m_pipeline, GST_STATE_NULL);
  m_running = false;
  for (GstElement* e : m_downstream) {
    gst_element_set_state(e, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline), e);
  }
  // Removal dropped the bin's references, so the borrowed pointers must be forgotten as well.
  m_downstream.clear();
  m_tee = nullptr;
  m_grabber = nullptr;
}

// The stopped source and the pipeline are kept, which is what Resume builds on.
void CaptureGraph::Suspend() { RemoveDownstream(); }

// Also clears up after a Build that stopped between source and pipeline. The pointers are set to
// null, so a second call finds nothing to do.
void CaptureGraph::TearDown() {
  RemoveDownstream();
  if (m_pipeline) gst_object_unref(m_pipeline);
  m_pipeline = nullptr;
  if (m_source) gst_object_unref(m_source);
  m_source = nullptr;
  m_periodMs = 0;
}

bool CaptureGraph::StartRecording(const std::string& path) {
  if (!m_pipeline || Recording() || path.empty()) return false;
  GstElement* bin = gst_bin_new(nullptr);
  GstElement* queue = gst_element_factory_make("queue", nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  GstElement* mux = gst_element_factory_make("avimux", nullptr);
  GstElement* sink = gst_element_factory_make("filesink", nullptr);
  if (!bin || !queue || !convert || !filter || !mux || !sink) {
    // None of these is in a bin yet, so each one that was made is released singly.
    for (GstElement* e : {bin, queue, convert, filter, mux, sink})
      if (e) gst_object_unref(e);
    return false;
  }
  // Fixes the pixel format that the muxer gets, whatever the camera sends.
  GstCaps* bgr = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr);
  g_object_set(filter, "caps", bgr, nullptr);
  gst_caps_unref(bgr);
  // With async off, the new sink does not make the running pipeline wait for its first buffer.
  g_object_set(sink, "location", path.c_str(), "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(bin), queue, convert, filter, mux, sink, nullptr);
  if (!gst_element_link_many(queue, convert, filter, mux, sink, nullptr)) {
    // The bin owns the elements by now and frees them with it.
    gst_object_unref(bin);
    return false;
  }
  // The ghost pad makes the queue's input the input of the whole bin, so the tee can be linked to
  // it.
  GstRef<GstPad> queueSink(gst_element_get_static_pad(queue, "sink"));
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", queueSink.get()));
  {
    // Clears the mark of an earlier recording, which would end the wait in StopRecording at once.
    std::lock_guard<std::mutex> hold(m_record.lock);
    m_record.eos = false;
  }
  GstRef<GstPad> fileSink(gst_element_get_static_pad(sink, "sink"));
  // Watches for the end of stream at the file sink's input. It gets there only after the muxer has
  // written its closing data, so it shows that the file is complete. The probe holds a pointer to
  // m_record, which must therefore stay where it is while the bin exists.
  gst_pad_add_probe(
      fileSink.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
          auto* r = static_cast<Record*>(data);
          std::lock_guard<std::mutex> hold(r->lock);
          r->eos = true;
          r->done.notify_all();
        }
        return GST_PAD_PROBE_OK;
      },
      &m_record, nullptr);
  gst_bin_add(GST_BIN(m_pipeline), bin);
  // The bin is brought to the pipeline's state before the tee is linked, so that no frame meets
  // elements that are not ready.
  if (!gst_element_sync_state_with_parent(bin)) {
    gst_element_set_state(bin, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline), bin);
    return false;
  }
  m_record.teePad = gst_element_request_pad_simple(m_tee, "src_%u");
  GstRef<GstPad> binSink(gst_element_get_static_pad(bin, "sink"));
  if (!m_record.teePad || gst_pad_link(m_record.teePad, binSink.get()) != GST_PAD_LINK_OK) {
    if (m_record.teePad) gst_element_release_request_pad(m_tee, m_record.teePad);
    if (m_record.teePad) gst_object_unref(m_record.teePad);
    m_record.teePad = nullptr;
    gst_element_set_state(bin, GST_STATE_NULL);
    // The pipeline owns the bin, so removing it frees the bin with its elements.
    gst_bin_remove(GST_BIN(m_pipeline), bin);
    return false;
  }
  m_record.bin = bin;
  return true;
}

// Ends the file and removes the bin. Returns false when nothing was recording or when the end did
// not reach the file within the limit; in the latter case the bin is removed all the same.
bool CaptureGraph::StopRecording() {
  if (!Recording()) return false;
  GstElement* bin = m_record.bin;
  GstPad* teePad = m_record.teePad;
  GstRef<GstPad> binSink(gst_element_get_static_pad(bin, "sink"));
  // Off the tee first, so that no frame follows the EOS into the muxer.
  gst_pad_unlink(teePad, binSink.get());
  gst_element_release_request_pad(m_tee, teePad);
  // Releasing the pad on the tee does not return the reference that came with requesting it.
  gst_object_unref(teePad);
  gst_pad_send_event(binSink.get(), gst_event_new_eos());
  bool finished;
  {
    std::unique_lock<std::mutex> hold(m_record.lock);
    // The flag is tested before waiting, so an end of stream that has already passed is not
    // missed. The lock is let go before the bin is stopped, because stopping waits for streaming
    // threads and the probe on them may need it.
    finished = m_record.done.wait_for(hold, kFinishLimit, [this] { return m_record.eos; });
  }
  gst_element_set_state(bin, GST_STATE_NULL);
  gst_bin_remove(GST_BIN(m_pipeline), bin);
  m_record.bin = nullptr;
  m_record.teePad = nullptr;
  return finished;
}

}  // namespace zylar::video
