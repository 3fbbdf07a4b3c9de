/*
 * Simulates a USB bus in memory: devices plug in and out, handles claim interfaces and create
 * transfers, and IN pipes deliver queued packets or a generated byte stream at computed times. An
 * IN transfer joins its pipe's queue when submitted. Wait then has the bus service that pipe up to
 * the present and sleeps, or advances the test clock, to the next event. The bus mutex guards
 * slots, queues and claims, while hotplug listeners run after it is released. Handles and
 * transfers keep a plain pointer to the bus, so it must outlive them.
 */
#include "platform/SimulatedUsb.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

namespace zylar::platform {

namespace {
// Stands for both "no event is due" and "no deadline"; as the largest value it gives way to a real
// time in std::min.
constexpr std::int64_t kNever = INT64_MAX;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kGetInterface = 10;
}  // namespace

// ---------------------------------------------------------------------------
// Transfers

class SimulatedTransfer final : public UsbTransfer {
 public:
  SimulatedTransfer(SimulatedUsbBus* bus, std::uint64_t deviceId, std::shared_ptr<SimulatedUsbDevice> device)
      : m_bus(bus), m_deviceId(deviceId), m_device(std::move(device)) {}
  ~SimulatedTransfer() override {
    // The pipe's queue holds a raw pointer to this object, so a pending transfer has to leave it
    // before the memory goes.
    if (Pending()) Cancel();
  }

  int Submit(std::uint8_t endpoint, std::uint8_t* data, std::size_t length, unsigned timeoutMs) override;
  void Cancel() override;
  bool Wait(std::chrono::nanoseconds timeout) override;

 private:
  friend class SimulatedUsbBus;
  void Finish(int status, std::size_t actual) {
    m_status = status;
    m_actual = actual;
    m_pending = false;
  }

