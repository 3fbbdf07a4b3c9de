/*
 * Finds devices by vendor and product id, opens one and turns its descriptors into configuration,
 * interface and endpoint objects that callers transfer on. Open reads the descriptors and then
 * goes through SelectConfig and SetAltSetting, which claims the interface, to BuildEndpointList,
 * which hands the device handle to the chosen endpoints. The configurations own the interface
 * endpoints; the endpoint list and the per-kind shortcuts only point at them. Endpoints must
 * therefore be detached before the handle is closed, and the list emptied before the
 * configurations are destroyed, an order that Close and Release keep.
 */
#include "UsbDevice.h"

#include <algorithm>
#include <cstdio>

namespace zp = zylar::platform;

namespace {

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kGetInterface = 10;
constexpr std::uint16_t kEnglishUs = 0x0409;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// ---------------------------------------------------------------------------
// The device

CUsbDevice::CUsbDevice(std::vector<UsbId> ids, bool open) : m_ids(std::move(ids)) {
  // The result is not reported here; if no device could be opened, the object simply exists
  // without a handle.
  if (open) Open(0);
}

CUsbDevice::~CUsbDevice() { Release(); }

// The result keeps the order of the bus. A position given to Open is an index into this filtered
// list, which is built anew on each call, so it may mean another device once one is plugged in or
// removed.
std::vector<zp::UsbDeviceInfo> CUsbDevice::Matching() const {
  std::vector<zp::UsbDeviceInfo> out;
  for (const zp::UsbDeviceInfo& d : zp::CurrentUsbBus().Devices()) {
    const bool wanted = std::any_of(m_ids.begin(), m_ids.end(), [&d](const UsbId& id) {
      return id.vendor == d.VendorId() && id.product == d.ProductId();
    });
    if (wanted) out.push_back(d);
  }
  return out;
}

std::uint8_t CUsbDevice::DeviceCount() const {
  // Capped because 256 devices would otherwise wrap to a count of 0.
  return static_cast<std::uint8_t>(std::min<std::size_t>(Matching().size(), 255));
}

bool CUsbDevice::OpenDeviceHandle(int position) {
  const std::vector<zp::UsbDeviceInfo> devices = Matching();
  // A position outside the list fails without touching m_lastUsbStatus, which then still holds an
  // earlier result.
  if (devices.empty() || position < 0 || static_cast<std::size_t>(position) >= devices.size()) return false;
  int status = zp::kUsbOk;
  m_handle = zp::CurrentUsbBus().Open(devices[static_cast<std::size_t>(position)], &status);
  m_lastUsbStatus = status;
  return m_handle != nullptr;
}

// Returns the number of bytes received, never more than length, and 0 on failure or without a
// handle. Callers must check it, as a device may send less than asked for.
std::size_t CUsbDevice::ReadDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language,
                                       std::uint8_t* buffer, std::uint16_t length) {
  if (!m_handle) return 0;
  zp::UsbControlSetup s;
  s.requestType = 0x80;
  s.request = kGetDescriptor;
  // Type in the high byte, index in the low one: type 2 with index 1 gives 0x0201.
  s.value = static_cast<std::uint16_t>((type << 8) | index);
  s.index = language;
  const int r = m_handle->Control(s, buffer, length, kUsbDescriptorTimeoutMs);
  m_lastUsbStatus = r < 0 ? r : zp::kUsbOk;
  return r < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(r), length);
}

std::u16string CUsbDevice::ReadString(std::uint8_t index) {
  // Index 0 in a descriptor means there is no such string; as a request it would return the
  // language table.
  if (index == 0) return {};
  std::uint8_t header[2] = {};
  // The first two bytes tell the full length, which the second request then asks for. It fits in
  // one byte, so 255 bytes of buffer are enough.
  if (ReadDescriptor(kUsbDescriptorString, index, m_language, header, 2) < 2 || header[0] < 2) return {};
  std::uint8_t whole[255] = {};
  const std::size_t got = ReadDescriptor(kUsbDescriptorString, index, m_language, whole, header[0]);
  // The two header bytes are taken off only when they arrived, or the unsigned subtraction would
  // wrap. A length of 10 leaves 8 bytes, four UTF-16 units; an odd last byte is dropped by the
  // loop.
  const std::size_t bytes = got < 2 ? 0 : std::min<std::size_t>(got, header[0]) - 2;
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) text.push_back(static_cast<char16_t>(Le16(whole + 2 + i)));
  return text;
}

