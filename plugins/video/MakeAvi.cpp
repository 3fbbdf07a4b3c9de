// MakeAVI: the library's frame source (made by its registered class) ->
// avimux -> filesink, run until the source ends the stream and the muxer has
// written its headers and index.

#include "MakeAvi.h"

#include "AviMakerServer.h"
#include "AviMakerSource.h"
#include "GstRuntime.h"

namespace zylar::video {
namespace {

int Make(const char* path, int frameDuration, MakeAviFrameProc proc, void* user) {
  if (!path || !*path || !proc) return -1;
  if (!EnsureGstreamer()) return -1;
  Pipeline p("makeavi");
  if (!p) return -1;
  // The source comes from its registered class, as every user of it would
  // find it.
  const platform::ComPtr<IAviMakerFilter> filter = CreateAviMakerFilter();
  if (!filter) return -1;
  GstElement* source = filter->Element();
  if (!gst_bin_add(p.bin(), GST_ELEMENT(gst_object_ref(source)))) {
    gst_object_unref(source);
    return -1;
  }
  GstElement* mux = p.Add("avimux");
  GstElement* sink = p.Add("filesink");
  if (!mux || !sink) return -1;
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