  SimulatedUsbBus* m_bus;
  std::uint64_t m_deviceId;
  std::shared_ptr<SimulatedUsbDevice> m_device;
  std::uint8_t m_endpoint = 0;
  // The caller's buffer, not owned: it must stay valid until the transfer completes or is
  // cancelled.
  std::uint8_t* m_data = nullptr;
  std::size_t m_length = 0;
  std::int64_t m_submitNs = 0;
  // When the transfer becomes active at the head of its pipe; -1 until ServicePipe works it out.
  std::int64_t m_activationNs = -1;
  // Set once the backlog has been measured for this submission, so that later passes do not
  // measure it again.
  bool m_backlogChecked = false;
  SimulatedInPipe* m_pipe = nullptr;
};

// An error return means the transfer was refused; what the device makes of it arrives through the
// status instead. OUT data goes to BulkOut with the bus mutex held, so an override must not call
// bus methods that lock it. IN transfers only join the queue, and their buffer is written when a
// Wait services the pipe.
int SimulatedTransfer::Submit(std::uint8_t endpoint, std::uint8_t* data, std::size_t length, unsigned) {
  std::unique_lock<std::mutex> lock(m_bus->m_lock);
  SimulatedUsbBus::Slot* slot = m_bus->FindSlot(m_deviceId);
  if (slot == nullptr) return kUsbErrorNoDevice;
  if (m_pending) return kUsbErrorBusy;
  if (data == nullptr && length > 0) return kUsbErrorInvalidParam;
  ++m_bus->m_submitted;
  m_endpoint = endpoint;
  m_data = data;
  m_length = length;
  m_actual = 0;
  // Bit 7 of an endpoint address marks the IN direction: 0x81 is IN, 0x01 is OUT.
  if ((endpoint & 0x80) == 0) {
    // The device takes OUT data as it is submitted.
    const int status = m_device->BulkOut(endpoint, data, length);
    // The transfer never becomes pending here, so a following Wait returns true at once.
    Finish(status, status == kUsbOk ? length : 0);
    m_bus->m_changed.notify_all();
    return kUsbOk;
  }
  m_pipe = &m_device->InPipe(endpoint);
  m_submitNs = m_bus->NowNs();
  m_activationNs = -1;
  m_backlogChecked = false;
  m_pending = true;
  m_pipe->m_queue.push_back(this);
  return kUsbOk;
}

void SimulatedTransfer::Cancel() {
  std::unique_lock<std::mutex> lock(m_bus->m_lock);
  if (!m_pending) return;
  auto& queue = m_pipe->m_queue;
  // Has to be read before the erase, which may put another transfer at the front.
  const bool head = !queue.empty() && queue.front() == this;
  queue.erase(std::remove(queue.begin(), queue.end(), this), queue.end());
  // The next transfer starts no earlier than this one's end.
  if (head && m_activationNs >= 0) {
    m_pipe->m_lastCompletionNs = std::max(m_pipe->m_lastCompletionNs, m_bus->NowNs());
  }
  // Keeps the count of bytes already delivered, such as the part that came before a simulated
  // timeout.
  Finish(kUsbErrorInterrupted, m_actual);
  m_bus->m_changed.notify_all();
}

// A negative timeout waits without limit; zero services the pipe once and returns. When the result
// is false the transfer is still pending and queued, so the caller can wait again or cancel it.
bool SimulatedTransfer::Wait(std::chrono::nanoseconds timeout) {
  const std::int64_t start = m_bus->NowNs();
  const std::int64_t deadline = timeout.count() < 0 ? kNever : start + timeout.count();
  for (;;) {
    std::int64_t next = kNever;
    std::int64_t now = 0;
    std::vector<std::pair<UsbDeviceInfo, bool>> events;
    {
      std::unique_lock<std::mutex> lock(m_bus->m_lock);
      if (!m_pending) return true;
      now = m_bus->NowNs();
      if (SimulatedUsbBus::Slot* slot = m_bus->FindSlot(m_deviceId)) {
        std::vector<std::uint64_t> unplug;
        // Works through the queue in order, so this can also complete transfers submitted earlier
        // on the same pipe.
        next = m_bus->ServicePipe(*slot, *m_pipe, now, &unplug);
        // ServicePipe only reports ids, because unplugging erases the slot it holds a reference
        // to. The slot is looked up afresh here for the same reason.
        for (std::uint64_t id : unplug) {
          if (SimulatedUsbBus::Slot* s = m_bus->FindSlot(id)) m_bus->UnplugLocked(*s, &events);
        }
      }
      // Without this branch SleepUntil would be given kNever and would push the clock to the end
      // of its range.
      if (m_pending && next == kNever && deadline == kNever) {
        // Nothing will come on its own: wait for another thread to change
        // something (a cancel, an unplug).
        m_bus->m_changed.wait_for(lock, std::chrono::milliseconds(10));
        continue;
      }
    }
    // Notify locks the mutex itself, so it must come after the block that holds it.
    m_bus->Notify(events);
    if (!m_pending) return true;
    if (now >= deadline) return false;
    m_bus->SleepUntil(std::min(next, deadline));
  }
}

// ---------------------------------------------------------------------------
// Handles

class SimulatedHandle final : public UsbDeviceHandle {
 public:
  SimulatedHandle(SimulatedUsbBus* bus, UsbDeviceInfo info, std::shared_ptr<SimulatedUsbDevice> device)
      : m_bus(bus), m_info(info), m_device(std::move(device)) {}
  // Claims point at handles, so this handle's entries are dropped with it. After an unplug the
  // slot and its claims are already gone, and only the count is left to adjust.
  ~SimulatedHandle() override {
    std::lock_guard<std::mutex> lock(m_bus->m_lock);
    if (SimulatedUsbBus::Slot* slot = m_bus->FindSlot(m_info.id)) {
      for (auto it = slot->claims.begin(); it != slot->claims.end();) {
        it = it->second == this ? slot->claims.erase(it) : std::next(it);
      }
    }
    --m_bus->m_openHandles;
  }

  const UsbDeviceInfo& Info() const override { return m_info; }

  // Claiming an interface again through the same handle succeeds; one held by another handle gives
  // kUsbErrorBusy.
  int ClaimInterface(int number) override {
    std::lock_guard<std::mutex> lock(m_bus->m_lock);
    SimulatedUsbBus::Slot* slot = m_bus->FindSlot(m_info.id);
    if (slot == nullptr) return kUsbErrorNoDevice;
    auto it = slot->claims.find(number);
    if (it != slot->claims.end() && it->second != this) return kUsbErrorBusy;
    slot->claims[number] = this;
    return kUsbOk;
  }

