#pragma once

// The library's GStreamer runtime and the small owners its pipelines use.

#include <gst/gst.h>

#include <string>

namespace zylar::video {

// Initialises GStreamer once for the process (later calls return the first
// answer). False when GStreamer cannot start; nothing of it may then be used.
bool EnsureGstreamer();

// Owns one reference of a GstObject-derived pointer.
template <typename T>
class GstRef {
 public:
  GstRef() = default;
  explicit GstRef(T* p) : m_p(p) {}
  GstRef(const GstRef&) = delete;
  GstRef& operator=(const GstRef&) = delete;
  GstRef(GstRef&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
  GstRef& operator=(GstRef&& o) noexcept {
    if (this != &o) {
      Reset();
      m_p = o.m_p;
      o.m_p = nullptr;
    }
    return *this;
  }
  ~GstRef() { Reset(); }
  void Reset() {
    if (m_p) gst_object_unref(m_p);
    m_p = nullptr;
  }
  T* get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

// A pipeline that is set to NULL and released when it goes.
class Pipeline {
 public:
  explicit Pipeline(const char* name);
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline();
  GstElement* get() const { return m_pipeline; }
  GstBin* bin() const { return GST_BIN(m_pipeline); }
  explicit operator bool() const { return m_pipeline != nullptr; }
  // Makes an element of factory and adds it to the pipeline (owned by it), or null.
  GstElement* Add(const char* factory, const char* name = nullptr);
  // True when an error message waits on the bus (it is taken off).
  bool TakeError();

 private:
  GstElement* m_pipeline = nullptr;
};

}  // namespace zylar::video
