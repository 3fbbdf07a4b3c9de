#include "Vistrel2Protocol.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "platform/Clock.h"

namespace zp = zylar::platform;

namespace {

constexpr std::uint8_t kMarker = 0xA5;

// Whether n bytes are a reply packet, and one to command c.
bool IsReplyPacket(const std::uint8_t* p, std::uint32_t n) { return n == 8 && p[0] == kMarker; }
bool IsReply(const std::uint8_t* p, std::uint32_t n, int c) { return IsReplyPacket(p, n) && p[2] == c; }

// The cameras held by objects of the library: object -> 1-based position
// among the present cameras.
std::map<const CVistrel2Protocol*, int>& ClaimTable() {
  static std::map<const CVistrel2Protocol*, int> claims;
  return claims;
}

bool ClaimedByOther(const CVistrel2Protocol* self, int position) {
  for (const auto& [object, claimed] : ClaimTable()) {
    if (object != self && claimed == position) return true;
  }
  return false;
}

// The lowest tick reading since the last calibration start, shared by the
// library's objects.
std::uint32_t g_lowestTick = 0x10000;

// The frame moves in large reads, several in flight, so that the endpoint
// always has one pending while the camera sends.
constexpr std::size_t kFrameChunk = 256 * 1024;
constexpr std::size_t kFrameReadsInFlight = 4;

}  // namespace

const std::vector<UsbId>& VistrelIds() {
  static const std::vector<UsbId> ids{{kVistrelVendor, kVistrelProduct}, {kVistrelVendor, kVistrelProductOld}};
  return ids;
}

int CVistrel2Protocol::Claims() { return static_cast<int>(ClaimTable().size()); }

CVistrel2Protocol::CVistrel2Protocol(CPlugInSettings& settings) : m_settings(settings) {}

CVistrel2Protocol::~CVistrel2Protocol() { CloseDevice(); }

bool CVistrel2Protocol::CreateDevice() {
  CloseDevice();
  // Without a USB stack there is nothing to make a device object over.
  if (!zp::CurrentUsbBus().Available()) return false;
  m_device = std::make_unique<CUsbDevice>(VistrelIds(), false);
  return m_device != nullptr;
}

void CVistrel2Protocol::CloseDevice() {
  m_in = m_out = nullptr;
  m_device.reset();
  ClaimTable().erase(this);
}

bool CVistrel2Protocol::Fail(const CUsbEndPoint* endpoint) {
  return Fail(endpoint ? endpoint->LastUsbStatus() : zp::kUsbErrorNoDevice);
}

bool CVistrel2Protocol::Fail(int usbStatus) {
  CUsbDevice::StatusText(usbStatus, m_statusText, sizeof m_statusText);
  return false;
}

bool CVistrel2Protocol::SelectDevice(int instance) {
  m_in = m_out = nullptr;
  if (!m_device) return false;
  const int count = m_device->DeviceCount();
  auto take = [&](auto wanted) {
    for (int position = 0; position < count; ++position) {
      if (ClaimedByOther(this, position + 1)) continue;
      if (!m_device->Open(position)) continue;
      if (m_device->VendorId() == kVistrelVendor && wanted(m_device->ProductId())) return position + 1;
    }
    return 0;
  };
  int taken = 0;
  if (instance == 1) {
    taken = take([](std::uint16_t p) { return p == kVistrelProduct; });
    if (taken == 0) taken = take([](std::uint16_t p) { return p == kVistrelProductOld; });
  } else {
    taken = take([](std::uint16_t p) { return p == kVistrelProduct || p == kVistrelProductOld; });
  }
  if (taken == 0 || !OpenEndpoints(*m_device)) return false;
  ClaimTable()[this] = taken;
  return true;
}

bool CVistrel2Protocol::OpenEndpoints(CUsbDevice& device) {
  m_in = m_out = nullptr;
  for (int i = 0; i < device.EndPointCount(); ++i) {
    CUsbEndPoint* e = device.EndPoint(i);
    if (e->Address() == kVistrelInEndpoint) m_in = e;
    if (e->Address() == kVistrelOutEndpoint) m_out = e;
  }
  if (m_in == nullptr || m_out == nullptr) {
    m_in = m_out = nullptr;
    return false;
  }
  m_in->SetTimeoutMs(kVistrelTimeoutMs);
  m_out->SetTimeoutMs(kVistrelTimeoutMs);
  return true;
}

bool CVistrel2Protocol::WriteCommand(int command, const std::uint8_t params[4]) {
  if (m_in == nullptr || m_out == nullptr) return Fail(nullptr);
  m_in->AbortTransfer();
  std::uint8_t packet[6] = {kMarker, static_cast<std::uint8_t>(command), params[0], params[1], params[2], params[3]};
  std::uint32_t n = sizeof packet;
  if (!m_out->Transfer(packet, &n) || n != sizeof packet) return Fail(m_out);
  return true;
}