  int ReleaseInterface(int number) override {
    std::lock_guard<std::mutex> lock(m_bus->m_lock);
    SimulatedUsbBus::Slot* slot = m_bus->FindSlot(m_info.id);
    if (slot == nullptr) return kUsbErrorNoDevice;
    auto it = slot->claims.find(number);
    // An unclaimed interface and one claimed by another handle give the same error.
    if (it == slot->claims.end() || it->second != this) return kUsbErrorNotFound;
    slot->claims.erase(it);
    return kUsbOk;
  }

  // The device's handler runs with the bus mutex held, so an override must not call bus methods
  // that lock it.
  int Control(const UsbControlSetup& setup, std::uint8_t* data, std::uint16_t length, unsigned) override {
    std::lock_guard<std::mutex> lock(m_bus->m_lock);
    if (m_bus->FindSlot(m_info.id) == nullptr) return kUsbErrorNoDevice;
    if (data == nullptr && length > 0) return kUsbErrorInvalidParam;
    return m_device->Control(setup, data, length);
  }

  // The transfer gets its own share of the device and does not refer to this handle. Whether the
  // device is still plugged in is checked at Submit.
  std::unique_ptr<UsbTransfer> NewTransfer() override {
    return std::make_unique<SimulatedTransfer>(m_bus, m_info.id, m_device);
  }

