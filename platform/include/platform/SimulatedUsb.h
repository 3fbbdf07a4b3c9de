#pragma once

// The simulated USB bus: devices that live in the process and answer the
// transport's requests as hardware would, for tests and benchmarks. A test
// installs the bus for the whole process (ScopedUsbBus), plugs devices into
// it and drives them through the same code that drives real ones.
//
// Time. The bus keeps its own account of when each transfer completes: a
// transfer may start a turnaround after it was submitted (or when the one
// before it on its endpoint completed), a packet the device has queued
// completes it at once, and streamed data arrives at the device's rate. A
// waiting caller is let go at the computed moment: with a TestClock given,
// by moving that clock on (the move is not recorded as a wait); without one,
// by sleeping on the steady clock. So a test runs in no time and a benchmark
// runs at the device's pace.
//
// A device is configured from the thread that drives it, while none of its
// transfers is running; the bus serialises everything else.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Export.h"
#include "platform/Usb.h"

namespace zylar::platform {

class SimulatedUsbBus;
class SimulatedTransfer;

// How an IN endpoint of a simulated device paces its data.
struct SimulatedPipeTiming {
  // From a transfer's submission until the device can answer it: one
  // high-speed microframe by default.
  std::chrono::nanoseconds turnaround{125000};
  // Rate at which the device produces streamed data; 0: all at once.
  double streamBytesPerSecond = 0.0;
  // The device's buffer for streamed data that no transfer has taken yet;
  // 0: unlimited. When more piles up the frame is corrupt.
  std::size_t fifoBytes = 0;
};

// One IN endpoint of a simulated device: discrete packets (replies) first,
// then streamed data.
class ZYLAR_PLATFORM_API SimulatedInPipe {
 public:
  // offset: the first byte's position in the stream; fills n bytes.
  using Generator = std::function<void(std::uint64_t offset, std::uint8_t* out, std::size_t n)>;

  void SetTiming(const SimulatedPipeTiming& timing) { m_timing = timing; }
  const SimulatedPipeTiming& Timing() const { return m_timing; }

  // Queues one packet: it completes one transfer, which receives all of it
  // (a packet longer than the transfer gives kUsbErrorOverflow).
  void PushPacket(std::vector<std::uint8_t> packet);
  void ClearPackets();
  std::size_t QueuedPackets() const { return m_packets.size(); }

  // Starts a stream of total bytes, produced from the bus's present time
  // plus delay on (a device that first exposes, then sends) at the timing's
  // rate and handed to transfers only while one is pending. Replaces a
  // previous stream.
  void StartStream(std::uint64_t total, Generator generator,
                   std::chrono::nanoseconds delay = std::chrono::nanoseconds{0});
  // A fault: after `bytes` bytes of the stream the pipe ends with status:
  // kUsbErrorPipe stalls it (this and every later transfer), kUsbErrorTimeout
  // sends nothing more, kUsbErrorNoDevice unplugs the device.
  void FailStreamAfter(std::uint64_t bytes, int status);
  // Stalls or clears the pipe.
  void SetStalled(bool stalled) { m_stalled = stalled; }

  bool Streaming() const { return m_streamTotal > m_streamPos; }
  std::uint64_t StreamDelivered() const { return m_streamPos; }
  // True when the device buffer overflowed during the present stream: the
  // stream's remaining bytes are then 0xFF.
  bool Overflowed() const { return m_overflowed; }
  // The largest backlog the device buffer held during the present stream.
  std::uint64_t PeakBacklog() const { return m_peakBacklog; }

 private:
  friend class SimulatedUsbBus;
  friend class SimulatedTransfer;
  friend class SimulatedUsbDevice;
  std::int64_t ProducedBy(std::int64_t timeNs) const;
  std::int64_t TimeProduced(std::uint64_t bytes) const;

  SimulatedUsbBus* m_bus = nullptr;
  SimulatedPipeTiming m_timing;
  std::deque<std::vector<std::uint8_t>> m_packets;
  std::deque<std::int64_t> m_packetTimes;  // when each was queued
  std::deque<SimulatedTransfer*> m_queue;  // pending transfers, oldest first
  std::int64_t m_lastCompletionNs = 0;
  bool m_stalled = false;
  Generator m_generator;
  std::uint64_t m_streamTotal = 0;
  std::uint64_t m_streamPos = 0;
  std::int64_t m_streamStartNs = 0;
  bool m_overflowed = false;
  std::uint64_t m_peakBacklog = 0;
  std::uint64_t m_failAt = 0;
  int m_failStatus = kUsbOk;
};

// A simulated device: its descriptors, answered through GET_DESCRIPTOR, and
// its endpoints. Subclasses give it behaviour by overriding BulkOut and
// Control and answering on their IN pipes.
class ZYLAR_PLATFORM_API SimulatedUsbDevice {
 public:
  SimulatedUsbDevice();
  virtual ~SimulatedUsbDevice();
  SimulatedUsbDevice(const SimulatedUsbDevice&) = delete;
  SimulatedUsbDevice& operator=(const SimulatedUsbDevice&) = delete;

