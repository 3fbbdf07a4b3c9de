/*
 * Implements a GStreamer push source that pulls its pictures from a caller's function.
 * SetAviMakerFrames stores the function first; Negotiate then asks for frame 0 to fix the caps,
 * and Create asks for frame 0 again and for each later one, copying it into a new buffer. Both run
 * the function with the instance lock held, so it must not call SetAviMakerFrames or
 * AviMakerResult on the same source, as the lock is not recursive. AviMakerResult tells afterwards
 * how the stream ended.
 */
#include "AviMakerSource.h"

#include <gst/base/gstpushsrc.h>

#include <mutex>

#include "AviFrames.h"

namespace zylar::video {
namespace {

struct ZylarAviMakerSrc {
  // GObject requires the parent instance to be the first member.
  GstPushSrc parent;
  int counter;
  std::int64_t duration;  // 100 ns
  MakeAviFrameProc proc;
  void* user;
  int lastResult;
  gboolean endedByProc;
  // Width and height are kept as in frame 0's header, so a negative height marks rows stored
  // top-down.
  std::int32_t width;
  std::int32_t height;
  GMutex lock;
};

struct ZylarAviMakerSrcClass {
  GstPushSrcClass parent;
};

GType ZylarAviMakerSrcType();
ZylarAviMakerSrc* Self(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, ZylarAviMakerSrcType(), ZylarAviMakerSrc);
}

gpointer g_parentClass = nullptr;

// Bytes in a row of 24-bit pixels, rounded up to a multiple of 4: width 5 has 15 bytes of pixels
// and a stride of 16.
std::size_t Stride(std::int32_t width) { return (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4; }

// Frame index from the frame function, checked: 24 bits and a size that may
// be sized. False (lastResult kept) otherwise.
int Ask(ZylarAviMakerSrc* s, int index, AviFrameHeader** header, void** bits) {
  *header = nullptr;
  *bits = nullptr;
  // With no function set, header and bits stay null and the callers refuse the frame.
  const int r = s->proc ? s->proc(index, header, bits, s->user) : kMakeAviStreamFailed;
  s->lastResult = r;
  return r;
}

// Fixes size and rate from frame 0 before any buffer is made. The frame's bits are not used here,
// only required to exist.
gboolean Negotiate(GstBaseSrc* base) {
  ZylarAviMakerSrc* s = Self(base);
  g_mutex_lock(&s->lock);
  AviFrameHeader* header = nullptr;
  void* bits = nullptr;
  const int r = Ask(s, 0, &header, &bits);
  // The height is widened to 64 bits before its sign is turned, since the smallest 32-bit value
  // has no positive counterpart. The size check then limits both sides, so the later negations in
  // 32 bits cannot overflow.
  bool ok = r == 0 && header && bits && header->biBitCount == 24 && header->biCompression == 0 &&
            AviFrameSizeOk(header->biWidth, header->biHeight < 0 ? -std::int64_t{header->biHeight} : header->biHeight);
  if (ok) {
    s->width = header->biWidth;
    s->height = header->biHeight;
  }
  const std::int64_t duration = s->duration;
  g_mutex_unlock(&s->lock);
  if (!ok) {
    GST_ELEMENT_ERROR(base, STREAM, FORMAT, ("frame 0 is no 24-bit bitmap"), (nullptr));
    return FALSE;
  }
  const int height = s->height < 0 ? -s->height : s->height;
  // The rate is 10000000 / duration: 5000000 units of 100 ns give 2 frames a second. A duration of
  // 0 or less gives 0/1, GStreamer's notation for a variable rate.
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT, s->width,
                                      "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION,
                                      duration > 0 ? 10000000 : 0, duration > 0 ? static_cast<int>(duration) : 1,
                                      nullptr);
  const gboolean set = gst_base_src_set_caps(base, caps);
  gst_caps_unref(caps);
  return set;
}

GstFlowReturn Create(GstPushSrc* src, GstBuffer** out) {
  ZylarAviMakerSrc* s = Self(src);
  g_mutex_lock(&s->lock);
  AviFrameHeader* header = nullptr;
  void* bits = nullptr;
  const int r = Ask(s, s->counter, &header, &bits);
  // The answer 1 is the normal end, kept apart from failures by endedByProc.
  if (r == 1) {
    s->endedByProc = TRUE;
    g_mutex_unlock(&s->lock);
    return GST_FLOW_EOS;
  }
  // A frame that is not like frame 0 ends the file rather than being read
  // past its bits.
  const bool like = r == 0 && header && bits && header->biBitCount == 24 && header->biCompression == 0 &&
                    header->biWidth == s->width && header->biHeight == s->height;
  if (!like) {
    // The function itself answered 0, so the failure is written over it; otherwise AviMakerResult
    // would report success.
    if (r == 0) s->lastResult = kMakeAviStreamFailed;
    g_mutex_unlock(&s->lock);
    GST_ELEMENT_ERROR(src, STREAM, FAILED, ("frame %d cannot be written", s->counter), (nullptr));
    return GST_FLOW_ERROR;
  }
  const std::size_t width = static_cast<std::size_t>(s->width);
  const std::size_t height = static_cast<std::size_t>(s->height < 0 ? -s->height : s->height);
  const std::size_t stride = Stride(s->width);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, stride * height, nullptr);
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    if (buffer) gst_buffer_unref(buffer);
    g_mutex_unlock(&s->lock);
    return GST_FLOW_ERROR;
  }
  const auto* from = static_cast<const std::uint8_t*>(bits);
  // A positive height means bottom-up rows, which are turned over: of 3 rows, row 0 lands in row
  // 2. A negative height is already in GStreamer's order and is copied row by row.
  if (s->height > 0) {
    FlipRows(from, stride, map.data, stride, width, height);
  } else {
    for (std::size_t y = 0; y < height; ++y)
      std::copy(from + y * stride, from + y * stride + width * 3, map.data + y * stride);
  }
  gst_buffer_unmap(buffer, &map);
  // Times are counted in 100 ns and turned into nanoseconds by the factor 100: frame 3 at 5000000
  // starts at 15000000 units, which is 1.5 s.
  const std::int64_t start = static_cast<std::int64_t>(s->counter) * s->duration;
  GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(start) * 100;
  GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(s->duration) * 100;
  GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(s->counter);
  // Moves on only after a frame was made, and nothing sets it back, so an element serves one run.
  ++s->counter;
  g_mutex_unlock(&s->lock);
  *out = buffer;
  return GST_FLOW_OK;
}