 private:
  SimulatedUsbBus* m_bus;
  UsbDeviceInfo m_info;
  std::shared_ptr<SimulatedUsbDevice> m_device;
};

// ---------------------------------------------------------------------------
// Pipes

void SimulatedInPipe::PushPacket(std::vector<std::uint8_t> packet) {
  m_packets.push_back(std::move(packet));
  // Times run parallel to the packets, one for each, so the two queues must be pushed, popped and
  // cleared together. Before the device is plugged in the time is 0, which makes the packet
  // available at once.
  m_packetTimes.push_back(m_bus ? m_bus->NowNs() : 0);
}

void SimulatedInPipe::ClearPackets() {
  m_packets.clear();
  m_packetTimes.clear();
}

// Restarts position, overflow state and peak backlog. A failure set by FailStreamAfter is left
// alone, so it can be set before or after this call. A negative delay counts as zero.
void SimulatedInPipe::StartStream(std::uint64_t total, Generator generator, std::chrono::nanoseconds delay) {
  m_generator = std::move(generator);
  m_streamTotal = total;
  m_streamPos = 0;
  m_streamStartNs = (m_bus ? m_bus->NowNs() : 0) + std::max<std::int64_t>(0, delay.count());
  m_overflowed = false;
  m_peakBacklog = 0;
}

// The failure strikes once, after this many bytes counted from the start of the stream; kUsbOk as
// status turns it off.
void SimulatedInPipe::FailStreamAfter(std::uint64_t bytes, int status) {
  m_failAt = bytes;
  m_failStatus = status;
}

// Bytes the device has generated by the given time, whether or not a transfer took them. A rate of
// zero or less makes the whole stream available at its start time. Partial bytes are rounded down:
// at 1,000,000 bytes per second, 1500 ns gives 1 byte.
std::int64_t SimulatedInPipe::ProducedBy(std::int64_t timeNs) const {
  if (m_timing.streamBytesPerSecond <= 0.0) {
    return timeNs >= m_streamStartNs ? static_cast<std::int64_t>(m_streamTotal) : 0;
  }
  const std::int64_t dt = timeNs - m_streamStartNs;
  if (dt <= 0) return 0;
  const double produced = std::floor(static_cast<double>(dt) * m_timing.streamBytesPerSecond / 1e9);
  return static_cast<std::int64_t>(std::min(produced, static_cast<double>(m_streamTotal)));
}

// The counterpart of ProducedBy, rounded up so that the last byte is complete at the returned
// time. At 3,000,000 bytes per second, 1 byte takes 334 ns, not 333.
std::int64_t SimulatedInPipe::TimeProduced(std::uint64_t bytes) const {
  if (m_timing.streamBytesPerSecond <= 0.0) return m_streamStartNs;
  return m_streamStartNs +
         static_cast<std::int64_t>(std::ceil(static_cast<double>(bytes) * 1e9 / m_timing.streamBytesPerSecond));
}

// ---------------------------------------------------------------------------
// Devices

SimulatedUsbDevice::SimulatedUsbDevice() = default;
SimulatedUsbDevice::~SimulatedUsbDevice() = default;

// Creates the pipe on first use, even before the device is plugged in, when m_bus is null and Plug
// fills it in later. Pipes are held by pointer, so a reference stays valid as more are added.
SimulatedInPipe& SimulatedUsbDevice::InPipe(std::uint8_t endpoint) {
  auto& pipe = m_pipes[endpoint];
  if (!pipe) {
    pipe = std::make_unique<SimulatedInPipe>();
    pipe->m_bus = m_bus;
  }
  return *pipe;
}

// Accepts and discards all OUT data unless a device overrides it.
int SimulatedUsbDevice::BulkOut(std::uint8_t, const std::uint8_t*, std::size_t) { return kUsbOk; }

// Answers descriptor and interface queries from stored bytes; other requests end in kUsbErrorPipe,
// as a stall would. The high byte of the value is the descriptor type and the low byte its index,
// so 0x0302 asks for string 2. Replies are cut to the requested length, and the count returned is
// what was copied.
int SimulatedUsbDevice::Control(const UsbControlSetup& setup, std::uint8_t* data, std::uint16_t length) {
  if (setup.requestType == 0x80 && setup.request == kGetDescriptor) {
    const int type = setup.value >> 8;
    const int index = setup.value & 0xFF;
    const std::vector<std::uint8_t>* bytes = nullptr;
    if (type == 1 && index == 0) bytes = &m_device;
    if (type == 2 && m_configs.count(index)) bytes = &m_configs[index];
    if (type == 3) {
      // Strings are keyed by index and language. Index 0 is the language list, stored under
      // language 0, so the requested language is ignored for it.
      auto it = m_strings.find({index, index == 0 ? 0 : setup.index});
      if (it != m_strings.end()) bytes = &it->second;
    }
    if (bytes == nullptr) return kUsbErrorPipe;
    const std::size_t n = std::min<std::size_t>(length, bytes->size());
    if (n > 0) std::memcpy(data, bytes->data(), n);
    return static_cast<int>(n);
  }
  if (setup.requestType == 0x81 && setup.request == kGetInterface && length >= 1) {
    data[0] = 0;
    return 1;
  }
  return kUsbErrorPipe;
}

std::int64_t SimulatedUsbDevice::NowNs() const { return m_bus ? m_bus->NowNs() : 0; }

// Multi-byte values go low byte first: vendor 0x1234 becomes 0x34, 0x12. The first byte is the
// total size, 18, which Plug also uses as its copy limit.
std::vector<std::uint8_t> SimulatedUsbDevice::MakeDeviceDescriptor(std::uint16_t vendor, std::uint16_t product,
                                                                  std::uint8_t configurations,
                                                                  std::uint8_t maxPacket0) {
  return {18,
          1,
          0x00,
          0x02,
          0xFF,
          0xFF,
          0xFF,
          maxPacket0,
          static_cast<std::uint8_t>(vendor & 0xFF),
          static_cast<std::uint8_t>(vendor >> 8),
          static_cast<std::uint8_t>(product & 0xFF),
          static_cast<std::uint8_t>(product >> 8),
          0x00,
          0x01,
          1,
          2,
          3,
          configurations};
}

std::vector<std::uint8_t> SimulatedUsbDevice::MakeStringDescriptor(const std::u16string& text) {
  // The size must fit the one-byte length field: 126 units give 2 + 2 * 126 = 254, while 127 would
  // give 256 and wrap to 0.
  const std::size_t n = std::min<std::size_t>(text.size(), 126);
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(2 + 2 * n), 3};
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(static_cast<std::uint8_t>(text[i] & 0xFF));
    out.push_back(static_cast<std::uint8_t>(text[i] >> 8));
  }
  return out;
}

