#pragma once

// A frame grabber on the real clock for the timing thread's tests: a frame
// every 10 ms, marked ready while the grab request stands.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "LongExposureThread.h"

namespace zylar::video::test {

namespace zv = zylar::video;

// A grabber on a real clock for the thread: a frame every 10 ms from a
// thread of the test, every frame marked ready while the grab request stands.
class ClockFrames final : public zv::LongExposureFrames {
 public:
  ClockFrames() : m_start(std::chrono::steady_clock::now()) {}
  zv::FrameSignal Frame() override {
    std::lock_guard<std::mutex> lock(m_lock);
    const std::int64_t now = NowMs();
    const std::int64_t last = now - now % 10;
    if (m_grab && last > m_lastSeen) {
      m_lastSeen = last;
      m_signal = {true, last};
    }
    return m_signal;
  }
  void ClearFrameReady() override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_signal.ready = false;
  }
  void ClearGrabRequest() override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_grab = false;
  }
  void IntegrateFrame() override { ++integrated; }
  bool Exposing() override { return exposing.load(); }
  void Grab() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_grab = true;
  }
  std::int64_t NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
  }
  std::atomic<bool> exposing{false};
  std::atomic<int> integrated{0};

 private:
  std::mutex m_lock;
  std::chrono::steady_clock::time_point m_start;
  bool m_grab = false;
  std::int64_t m_lastSeen = -1;
  zv::FrameSignal m_signal;
};

inline bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}


}  // namespace zylar::video::test
