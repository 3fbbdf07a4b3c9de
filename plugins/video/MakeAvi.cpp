// MakeAVI: the library's frame source -> avimux -> filesink, run until the
// source ends the stream and the muxer has written its headers and index.

#include "MakeAvi.h"

#include "AviMakerSource.h"
#include "GstRuntime.h"

namespace zylar::video {
namespace {

int Make(const char* path, int frameDuration, MakeAviFrameProc proc, void* user) {
  if (!path || !*path || !proc) return -1;
  if (!EnsureGstreamer() || !RegisterAviMakerSource()) return -1;
  Pipeline p("makeavi");
  if (!p) return -1;
  GstElement* source = p.Add(kAviMakerSourceFactory, "Source");
  GstElement* mux = p.Add("avimux");
  GstElement* sink = p.Add("filesink");
  if (!source || !mux || !sink) return -1;
  SetAviMakerFrames(source, proc, user, static_cast<std::int64_t>(frameDuration));
  g_object_set(sink, "location", path, nullptr);
  if (!gst_element_link_many(source, mux, sink, nullptr)) return -1;
  if (gst_element_set_state(p.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return kMakeAviStreamFailed;
  GstRef<GstBus> bus(gst_element_get_bus(p.get()));
  GstMessage* m = gst_bus_timed_pop_filtered(bus.get(), GST_CLOCK_TIME_NONE,
                                             static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool eos = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
  if (m) gst_message_unref(m);
  const AviMakerOutcome outcome = AviMakerResult(source);
  if (eos && outcome.endedByProc) return 0;
  if (outcome.lastResult != 0 && outcome.lastResult != 1) return outcome.lastResult;
  return kMakeAviStreamFailed;
}

}  // namespace
}  // namespace zylar::video

extern "C" __attribute__((visibility("default"))) int MakeAVI(const char* path, int frameDuration,
                                                               MakeAviFrameProc proc, void* user) {
  return zylar::video::Make(path, frameDuration, proc, user);
}