// Language ids use the same layout as string text, so 0x0409 alone yields 4, 3, 0x09, 0x04.
std::vector<std::uint8_t> SimulatedUsbDevice::MakeLanguageList(const std::vector<std::uint16_t>& languages) {
  std::u16string ids(languages.begin(), languages.end());
  return MakeStringDescriptor(ids);
}

// ---------------------------------------------------------------------------
// The bus

SimulatedUsbBus::SimulatedUsbBus(TestClock* clock) : m_clock(clock) {}

// Devices are shared and may outlive the bus, so their back pointers are cleared. Each Complete
// takes the front transfer off its queue, which ends the loop.
SimulatedUsbBus::~SimulatedUsbBus() {
  std::lock_guard<std::mutex> lock(m_lock);
  for (Slot& slot : m_slots) {
    for (auto& [ep, pipe] : slot.device->m_pipes) {
      while (!pipe->m_queue.empty()) Complete(*pipe->m_queue.front(), kUsbErrorNoDevice, 0);
      pipe->m_bus = nullptr;
    }
    slot.device->m_bus = nullptr;
  }
}

// Takes no lock, so it can be called with or without the bus mutex held.
std::int64_t SimulatedUsbBus::NowNs() const {
  if (m_clock) return m_clock->Now().count();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// With a test clock this returns at once after moving the clock, so simulated time costs no real
// time. Call it without the mutex, or no other thread can reach the bus during a real sleep.
void SimulatedUsbBus::SleepUntil(std::int64_t ns) {
  const std::int64_t now = NowNs();
  if (ns <= now) return;
  if (m_clock) {
    m_clock->Advance(std::chrono::nanoseconds(ns - now));
  } else {
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns - now));
  }
}

// The caller must hold m_lock. The pointer is good only until m_slots changes.
SimulatedUsbBus::Slot* SimulatedUsbBus::FindSlot(std::uint64_t id) {
  for (Slot& s : m_slots) {
    if (s.info.id == id && s.present) return &s;
  }
  return nullptr;
}

void SimulatedUsbBus::Plug(std::shared_ptr<SimulatedUsbDevice> device) {
  std::vector<std::pair<UsbDeviceInfo, bool>> events;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    Slot slot;
    // Plugging the same device in again gives it a new id, so handles from before keep getting
    // kUsbErrorNoDevice.
    slot.info.id = m_nextId++;
    slot.info.busNumber = 1;
    // Keeps the address within 1 to 127: id 127 gives 127 and id 128 gives 1 again.
    slot.info.address = static_cast<std::uint8_t>((slot.info.id - 1) % 127 + 1);
    const auto& d = device->DeviceDescriptor();
    std::copy_n(d.begin(), std::min<std::size_t>(d.size(), 18), slot.info.deviceDescriptor.begin());
    device->m_bus = this;
    for (auto& [ep, pipe] : device->m_pipes) pipe->m_bus = this;
    slot.device = std::move(device);
    events.push_back({slot.info, true});
    m_slots.push_back(std::move(slot));
    m_changed.notify_all();
  }
  Notify(events);
}

void SimulatedUsbBus::Unplug(const SimulatedUsbDevice& device) {
  std::vector<std::pair<UsbDeviceInfo, bool>> events;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (Slot& s : m_slots) {
      if (s.device.get() == &device && s.present) {
        UnplugLocked(s, &events);
        // The slot was just erased from m_slots, so the loop must not go on.
        break;
      }
    }
  }
  Notify(events);
}

