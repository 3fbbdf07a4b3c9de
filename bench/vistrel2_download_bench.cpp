// Download of a full Pro frame (3110 x 2034 words, 12.7 MB) from the
// simulated camera at a high-speed bulk rate, with the camera's small FIFO
// that overflows when no read is pending: the plug-in's queued large reads
// beside synchronous 1024-byte reads one after another. The simulated bus
// runs on the steady clock, so times are real. Counters: device_ms (the
// camera's own time for the frame), ratio (download / device time) and
// overflow (1 when the FIFO overflowed).

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "SimulatedVistrel2Camera.h"
#include "Vistrel2Protocol.h"
#include "platform/Clock.h"
#include "platform/SimulatedUsb.h"

namespace zp = zylar::platform;

namespace {

constexpr double kBulkRate = 40e6;       // bytes per second: high-speed bulk
constexpr std::size_t kFifo = 32 * 1024;  // the camera's buffer
constexpr int kModel = 4;                 // Pro with cooler

class NoSettings final : public CPlugInSettings {
 public:
  void WriteFloat(const char*, float) override {}
  void WriteInt(const char*, int) override {}
  void WriteString(const char*, const char*) override {}
  float ReadFloat(const char*, float, float, float def) override { return def; }
  int ReadInt(const char*, int, int, int def) override { return def; }
  std::string ReadString(const char*, const char* def) override { return def; }
};

struct Camera {
  Camera() {
    // Fixed waits (the 20 ms after a frame) pass at once: they are no part
    // of the download. The bus itself sleeps on the steady clock.
    zp::SetWaiter(&noWait);
    camera = std::make_shared<SimulatedVistrel2Camera>(kModel);
    camera->InPipe(0x82).SetTiming({std::chrono::microseconds(125), kBulkRate, kFifo});
    bus.Plug(camera);
    zp::SetUsbBus(&bus);
    ok = protocol.CreateDevice() && protocol.SelectDevice(1) && protocol.IdentifyModel() &&
         protocol.SetWindowRows(0, protocol.Size().height);
  }
  ~Camera() {
    protocol.CloseDevice();
    zp::SetUsbBus(nullptr);
    zp::SetWaiter(nullptr);
  }
  // A long exposure: the full frame in one read.
  bool Expose() { return protocol.StartCameraExposure(10, 2); }
  double DeviceSeconds() const {
    return static_cast<double>(protocol.FrameRows(true)) * protocol.Size().rawRowLength * 2 / kBulkRate;
  }

  zp::TestClock noWait;
  zp::SimulatedUsbBus bus;
  std::shared_ptr<SimulatedVistrel2Camera> camera;
  NoSettings settings;
  CVistrel2Protocol protocol{settings};
  bool ok = false;
};

void Report(benchmark::State& state, const Camera& c, double seconds, bool overflow) {
  state.SetIterationTime(seconds);
  state.counters["device_ms"] = c.DeviceSeconds() * 1e3;
  state.counters["ratio"] = seconds / c.DeviceSeconds();
  state.counters["overflow"] = overflow ? 1 : 0;
  state.counters["peak_kb"] = static_cast<double>(c.camera->InPipe(0x82).PeakBacklog()) / 1024;
}

// The plug-in's frame read: several large reads in flight.
void BM_QueuedReads(benchmark::State& state) {
  Camera c;
  if (!c.ok) {
    state.SkipWithError("the simulated camera could not be opened");
    return;
  }
  std::vector<std::uint16_t> frame(static_cast<std::size_t>(c.protocol.FrameRows(true)) *
                                   c.protocol.Size().rawRowLength);
  for (auto _ : state) {
    if (!c.Expose()) state.SkipWithError("exposure refused");
    const auto t0 = std::chrono::steady_clock::now();
    if (!c.protocol.ReadFrameData(frame.data(), frame.size(), true)) state.SkipWithError("read failed");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    Report(state, c, took.count(), c.camera->InPipe(0x82).Overflowed());
  }
}

// As the frame was read before: command 4, then 1024-byte reads one at a time.
void BM_Synchronous1024ByteReads(benchmark::State& state) {
  Camera c;
  if (!c.ok) {
    state.SkipWithError("the simulated camera could not be opened");
    return;
  }
  CUsbDevice& device = *c.protocol.Device();
  CUsbEndPoint* out = device.BulkOut();
  CUsbEndPoint* in = device.BulkIn();
  const std::size_t bytes = static_cast<std::size_t>(c.protocol.FrameRows(true)) *
                            c.protocol.Size().rawRowLength * 2;
  std::vector<std::uint8_t> packet(1024);
  for (auto _ : state) {
    if (!c.Expose()) state.SkipWithError("exposure refused");
    const auto t0 = std::chrono::steady_clock::now();
    std::uint8_t command[6] = {0xA5, 4, 0, 0, 0, 0};
    std::uint32_t n = 6;
    std::uint8_t reply[8];
    std::uint32_t r = 8;
    if (!out->Transfer(command, &n) || !in->Transfer(reply, &r)) state.SkipWithError("command 4 failed");
    for (std::size_t got = 0; got < bytes;) {
      std::uint32_t len = static_cast<std::uint32_t>(packet.size());
      if (!in->Transfer(packet.data(), &len)) {
        state.SkipWithError("read failed");
        break;
      }
      got += len;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    Report(state, c, took.count(), c.camera->InPipe(0x82).Overflowed());
  }
}

}  // namespace

BENCHMARK(BM_QueuedReads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Synchronous1024ByteReads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
