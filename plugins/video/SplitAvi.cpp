// SplitAVI: the frames of an AVI file as 24-bit bottom-up bitmaps
// (zylar/SplitAvi.h), decoded by GStreamer: filesrc -> decodebin ->
// videoconvert -> BGR appsink. One seek to the first frame asked for, then the
// frames are taken as the decoder delivers them, in one stream.

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "AviFrames.h"
#include "GstRuntime.h"
#include "platform/Clock.h"
#include "zylar/SplitAvi.h"

namespace zylar::video {
namespace {

// How long a pipeline may take to preroll or to hand on its next frame
// before the file counts as unreadable; a file decodes long before. Measured
// on the process's clock, so that a test's clock can run it out.
constexpr std::int64_t kStallLimitNs = 60'000'000'000;
constexpr GstClockTime kPullSlice = 200 * GST_MSECOND;

class StallTimer {
 public:
  StallTimer() : m_start(platform::CurrentClock().Now().count()) {}
  bool Over() const { return platform::CurrentClock().Now().count() - m_start >= kStallLimitNs; }

 private:
  std::int64_t m_start;
};

struct Linker {
  GstElement* convert = nullptr;
  std::atomic<bool> linked{false};
  std::atomic<bool> refused{false};  // a video stream too large to size
};

// Links the decoder's first raw video pad, unless its frame size is beyond
// what may be sized; every other pad stays unlinked (its stream is dropped
// by decodebin once the video one plays).
void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto* linker = static_cast<Linker*>(data);
  if (linker->linked) return;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  if (!caps) return;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  int width = 0, height = 0;
  const bool video = s && gst_structure_has_name(s, "video/x-raw") && gst_structure_get_int(s, "width", &width) &&
                     gst_structure_get_int(s, "height", &height);
  gst_caps_unref(caps);
  if (!video) return;
  if (!AviFrameSizeOk(width, height)) {
    linker->refused = true;
    return;
  }
  GstRef<GstPad> sink(gst_element_get_static_pad(linker->convert, "sink"));
  if (gst_pad_link(pad, sink.get()) == GST_PAD_LINK_OK) linker->linked = true;
}

// The index of the frame that starts at pts, at fps_n / fps_d.
std::int64_t FrameAt(GstClockTime pts, int fpsN, int fpsD) {
  return static_cast<std::int64_t>(
      gst_util_uint64_scale_round(pts, static_cast<guint64>(fpsN), static_cast<guint64>(fpsD) * GST_SECOND));
}

GstClockTime FrameStart(std::int64_t index, int fpsN, int fpsD) {
  return gst_util_uint64_scale(static_cast<guint64>(index), static_cast<guint64>(fpsD) * GST_SECOND,
                               static_cast<guint64>(fpsN));
}

// True when a streaming task of the pipeline has paused for good: before the
// first stream is linked that means the demuxer gave up (a file cut in its
// headers), whose error the decoder bin may keep to itself.
bool StreamingGaveUp(GstBin* bin) {
  bool paused = false;
  GstIterator* elements = gst_bin_iterate_recurse(bin);
  GValue element = G_VALUE_INIT;
  while (!paused && gst_iterator_next(elements, &element) == GST_ITERATOR_OK) {
    GstIterator* pads = gst_element_iterate_pads(GST_ELEMENT(g_value_get_object(&element)));
    GValue pad = G_VALUE_INIT;
    while (!paused && gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
      paused = gst_pad_get_task_state(GST_PAD(g_value_get_object(&pad))) == GST_TASK_PAUSED;
      g_value_reset(&pad);
    }
    g_value_unset(&pad);
    gst_iterator_free(pads);
    g_value_reset(&element);
  }
  g_value_unset(&element);
  gst_iterator_free(elements);
  return paused;
}

// Waits until the pipeline has reached its pending state; false on an error,
// a stall or a refused stream.
bool Settle(Pipeline& p, const Linker& linker) {
  for (StallTimer timer; !timer.Over();) {
    const GstStateChangeReturn r = gst_element_get_state(p.get(), nullptr, nullptr, kPullSlice);
    if (r == GST_STATE_CHANGE_SUCCESS) return !p.TakeError();
    if (r == GST_STATE_CHANGE_FAILURE || linker.refused || p.TakeError()) return false;
    if (!linker.linked && StreamingGaveUp(p.bin())) return false;
  }
  return false;
}

// The video frames of the file: the demuxer's count in frames, else its
// duration at the frame rate.
std::int64_t FrameCount(Pipeline& p, int fpsN, int fpsD) {
  gint64 frames = -1;
  if (gst_element_query_duration(p.get(), GST_FORMAT_DEFAULT, &frames) && frames >= 0) return frames;
  gint64 duration = -1;
  if (fpsN > 0 && fpsD > 0 && gst_element_query_duration(p.get(), GST_FORMAT_TIME, &duration) && duration >= 0)
    return FrameAt(static_cast<GstClockTime>(duration), fpsN, fpsD);
  return -1;
}

// The next sample, or null at the end of the stream or on an error (error
// set) or a stall.
GstSample* NextSample(Pipeline& p, GstAppSink* sink, bool& error) {
  for (StallTimer timer;;) {
    if (GstSample* sample = gst_app_sink_try_pull_sample(sink, kPullSlice)) return sample;
    if (p.TakeError()) {
      error = true;
      return nullptr;
    }
    if (gst_app_sink_is_eos(sink)) return nullptr;
    if (timer.Over()) {
      error = true;
      return nullptr;
    }
  }
}

struct SampleRef {
  GstSample* sample;
  ~SampleRef() {
    if (sample) gst_sample_unref(sample);
  }
};

int Split(const char* path, int first, int count, SplitAviFrameProc proc, void* user) {
  if (!path || !proc || first < 0) return -1;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec)) return -1;
  Pipeline p("splitavi");
  if (!p) return -1;
  GstElement* src = p.Add("filesrc");
  GstElement* decode = p.Add("decodebin");
  GstElement* convert = p.Add("videoconvert");
  GstElement* sinkElement = p.Add("appsink");
  if (!src || !decode || !convert || !sinkElement) return -1;
  g_object_set(src, "location", path, nullptr);
  GstCaps* bgr = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr);
  auto* sink = GST_APP_SINK(sinkElement);
  gst_app_sink_set_caps(sink, bgr);
  gst_caps_unref(bgr);
  g_object_set(sinkElement, "sync", FALSE, "max-buffers", 4u, "enable-last-sample", FALSE, nullptr);
  if (!gst_element_link(src, decode) || !gst_element_link(convert, sinkElement)) return -1;
  Linker linker;
  linker.convert = convert;
  g_signal_connect(decode, "pad-added", G_CALLBACK(OnPadAdded), &linker);

  gst_element_set_state(p.get(), GST_STATE_PAUSED);
  if (!Settle(p, linker) || !linker.linked) return -1;

  GstVideoInfo info;
  {
    SampleRef preroll{nullptr};
    for (StallTimer timer; !preroll.sample && !timer.Over();) {
      preroll.sample = gst_app_sink_try_pull_preroll(sink, kPullSlice);
      if (!preroll.sample && (p.TakeError() || gst_app_sink_is_eos(sink))) break;
    }
    if (!preroll.sample) return -1;
    GstCaps* caps = gst_sample_get_caps(preroll.sample);
    if (!caps || !gst_video_info_from_caps(&info, caps)) return -1;
  }
  const int width = GST_VIDEO_INFO_WIDTH(&info);
  const int height = GST_VIDEO_INFO_HEIGHT(&info);
  if (!AviFrameSizeOk(width, height)) return -1;
  const int fpsN = GST_VIDEO_INFO_FPS_N(&info);
  const int fpsD = GST_VIDEO_INFO_FPS_D(&info);
  const bool timed = fpsN > 0 && fpsD > 0;
  const std::int64_t frames = FrameCount(p, fpsN, fpsD);
  if (frames < 0) return -1;

  const std::int64_t wanted = std::min<std::int64_t>(count, frames - first);
  if (wanted <= 0) {
    int last = static_cast<int>(std::min<std::int64_t>(frames - 1, INT32_MAX));
    proc(nullptr, &last, user);
    return 1;
  }

  // Without a frame rate the frames can only be counted from the start.
  if (first > 0 && timed) {
    if (!gst_element_seek_simple(p.get(), GST_FORMAT_TIME,
                                 static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                 static_cast<gint64>(FrameStart(first, fpsN, fpsD))))
      return -1;
    if (!Settle(p, linker)) return -1;
  }
  gst_element_set_state(p.get(), GST_STATE_PLAYING);

  const AviFrameHeader header = MakeAviFrameHeader(width, height);
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  std::vector<std::uint8_t> frame(row * static_cast<std::size_t>(height));
  const std::size_t stride = static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
  const std::size_t needed = stride * static_cast<std::size_t>(height - 1) + row;

  std::int64_t counted = (first > 0 && timed) ? first : 0;  // the index of the next untimed sample
  std::int64_t delivered = 0;
  while (delivered < wanted) {
    bool error = false;
    SampleRef s{NextSample(p, sink, error)};
    if (!s.sample) return -1;  // the file ended or broke before a frame it counts
    GstBuffer* buffer = gst_sample_get_buffer(s.sample);
    if (!buffer) return -1;
    std::int64_t index = counted++;
    if (timed && GST_BUFFER_PTS_IS_VALID(buffer)) index = FrameAt(GST_BUFFER_PTS(buffer), fpsN, fpsD);
    if (index < first + delivered) continue;  // decoded on the way to the first frame
    if (index > first + delivered) return -1;  // a frame asked for is missing
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return -1;
    const bool whole = map.size >= needed;
    if (whole) FlipRows(map.data, stride, frame.data(), row, static_cast<std::size_t>(width),
                        static_cast<std::size_t>(height));
    gst_buffer_unmap(buffer, &map);
    if (!whole) return -1;
    ++delivered;
    if (proc(&header, frame.data(), user) != 0) return 0;
  }
  return wanted < count ? 1 : 0;
}

}  // namespace
}  // namespace zylar::video

extern "C" __attribute__((visibility("default"))) int SplitAVI(const char* path, int first, int count,
                                                                SplitAviFrameProc proc, void* user) {
  return zylar::video::Split(path, first, count, proc, user);
}