// The caller holds m_lock and passes the events to Notify after releasing it. Queued transfers end
// with kUsbErrorNoDevice but keep their byte counts. The slot reference is dead on return.
void SimulatedUsbBus::UnplugLocked(Slot& slot, std::vector<std::pair<UsbDeviceInfo, bool>>* events) {
  for (auto& [ep, pipe] : slot.device->m_pipes) {
    while (!pipe->m_queue.empty()) {
      SimulatedTransfer& t = *pipe->m_queue.front();
      Complete(t, kUsbErrorNoDevice, t.m_actual);
    }
  }
  slot.present = false;
  events->push_back({slot.info, false});
  // Copied out because remove_if moves elements about, including the one slot refers to.
  const std::uint64_t id = slot.info.id;
  m_slots.erase(std::remove_if(m_slots.begin(), m_slots.end(), [id](const Slot& s) { return s.info.id == id; }),
                m_slots.end());
  m_changed.notify_all();
}

// Calls listeners from a copy with the mutex free, so a listener can open devices or add and
// remove listeners without deadlock. Such changes take effect from the next call to Notify.
void SimulatedUsbBus::Notify(const std::vector<std::pair<UsbDeviceInfo, bool>>& events) {
  if (events.empty()) return;
  std::map<int, HotplugListener> listeners;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    listeners = m_listeners;
  }
  for (const auto& [info, arrived] : events) {
    for (auto& [id, listener] : listeners) listener(info, arrived);
  }
}

std::vector<UsbDeviceInfo> SimulatedUsbBus::Devices() {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<UsbDeviceInfo> out;
  for (const Slot& s : m_slots) out.push_back(s.info);
  return out;
}

// The handle shares ownership of the device, so it stays usable as an object after an unplug,
// though its calls then fail the id lookup. A null status pointer is allowed.
std::unique_ptr<UsbDeviceHandle> SimulatedUsbBus::Open(const UsbDeviceInfo& device, int* status) {
  std::lock_guard<std::mutex> lock(m_lock);
  Slot* slot = FindSlot(device.id);
  if (slot == nullptr) {
    if (status) *status = kUsbErrorNoDevice;
    return nullptr;
  }
  ++m_openHandles;
  if (status) *status = kUsbOk;
  return std::make_unique<SimulatedHandle>(this, slot->info, slot->device);
}

// Devices already plugged in are not reported; use Devices for those.
int SimulatedUsbBus::AddHotplugListener(HotplugListener listener) {
  std::lock_guard<std::mutex> lock(m_lock);
  const int id = m_nextListener++;
  m_listeners[id] = std::move(listener);
  return id;
}

void SimulatedUsbBus::RemoveHotplugListener(int id) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_listeners.erase(id);
}

std::uint64_t SimulatedUsbBus::TransfersSubmitted() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_submitted;
}

int SimulatedUsbBus::OpenHandles() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_openHandles;
}

// The caller must hold m_lock. The transfer leaves the queue before it is marked finished, and the
// notification wakes a Wait that has no event to sleep for.
void SimulatedUsbBus::Complete(SimulatedTransfer& t, int status, std::size_t actual) {
  SimulatedInPipe* pipe = t.m_pipe;
  if (pipe) pipe->m_queue.erase(std::remove(pipe->m_queue.begin(), pipe->m_queue.end(), &t), pipe->m_queue.end());
  t.Finish(status, actual);
  m_changed.notify_all();
}