bool CUsbDevice::Open(int position) {
  if (m_handle) Release();
  if (!OpenDeviceHandle(position)) {
    m_position = 0;
    return false;
  }
  m_position = position;
  // Cleared first so that after a short read the string indexes are 0 and the strings come out
  // empty.
  m_deviceDescriptor.fill(0);
  ReadDescriptor(kUsbDescriptorDevice, 0, 0, m_deviceDescriptor.data(), 18);

  // The language: US English when the device offers it, else its first.
  m_language = 0;
  std::uint8_t header[2] = {};
  if (ReadDescriptor(kUsbDescriptorString, 0, 0, header, 2) == 2 && header[0] >= 2) {
    std::uint8_t list[255] = {};
    // Must come before the ReadString calls below, which ask for their text in m_language.
    const std::size_t got = std::min<std::size_t>(ReadDescriptor(kUsbDescriptorString, 0, 0, list, header[0]), header[0]);
    for (std::size_t i = 2; i + 1 < got; i += 2) {
      const std::uint16_t id = Le16(list + i);
      if (i == 2) m_language = id;
      if (id == kEnglishUs) {
        m_language = kEnglishUs;
        break;
      }
    }
  }
  m_manufacturer = ReadString(m_deviceDescriptor[14]);
  m_product = ReadString(m_deviceDescriptor[15]);
  m_serialNumber = ReadString(m_deviceDescriptor[16]);
  m_address = m_handle->Info().address;

  const int configs = std::min<int>(ConfigCount(), kUsbMaxConfigs);
  for (int i = 0; i < configs; ++i) {
    std::uint8_t head[9] = {};
    const std::size_t got = ReadDescriptor(kUsbDescriptorConfig, static_cast<std::uint8_t>(i), 0, head, 9);
    // The total length sits in bytes 2 and 3, so fewer than four bytes can't be used.
    if (got < 4) break;
    const std::uint16_t total = Le16(head + 2);
    std::vector<std::uint8_t> whole(head, head + got);
    // The nine bytes are only a probe: with a total of 32 the descriptor is read again in full,
    // then cut to what really arrived.
    if (total > got) {
      whole.assign(total, 0);
      whole.resize(ReadDescriptor(kUsbDescriptorConfig, static_cast<std::uint8_t>(i), 0, whole.data(), total));
    }
    m_configs.push_back(std::make_unique<CUsbConfig>(whole.data(), whole.size()));
    m_configCopies.push_back(std::move(whole));
  }

  // Built before SelectConfig, because BuildEndpointList puts the control endpoint first in the
  // list.
  m_control = std::make_unique<CUsbControlEndPoint>(MaxPacketSize0());
  m_control->SetHandle(m_handle.get());
  if (m_configs.empty()) return false;
  return SelectConfig(0);
}

bool CUsbDevice::SelectConfig(int value) {
  if (m_configs.empty()) return false;
  m_currentConfig = 0;
  if (m_configs.size() > 1 && value != m_configs[0]->StringIndex() && value == m_configs[1]->StringIndex()) {
    m_currentConfig = 1;
  }
  const CUsbConfig& c = *m_configs[static_cast<std::size_t>(m_currentConfig)];
  m_configValue = c.Value();
  m_configAttributes = c.Attributes();
  m_maxPower = c.MaxPower();
  m_interfaceCountOfConfig = c.InterfaceCount();
  // The device's current alternate setting of its first interface.
  std::uint8_t setting = 0;
  if (m_handle && c.InterfaceObjects() > 0) {
    zp::UsbControlSetup s;
    s.requestType = 0x81;
    s.request = kGetInterface;
    s.index = c.Interface(0)->InterfaceNumber();
    // Anything but exactly one byte back, including a refused request, counts as setting 0.
    if (m_handle->Control(s, &setting, 1, kUsbDescriptorTimeoutMs) != 1) setting = 0;
  }
  return SetAltSetting(setting);
}

