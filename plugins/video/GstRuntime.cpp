/*
 * Starts GStreamer on first need and holds one pipeline from creation to release. When start-up or
 * creation fails, m_pipeline stays null, and Add and TakeError test for that.
 */
#include "GstRuntime.h"

#include <mutex>

namespace zylar::video {

bool EnsureGstreamer() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = gst_init_check(nullptr, nullptr, nullptr) != FALSE; });
  return ready;
}

Pipeline::Pipeline(const char* name) {
  if (EnsureGstreamer()) m_pipeline = gst_pipeline_new(name);
}

Pipeline::~Pipeline() {
  if (!m_pipeline) return;
  // GStreamer requires the NULL state before the last reference goes.
  gst_element_set_state(m_pipeline, GST_STATE_NULL);
  gst_object_unref(m_pipeline);
}

GstElement* Pipeline::Add(const char* factory, const char* name) {
  if (!m_pipeline) return nullptr;
  GstElement* e = gst_element_factory_make(factory, name);
  if (!e) return nullptr;
  if (!gst_bin_add(bin(), e)) {
    gst_object_unref(e);
    return nullptr;
  }
  return e;
}

bool Pipeline::TakeError() {
  // A pipeline that was never made counts as failed.
  if (!m_pipeline) return true;
  GstRef<GstBus> bus(gst_element_get_bus(m_pipeline));
  GstMessage* m = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR);
  if (!m) return false;
  gst_message_unref(m);
  return true;
}

}  // namespace zylar::video