// Completes each queued transfer due by now, in order, and returns the time of the next event, or
// kNever if none is foreseen. Completions are stamped with the time they fell due, not with now,
// so a late call does not shift those that follow. The caller must hold m_lock.
std::int64_t SimulatedUsbBus::ServicePipe(Slot& slot, SimulatedInPipe& p, std::int64_t now,
                                          std::vector<std::uint64_t>* unplug) {
  auto done = [&](SimulatedTransfer& t, int status, std::size_t actual, std::int64_t at) {
    p.m_lastCompletionNs = at;
    Complete(t, status, actual);
  };
  auto fill = [&](SimulatedTransfer& t, std::size_t offset, std::size_t n) {
    if (n == 0) return;
    // After an overflow the data is replaced by 0xFF until StartStream, but the position still
    // advances, so timing and length stay as planned.
    if (p.m_overflowed || !p.m_generator) {
      std::memset(t.m_data + offset, 0xFF, n);
    } else {
      p.m_generator(p.m_streamPos, t.m_data + offset, n);
    }
    p.m_streamPos += n;
  };
  while (!p.m_queue.empty()) {
    SimulatedTransfer& t = *p.m_queue.front();
    if (t.m_activationNs < 0) {
      // A transfer needs its turnaround time and cannot overlap the one before it. Submitted at
      // 1000 with a turnaround of 100, it starts at 1100, or at 1500 if the previous one ended
      // then.
      t.m_activationNs = std::max(t.m_submitNs + p.m_timing.turnaround.count(), p.m_lastCompletionNs);
    }
    const std::int64_t a = t.m_activationNs;
    if (a > now) return a;
    if (p.m_stalled) {
      done(t, kUsbErrorPipe, 0, a);
      continue;
    }
    // Queued packets go ahead of stream data.
    if (!p.m_packets.empty()) {
      const std::int64_t at = std::max(a, p.m_packetTimes.front());
      if (at > now) return at;
      const std::vector<std::uint8_t>& packet = p.m_packets.front();
      const std::size_t n = std::min(t.m_length, packet.size());
      if (n > 0) std::memcpy(t.m_data, packet.data(), n);
      // One packet ends one transfer. A 100-byte packet for a 64-byte transfer delivers 64 bytes
      // with kUsbErrorOverflow, and the other 36 are dropped by the pop.
      const int status = packet.size() > t.m_length ? kUsbErrorOverflow : kUsbOk;
      p.m_packets.pop_front();
      p.m_packetTimes.pop_front();
      done(t, status, n, at);
      continue;
    }
    if (!p.Streaming()) return kNever;
    if (!t.m_backlogChecked) {
      // The device buffer holds what was produced since the last transfer
      // took data; while a transfer is pending it drains as it fills.
      t.m_backlogChecked = true;
      // Example: 5000 bytes produced at activation with 2000 already taken is a backlog of 3000,
      // which overflows a fifoBytes of 2048. A fifoBytes of 0 means no limit.
      const std::uint64_t produced = static_cast<std::uint64_t>(p.ProducedBy(a));
      const std::uint64_t backlog = produced > p.m_streamPos ? produced - p.m_streamPos : 0;
      p.m_peakBacklog = std::max(p.m_peakBacklog, backlog);
      if (p.m_timing.fifoBytes != 0 && backlog > p.m_timing.fifoBytes) p.m_overflowed = true;
    }
    // The last transfer of a stream may be short: 1000 bytes read 512 at a time arrive as 512 and
    // 488.
    std::uint64_t need = std::min<std::uint64_t>(t.m_length - t.m_actual, p.m_streamTotal - p.m_streamPos);
    // With a failure at 700 in that stream, the first transfer is untouched and the second
    // delivers 188 bytes with the error. A transfer that ends exactly at the failure point
    // succeeds, and the next fails with none.
    if (p.m_failStatus != kUsbOk && p.m_streamPos + need > p.m_failAt) {
      const std::uint64_t part = p.m_failAt > p.m_streamPos ? p.m_failAt - p.m_streamPos : 0;
      const std::int64_t at = std::max(a, p.TimeProduced(p.m_failAt));
      if (at > now) return at;
      fill(t, t.m_actual, part);
      t.m_actual += part;
      const int status = p.m_failStatus;
      p.m_failStatus = kUsbOk;
      p.m_streamTotal = p.m_streamPos;  // the stream ends here
      if (status == kUsbErrorTimeout) return kNever;  // the transfer waits for data that never comes
      if (status == kUsbErrorPipe) p.m_stalled = true;
      done(t, status, t.m_actual, at);
      if (status == kUsbErrorNoDevice) {
        // The slot must survive until this function returns, so the caller does the unplugging,
        // which also ends the transfers still queued.
        unplug->push_back(slot.info.id);
        return kNever;
      }
      continue;
    }
    // A transfer completes when its last byte has been produced: at 1,000,000 bytes per second,
    // the first 512 bytes are ready 512,000 ns after the start.
    const std::int64_t c = std::max(a, p.TimeProduced(p.m_streamPos + need));
    if (c > now) return c;
    fill(t, t.m_actual, need);
    done(t, kUsbOk, t.m_actual + need, c);
  }
  return kNever;
}

}  // namespace zylar::platform