bool CUsbDevice::SetAltSetting(int setting) {
  m_currentInterface = -1;
  if (!m_configs.empty()) {
    const CUsbConfig& c = *m_configs[static_cast<std::size_t>(m_currentConfig)];
    for (int i = 0; i < c.InterfaceObjects(); ++i) {
      if (c.Interface(i)->AlternateSetting() == setting) {
        m_currentInterface = i;
        break;
      }
    }
  }
  if (m_currentInterface >= 0) {
    const CUsbInterface& itf = *m_configs[static_cast<std::size_t>(m_currentConfig)]->Interface(m_currentInterface);
    // Transfers on an interface need it claimed: another program that holds
    // it keeps this object from using the device.
    if (m_handle && m_claimed != itf.InterfaceNumber()) {
      if (m_claimed >= 0) m_handle->ReleaseInterface(m_claimed);
      // Cleared before the new claim, so that if the claim fails Close won't release an interface
      // that is no longer held.
      m_claimed = -1;
      const int r = m_handle->ClaimInterface(itf.InterfaceNumber());
      if (r != zp::kUsbOk) {
        m_lastUsbStatus = r;
        m_currentInterface = -1;
        // With no current interface the rebuilt list holds just the control endpoint, so no
        // endpoint of the unclaimed interface can be reached through it.
        BuildEndpointList();
        return false;
      }
      m_claimed = itf.InterfaceNumber();
    }
    m_interfaceClass = itf.Class();
    m_interfaceSubClass = itf.SubClass();
    m_interfaceProtocol = itf.Protocol();
  }
  BuildEndpointList();
  return true;
}

void CUsbDevice::BuildEndpointList() {
  for (CUsbEndPoint* e : m_list) {
    // Taking the handle away aborts transfers still queued on the previous endpoints. The control
    // endpoint belongs to every setting and keeps its handle.
    if (e != m_control.get()) e->SetHandle(nullptr);
  }
  m_list.clear();
  m_isocIn = m_isocOut = m_bulkIn = m_bulkOut = m_interruptIn = m_interruptOut = nullptr;
  if (m_control) m_list.push_back(m_control.get());
  if (m_currentInterface < 0 || m_configs.empty()) return;
  const CUsbInterface& itf = *m_configs[static_cast<std::size_t>(m_currentConfig)]->Interface(m_currentInterface);
  for (int i = 0; i < itf.EndpointObjects(); ++i) {
    CUsbEndPoint* e = itf.Endpoint(i);
    e->SetHandle(m_handle.get());
    m_list.push_back(e);
    CUsbEndPoint** in = nullptr;
    CUsbEndPoint** out = nullptr;
    switch (e->Attributes() & 3) {
      case 1: in = &m_isocIn, out = &m_isocOut; break;
      case 2: in = &m_bulkIn, out = &m_bulkOut; break;
      case 3: in = &m_interruptIn, out = &m_interruptOut; break;
      // A control endpoint of the interface stays in the list but has no shortcut.
      default: continue;
    }
    CUsbEndPoint** slot = e->DirectionIn() ? in : out;
    // The first endpoint of a kind and direction gets the shortcut; further ones are reached
    // through EndPoint.
    if (*slot == nullptr) *slot = e;
  }
}

// Close leaves the list filled, so the handle decides: a closed device reports 0 endpoints.
int CUsbDevice::EndPointCount() const { return m_handle ? static_cast<int>(m_list.size()) : 0; }

CUsbEndPoint* CUsbDevice::EndPoint(int i) const {
  if (!m_handle || i < 0 || static_cast<std::size_t>(i) >= m_list.size()) return nullptr;
  return m_list[static_cast<std::size_t>(i)];
}

// The order matters: detaching the endpoints cancels their transfers and waits for them, which
// needs the handle, as does releasing the interface. Descriptors and strings stay readable until
// Release.
void CUsbDevice::Close() {
  for (CUsbEndPoint* e : m_list) e->SetHandle(nullptr);
  if (m_handle && m_claimed >= 0) m_handle->ReleaseInterface(m_claimed);
  m_claimed = -1;
  m_handle.reset();
}

void CUsbDevice::Release() {
  Close();
  // Emptied before m_configs and m_control, which own the endpoints it points at.
  m_list.clear();
  m_isocIn = m_isocOut = m_bulkIn = m_bulkOut = m_interruptIn = m_interruptOut = nullptr;
  m_deviceDescriptor.fill(0);
  m_configs.clear();
  m_configCopies.clear();
  m_control.reset();
  m_manufacturer.clear();
  m_product.clear();
  m_serialNumber.clear();
  m_language = 0;
  m_address = 0;
  m_currentConfig = 0;
  m_currentInterface = -1;
}

void CUsbDevice::StatusText(int usbStatus, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return;
  const char* state = usbStatus == zp::kUsbOk ? "SUCCESS" : (usbStatus == zp::kUsbErrorPipe ? "STALLED" : "ERROR");
  // snprintf cuts the text to size and still ends it with a zero.
  std::snprintf(buffer, size, " [state=%s status=%s]", state, zp::UsbStatusName(usbStatus).c_str());
}