  // The raw descriptors it returns (any bytes: tests give it broken ones).
  void SetDeviceDescriptor(std::vector<std::uint8_t> bytes) { m_device = std::move(bytes); }
  void SetConfiguration(int index, std::vector<std::uint8_t> bytes) { m_configs[index] = std::move(bytes); }
  // String descriptor index for a language (index 0: the language list,
  // whatever the language asked).
  void SetString(int index, std::uint16_t language, std::vector<std::uint8_t> bytes) {
    m_strings[{index, index == 0 ? 0 : language}] = std::move(bytes);
  }
  const std::vector<std::uint8_t>& DeviceDescriptor() const { return m_device; }

  // An IN endpoint (made on first use).
  SimulatedInPipe& InPipe(std::uint8_t endpoint);

  // The bus it is plugged into, or null.
  SimulatedUsbBus* Bus() const { return m_bus; }

  // Helpers for well-formed descriptors.
  static std::vector<std::uint8_t> MakeDeviceDescriptor(std::uint16_t vendor, std::uint16_t product,
                                                        std::uint8_t configurations = 1,
                                                        std::uint8_t maxPacket0 = 64);
  static std::vector<std::uint8_t> MakeStringDescriptor(const std::u16string& text);
  static std::vector<std::uint8_t> MakeLanguageList(const std::vector<std::uint16_t>& languages);

 protected:
  friend class SimulatedUsbBus;
  friend class SimulatedTransfer;
  friend class SimulatedHandle;
  // Data of a bulk OUT transfer; the status it completes with. Called with
  // the bus locked: answer through InPipe, never call the bus.
  virtual int BulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length);
  // A control transfer; bytes moved or a status. The base answers
  // GET_DESCRIPTOR from the descriptors above and GET_INTERFACE with 0, and
  // stalls everything else. Called with the bus locked.
  virtual int Control(const UsbControlSetup& setup, std::uint8_t* data, std::uint16_t length);
  // The bus's present time (nanoseconds of its clock).
  std::int64_t NowNs() const;

 private:
  SimulatedUsbBus* m_bus = nullptr;
  std::vector<std::uint8_t> m_device;
  std::map<int, std::vector<std::uint8_t>> m_configs;
  std::map<std::pair<int, int>, std::vector<std::uint8_t>> m_strings;
  std::map<std::uint8_t, std::unique_ptr<SimulatedInPipe>> m_pipes;
};

class ZYLAR_PLATFORM_API SimulatedUsbBus final : public UsbBus {
 public:
  // clock: moved on by waits for transfers (the tests' clock); null: waits
  // sleep on the steady clock.
  explicit SimulatedUsbBus(TestClock* clock = nullptr);
  ~SimulatedUsbBus() override;

  // Plugs a device in (at the end of the enumeration order) or pulls it out:
  // its pending transfers end with kUsbErrorNoDevice and its handles fail
  // from then on. Listeners hear of both.
  void Plug(std::shared_ptr<SimulatedUsbDevice> device);
  void Unplug(const SimulatedUsbDevice& device);

  std::vector<UsbDeviceInfo> Devices() override;
  std::unique_ptr<UsbDeviceHandle> Open(const UsbDeviceInfo& device, int* status = nullptr) override;
  int AddHotplugListener(HotplugListener listener) override;
  void RemoveHotplugListener(int id) override;

  // Transfers submitted so far (both directions), and handles open now.
  std::uint64_t TransfersSubmitted() const;
  int OpenHandles() const;

  std::int64_t NowNs() const;

 private:
  friend class SimulatedTransfer;
  friend class SimulatedHandle;
  struct Slot {
    std::shared_ptr<SimulatedUsbDevice> device;
    UsbDeviceInfo info;
    bool present = true;
    std::map<int, const void*> claims;  // interface -> handle
  };

  Slot* FindSlot(std::uint64_t id);
  // Completes what is due on the pipe by `nowNs`; the time of its next event
  // (INT64_MAX when nothing is scheduled).
  std::int64_t ServicePipe(Slot& slot, SimulatedInPipe& pipe, std::int64_t nowNs,
                           std::vector<std::uint64_t>* unplug);
  void Complete(SimulatedTransfer& t, int status, std::size_t actual);
  void UnplugLocked(Slot& slot, std::vector<std::pair<UsbDeviceInfo, bool>>* events);
  void Notify(const std::vector<std::pair<UsbDeviceInfo, bool>>& events);
  void SleepUntil(std::int64_t ns);

  TestClock* m_clock;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Slot> m_slots;
  std::uint64_t m_nextId = 1;
  std::map<int, HotplugListener> m_listeners;
  int m_nextListener = 1;
  std::uint64_t m_submitted = 0;
  int m_openHandles = 0;
};

}  // namespace zylar::platform