void Finalize(GObject* object) {
  g_mutex_clear(&Self(object)->lock);
  G_OBJECT_CLASS(g_parentClass)->finalize(object);
}

GstStaticPadTemplate g_srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw, format=(string)BGR"));

void ClassInit(gpointer klass, gpointer) {
  // Finalize needs the parent class to pass the call on; without that the base classes would not
  // free their part.
  g_parentClass = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = Finalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &g_srcTemplate);
  gst_element_class_set_static_metadata(element, "AVIMaker Source Filter", "Source/Video",
                                        "Frames from a caller's function", "Zylar");
  GST_BASE_SRC_CLASS(klass)->negotiate = Negotiate;
  GST_PUSH_SRC_CLASS(klass)->create = Create;
}

void InstanceInit(GTypeInstance* instance, gpointer) {
  ZylarAviMakerSrc* s = reinterpret_cast<ZylarAviMakerSrc*>(instance);
  s->counter = 0;
  s->duration = 5000000;
  s->proc = nullptr;
  s->user = nullptr;
  s->lastResult = 0;
  s->endedByProc = FALSE;
  s->width = s->height = 0;
  g_mutex_init(&s->lock);
  // The buffers carry times, so the segment must be in time and not in the base class's default of
  // bytes.
  gst_base_src_set_format(GST_BASE_SRC(instance), GST_FORMAT_TIME);
}

GType ZylarAviMakerSrcType() {
  // The static local registers the type a single time, even with several threads calling.
  static const GType type = g_type_register_static_simple(
      GST_TYPE_PUSH_SRC, "ZylarAviMakerSrc", sizeof(ZylarAviMakerSrcClass), ClassInit, sizeof(ZylarAviMakerSrc),
      InstanceInit, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

bool RegisterAviMakerSource() {
  static std::once_flag once;
  static bool ok = false;
  // The result is kept, so a failed registration is not tried again.
  std::call_once(once, [] { ok = gst_element_register(nullptr, kAviMakerSourceFactory, GST_RANK_NONE,
                                                      ZylarAviMakerSrcType()) != FALSE; });
  return ok;
}

// Call before the pipeline starts, because the caps take their rate from duration. The user
// pointer is only stored and must stay valid while frames are asked for.
void SetAviMakerFrames(GstElement* source, MakeAviFrameProc proc, void* user, std::int64_t duration) {
  ZylarAviMakerSrc* s = Self(source);
  g_mutex_lock(&s->lock);
  s->proc = proc;
  s->user = user;
  s->duration = duration;
  g_mutex_unlock(&s->lock);
}

AviMakerOutcome AviMakerResult(GstElement* source) {
  ZylarAviMakerSrc* s = Self(source);
  g_mutex_lock(&s->lock);
  AviMakerOutcome o{s->lastResult, s->endedByProc != FALSE};
  g_mutex_unlock(&s->lock);
  return o;
}

}  // namespace zylar::video