bool CVistrel2Protocol::SendCommand(int command, const std::uint8_t params[4], int* a, int* b) {
  if (!WriteCommand(command, params)) return false;
  if (command == 6) return true;
  // Replies to other commands are dropped; the loop as a whole ends with the
  // time-out, so a camera that keeps sending them cannot hold it.
  const std::int64_t deadline = zp::CurrentClock().NowMs() + kVistrelTimeoutMs;
  for (;;) {
    const std::int64_t left = deadline - zp::CurrentClock().NowMs();
    if (left <= 0) return Fail(zp::kUsbErrorTimeout);
    std::uint8_t reply[8] = {};
    std::uint32_t n = sizeof reply;
    if (!m_in->Transfer(reply, &n, nullptr, static_cast<unsigned>(left))) return Fail(m_in);
    if (IsReply(reply, n, command)) {
      if (a) *a = reply[4];
      if (b) *b = reply[6];
      return true;
    }
  }
}

bool CVistrel2Protocol::IdentifyModel() {
  const std::uint8_t p[4] = {};
  int id = 0;
  if (!SendCommand(1, p, &id, nullptr)) return false;
  const int row = FindVistrelModel(id);
  if (row < 0) return false;
  modelIndex = row;
  colourFlag = VistrelModelTable[row].colour;
  return true;
}

bool CVistrel2Protocol::ReadStatus(int* state, int* supply) {
  const std::uint8_t p[4] = {};
  return SendCommand(2, p, state, supply);
}

bool CVistrel2Protocol::StartCameraExposure(unsigned value, int mode) {
  std::uint32_t v = value;
  std::uint8_t flags = 0;
  if (v > 100) {
    // Truncated toward zero, at least 1; in double so no product overflows.
    const double scaled = std::trunc(static_cast<double>(v) * static_cast<double>(exposureScale));
    v = scaled >= 4294967295.0 ? 0xFFFFFFFFu : (scaled < 1.0 ? 1u : static_cast<std::uint32_t>(scaled));
  }
  if (v >= 10000) {
    v /= 100;
    flags |= 1;
  }
  if (v > 0xFFFF) v = 0xFFFF;
  if (Model().pro) {
    flags |= static_cast<std::uint8_t>(((8 - speed) % 8 + 8) % 8 << 1);
  } else if (highSpeed) {
    flags |= 2;
  }
  const std::uint8_t p[4] = {flags, static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF),
                             static_cast<std::uint8_t>(mode)};
  int accepted = 0;
  return SendCommand(3, p, &accepted, nullptr) && accepted != 0;
}

std::int64_t CVistrel2Protocol::FrameRows(bool full) const {
  if (Model().pro) return static_cast<std::int64_t>(windowCount) * (full ? 2 : 1);
  return full ? Size().rawRows : Size().rawRows / 2;
}

bool CVistrel2Protocol::ReadFrameData(std::uint16_t* destination, std::size_t capacity, bool full) {
  const std::int64_t rows = FrameRows(full);
  const std::int64_t words64 = rows * Size().rawRowLength;
  if (destination == nullptr || rows < 0 || words64 > static_cast<std::int64_t>(capacity)) return false;
  // Everything the transfer needs is ready before the command: the camera
  // starts sending as soon as it has answered.
  if (m_staging.size() != kFrameReadsInFlight) {
    m_staging.assign(kFrameReadsInFlight, std::vector<std::uint8_t>(kFrameChunk));
  }
  {
    zp::ScopedRaisedPriority priority;
    const std::uint8_t p[4] = {};
    if (!WriteCommand(4, p) || !ReadWords(destination, static_cast<std::size_t>(words64))) return false;
  }
  zp::WaitMs(20);
  return true;
}

