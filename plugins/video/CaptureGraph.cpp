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

constexpr GstClockTime kStartLimit = 10 * GST_SECOND;
constexpr auto kFinishLimit = std::chrono::seconds(10);

}  // namespace

GstFlowReturn CaptureGraph::OnSample(GstElement* element, gpointer data) {
  auto* g = static_cast<FrameGrabber*>(data);
  GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(element));
  if (!sample) return GST_FLOW_EOS;
  if (!g->grabRequest.load()) {
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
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
  g->frameReady.store(1);
  g->timeStamp.store(platform::CurrentClock().Now().count());
  return GST_FLOW_OK;
}

int CaptureGraph::Build(VideoDeviceProvider& devices, int sourceIndex, const CaptureFormat& format,
                        FrameGrabber& grabber, int& step) {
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
  gst_object_ref_sink(source);
  int r = BuildWith(source, &format, grabber, step);
  if (r != 0 && (format.width || format.height || format.frameTime)) {
    // The device refused the stored format: it runs in its own.
    TearDown();
    GstElement* again = SelectVideoSource(devices, sourceIndex);
    if (again) {
      gst_object_ref_sink(again);
      r = BuildWith(again, nullptr, grabber, step);
      gst_object_unref(again);
    }
  }
  gst_object_unref(source);
  if (r != 0) TearDown();
  return r;
}

int CaptureGraph::BuildWith(GstElement* source, const CaptureFormat* format, FrameGrabber& grabber, int& step) {
  m_pipeline = gst_pipeline_new("capture");
  if (!m_pipeline) {
    step = kStepPipeline;
    return -1;
  }
  if (!gst_bin_add(GST_BIN(m_pipeline), GST_ELEMENT(gst_object_ref(source)))) {
    step = kStepAddSource;
    return -1;
  }
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  m_tee = gst_element_factory_make("tee", nullptr);
  GstElement* queue = gst_element_factory_make("queue", nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", "Grabber");
  if (!filter || !m_tee || !queue || !convert || !sink) {
    for (GstElement* e : {filter, m_tee, queue, convert, sink})
      if (e) gst_object_unref(e);
    m_tee = nullptr;
    step = kStepGrabber;
    return -1;
  }
  GstCaps* wanted = gst_caps_new_empty_simple("video/x-raw");
  if (format) {
    if (format->width > 0) gst_caps_set_simple(wanted, "width", G_TYPE_INT, format->width, nullptr);
    if (format->height > 0) gst_caps_set_simple(wanted, "height", G_TYPE_INT, format->height, nullptr);
    if (format->frameTime > 0)
      gst_caps_set_simple(wanted, "framerate", GST_TYPE_FRACTION, 10000000, static_cast<int>(format->frameTime),
                          nullptr);
  }
  g_object_set(filter, "caps", wanted, nullptr);
  gst_caps_unref(wanted);
  GstCaps* bgr = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr);
  gst_app_sink_set_caps(GST_APP_SINK(sink), bgr);
  gst_caps_unref(bgr);
  g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, "emit-signals", TRUE, nullptr);
  g_object_set(queue, "leaky", 2, "max-size-buffers", 2u, nullptr);
  gst_bin_add_many(GST_BIN(m_pipeline), filter, m_tee, queue, convert, sink, nullptr);
  if (!gst_element_link_many(source, filter, m_tee, queue, convert, sink, nullptr)) {
    step = kStepAddGrabber;
    return -1;
  }
  m_grabber = &grabber;
  g_signal_connect(sink, "new-sample", G_CALLBACK(&CaptureGraph::OnSample), &grabber);

  if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
      gst_element_get_state(m_pipeline, nullptr, nullptr, kStartLimit) == GST_STATE_CHANGE_FAILURE) {
    step = kStepRun;
    return -1;
  }
  // The frames' size and rate are what the pipeline negotiated.
  GstRef<GstPad> pad(gst_element_get_static_pad(sink, "sink"));
  GstCaps* caps = nullptr;
  for (int i = 0; i < 100 && !caps; ++i) {
    caps = gst_pad_get_current_caps(pad.get());
    if (!caps) g_usleep(50000);
  }
  GstVideoInfo info;
  const bool known = caps && gst_video_info_from_caps(&info, caps);
  if (caps) gst_caps_unref(caps);
  if (!known || !AviFrameSizeOk(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info))) {
    step = kStepNoFormat;
    return -1;
  }
  {
    std::lock_guard<std::mutex> hold(grabber.lock);
    grabber.width = GST_VIDEO_INFO_WIDTH(&info);
    grabber.height = GST_VIDEO_INFO_HEIGHT(&info);
    grabber.stride = static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
  }
  const int n = GST_VIDEO_INFO_FPS_N(&info), d = GST_VIDEO_INFO_FPS_D(&info);
  m_periodMs = n > 0 ? static_cast<int>((1000LL * d + n / 2) / n) : 0;
  step = 0;
  return 0;
}

void CaptureGraph::TearDown() {
  if (!m_pipeline) return;
  if (Recording()) StopRecording();
  gst_element_set_state(m_pipeline, GST_STATE_NULL);
  gst_object_unref(m_pipeline);
  m_pipeline = nullptr;
  m_tee = nullptr;
  m_grabber = nullptr;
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
    for (GstElement* e : {bin, queue, convert, filter, mux, sink})
      if (e) gst_object_unref(e);
    return false;
  }
  GstCaps* bgr = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr);
  g_object_set(filter, "caps", bgr, nullptr);
  gst_caps_unref(bgr);
  g_object_set(sink, "location", path.c_str(), "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(bin), queue, convert, filter, mux, sink, nullptr);
  if (!gst_element_link_many(queue, convert, filter, mux, sink, nullptr)) {
    gst_object_unref(bin);
    return false;
  }
  GstRef<GstPad> queueSink(gst_element_get_static_pad(queue, "sink"));
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", queueSink.get()));
  {
    std::lock_guard<std::mutex> hold(m_record.lock);
    m_record.eos = false;
  }
  GstRef<GstPad> fileSink(gst_element_get_static_pad(sink, "sink"));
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
    gst_bin_remove(GST_BIN(m_pipeline), bin);
    return false;
  }
  m_record.bin = bin;
  return true;
}

bool CaptureGraph::StopRecording() {
  if (!Recording()) return false;
  GstElement* bin = m_record.bin;
  GstPad* teePad = m_record.teePad;
  GstRef<GstPad> binSink(gst_element_get_static_pad(bin, "sink"));
  // Off the tee first, so that no frame follows the EOS into the muxer.
  gst_pad_unlink(teePad, binSink.get());
  gst_element_release_request_pad(m_tee, teePad);
  gst_object_unref(teePad);
  gst_pad_send_event(binSink.get(), gst_event_new_eos());
  bool finished;
  {
    std::unique_lock<std::mutex> hold(m_record.lock);
    finished = m_record.done.wait_for(hold, kFinishLimit, [this] { return m_record.eos; });
  }
  gst_element_set_state(bin, GST_STATE_NULL);
  gst_bin_remove(GST_BIN(m_pipeline), bin);
  m_record.bin = nullptr;
  m_record.teePad = nullptr;
  return finished;
}

}  // namespace zylar::video