bool CVistrel2Protocol::ReadWords(std::uint16_t* destination, std::size_t words) {
  // The reads are queued at once, before the reply to command 4 is in: the
  // camera starts sending right after it and its buffer is small, so the
  // endpoint must never be left without a read. The reply (and any stale
  // one before it) ends the first reads as a short packet of its own.
  // Reads go to buffers of their own and their words are copied out in
  // order: a read that ends short then costs nothing but one more read, and
  // the destination never sees a byte past its end.
  std::vector<std::vector<std::uint8_t>>& buffers = m_staging;
  std::size_t asked[kFrameReadsInFlight] = {};
  bool replied = false;
  const std::int64_t replyDeadline = zp::CurrentClock().NowMs() + kVistrelTimeoutMs;
  std::size_t done = 0;         // words copied
  std::size_t outstanding = 0;  // bytes asked for by reads in flight
  std::size_t started = 0, finished = 0;
  while (done < words) {
    while (started - finished < kFrameReadsInFlight && (words - done) * 2 > outstanding) {
      const std::size_t k = started % kFrameReadsInFlight;
      asked[k] = std::min(kFrameChunk, (words - done) * 2 - outstanding);
      if (!m_in->StartTransfer(buffers[k].data(), static_cast<std::uint32_t>(asked[k]))) {
        m_in->AbortTransfer();
        return Fail(m_in);
      }
      outstanding += asked[k];
      ++started;
    }
    const std::size_t k = finished % kFrameReadsInFlight;
    std::uint32_t n = 0;
    if (!m_in->WaitForTransfer(&n)) {
      m_in->AbortTransfer();
      return Fail(m_in);
    }
    ++finished;
    outstanding -= asked[k];
    const std::uint8_t* src = buffers[k].data();
    if (!replied) {
      // Until the reply, only replies may come: stale ones are dropped, and
      // the wait for the right one ends with the time-out in all.
      replied = IsReply(src, n, 4);
      if (!replied && (!IsReplyPacket(src, n) || zp::CurrentClock().NowMs() >= replyDeadline)) {
        m_in->AbortTransfer();
        return Fail(zp::kUsbErrorTimeout);
      }
      continue;
    }
    const std::size_t take = std::min<std::size_t>(n / 2, words - done);
    for (std::size_t i = 0; i < take; ++i) {
      destination[done + i] = static_cast<std::uint16_t>(src[2 * i] | (src[2 * i + 1] << 8));
    }
    done += take;
  }
  // Reads asked for beyond the frame (when replies took some) are not wanted.
  m_in->AbortTransfer();
  return true;
}

bool CVistrel2Protocol::AbortCameraExposure() {
  const std::uint8_t p[4] = {};
  int a = 0;
  return SendCommand(5, p, &a, nullptr) && a != 0;
}

bool CVistrel2Protocol::WakeCamera() {
  if (!CreateDevice()) return false;
  m_device->Open(0);
  if (!SelectDevice(1)) {
    CloseDevice();
    return false;
  }
  const std::uint8_t p[4] = {};
  SendCommand(6, p, nullptr, nullptr);
  return true;
}

bool CVistrel2Protocol::QueryExposureFlag(std::uint8_t* flag) {
  const std::uint8_t p[4] = {};
  int a = 0;
  if (!SendCommand(7, p, &a, nullptr)) return false;
  *flag = static_cast<std::uint8_t>(a);
  return true;
}

bool CVistrel2Protocol::SetOffset() {
  const auto offset = static_cast<std::uint16_t>(m_settings.ReadInt("Offset", -512, 511, 470));
  const std::uint8_t p[4] = {60, static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset & 0xFF),
                             0};
  return SendCommand(8, p, nullptr, nullptr);
}

bool CVistrel2Protocol::ReadTickCounter(std::uint32_t* count) {
  const std::uint8_t p[4] = {};
  int a = 0, b = 0;
  if (!SendCommand(9, p, &a, &b)) return false;
  const std::uint32_t reading = static_cast<std::uint32_t>(a * 256 + b);
  if (calibrationState == 0) {
    tickHigh = 0;
    g_lowestTick = 0x10000;
  }
  if (reading < g_lowestTick) {
    g_lowestTick = reading;
    tickHigh += 0x10000;
  }
  *count = reading + tickHigh;
  return true;
}

bool CVistrel2Protocol::SendFactoryValues(int gain, int offset, int substrate) {
  const std::uint8_t p[4] = {static_cast<std::uint8_t>(gain & 0xFF), static_cast<std::uint8_t>((offset >> 8) & 0xFF),
                             static_cast<std::uint8_t>(offset & 0xFF), static_cast<std::uint8_t>(substrate & 0xFF)};
  return SendCommand(10, p, nullptr, nullptr);
}

bool CVistrel2Protocol::SetWindowRows(int y, int height) {
  const int firstRow = Size().firstRow;
  windowStart = y;
  windowCount = height + firstRow;
  if (binning == 1 && !Model().onePass) {
    windowStart = y / 2;
    windowCount = (height + firstRow) / 2 + 2;
  }
  const std::uint8_t p[4] = {static_cast<std::uint8_t>((windowStart >> 8) & 0xFF),
                             static_cast<std::uint8_t>(windowStart & 0xFF),
                             static_cast<std::uint8_t>((windowCount >> 8) & 0xFF),
                             static_cast<std::uint8_t>(windowCount & 0xFF)};
  return SendCommand(11, p, nullptr, nullptr);
}

bool CVistrel2Protocol::ApplyCoolerFan() {
  if (!Model().coolerFan) return true;
  const int cooler = m_settings.ReadInt("Cooler", 0, 1, 0);
  const int fan = m_settings.ReadInt("Fan", 0, 1, 0);
  const std::uint8_t p[4] = {static_cast<std::uint8_t>((cooler == 0 ? 1 : 0) | (fan == 0 ? 2 : 0)), 0, 0, 0};
  return SendCommand(12, p, nullptr, nullptr);
}
