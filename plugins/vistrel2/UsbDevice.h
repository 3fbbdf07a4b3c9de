#pragma once

// The USB device and endpoint layer of the second-generation camera plug-in,
// on the platform's USB transport: a device of a set of vendor and product
// ids, opened by its position among the present ones; its descriptors read
// through control requests and kept; its configurations, interfaces and
// endpoints as objects; bulk transfers with a time-out that cancels and
// fails; queued transfers that keep an endpoint busy.
//
// Limits: 2 configurations, 8 interfaces per configuration, 16 endpoint
// entries per interface (entry 0 is the control endpoint), 11 descriptors of
// other kinds skipped per interface. Descriptors from the device are checked
// against these limits and against their own lengths: nothing reads outside
// the bytes received.
//
// Threads: one object is used by one thread at a time. Nothing throws.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/Usb.h"

// A vendor and product id: the devices a CUsbDevice counts and opens.
struct UsbId {
  std::uint16_t vendor;
  std::uint16_t product;
};

inline constexpr int kUsbMaxConfigs = 2;
inline constexpr int kUsbMaxInterfaces = 8;
inline constexpr int kUsbMaxEndpointEntries = 16;
inline constexpr int kUsbMaxSkippedDescriptors = 11;
inline constexpr unsigned kUsbDefaultTimeoutMs = 10000;
inline constexpr unsigned kUsbDescriptorTimeoutMs = 5000;

// Descriptor types.
inline constexpr std::uint8_t kUsbDescriptorDevice = 1;
inline constexpr std::uint8_t kUsbDescriptorConfig = 2;
inline constexpr std::uint8_t kUsbDescriptorString = 3;
inline constexpr std::uint8_t kUsbDescriptorInterface = 4;
inline constexpr std::uint8_t kUsbDescriptorEndpoint = 5;

// One endpoint of the current interface setting. Status words and the byte
// count of the last transfer stay readable after it.
class CUsbEndPoint {
 public:
  virtual ~CUsbEndPoint();
  CUsbEndPoint(const CUsbEndPoint&) = delete;
  CUsbEndPoint& operator=(const CUsbEndPoint&) = delete;

  std::uint8_t Length() const { return m_length; }
  std::uint8_t Type() const { return m_type; }
  std::uint8_t Address() const { return m_address; }
  std::uint8_t Attributes() const { return m_attributes; }
  // The low 11 bits of the descriptor's value times (bits 11-12 + 1).
  std::uint16_t MaxPacketSize() const { return m_maxPacketSize; }
  std::uint8_t Interval() const { return m_interval; }
  bool DirectionIn() const { return (m_address & 0x80) != 0; }

  unsigned TimeoutMs() const { return m_timeoutMs; }
  void SetTimeoutMs(unsigned ms) { m_timeoutMs = ms; }
  int LastUsbStatus() const { return m_lastUsbStatus; }
  std::uint32_t LastBytes() const { return m_bytes; }

  // One transfer, waited for: *length in is the size of buffer, out the
  // bytes moved. On a time-out (the endpoint's, or timeoutMs when nonzero)
  // every transfer pending on the endpoint is cancelled, the cancels are
  // waited for and the result is false. extra: not used by these kinds.
  virtual bool Transfer(std::uint8_t* buffer, std::uint32_t* length, std::uint8_t* extra = nullptr,
                        unsigned timeoutMs = 0);
  // Cancels every transfer pending on this endpoint and waits for the
  // cancels. True when nothing is left pending.
  bool AbortTransfer();

  // Queued transfers, completed in the order they were started. Start queues
  // one transfer of length bytes at buffer (kept valid by the caller until
  // its completion is taken); false when it cannot be queued.
  virtual bool StartTransfer(std::uint8_t* buffer, std::uint32_t length);
  // Waits for the oldest queued transfer and takes its result: *bytes moved;
  // true when it succeeded. A time-out aborts the pipe as Transfer does.
  bool WaitForTransfer(std::uint32_t* bytes, unsigned timeoutMs = 0);
  std::size_t QueuedTransfers() const { return m_queue.size(); }

  // The device handle transfers go through (set by the device for the
  // endpoints of the current setting).
  // Changing it cancels what is pending and drops the transfers of the old one.
  void SetHandle(zylar::platform::UsbDeviceHandle* handle);

 protected:
  // From an endpoint descriptor of at least 7 bytes.
  explicit CUsbEndPoint(const std::uint8_t* descriptor);
  CUsbEndPoint(std::uint8_t address, std::uint8_t type, std::uint8_t attributes, std::uint16_t maxPacket);
  // Takes the result of a completed transfer.
  virtual bool CompleteTransfer(zylar::platform::UsbTransfer& transfer, std::uint32_t* bytes);

  zylar::platform::UsbDeviceHandle* m_handle = nullptr;
  int m_lastUsbStatus = zylar::platform::kUsbOk;
  std::uint32_t m_bytes = 0;

 private:
  std::uint8_t m_length = 7;
  std::uint8_t m_type = kUsbDescriptorEndpoint;
  std::uint8_t m_address = 0;
  std::uint8_t m_attributes = 0;
  std::uint16_t m_maxPacketSize = 0;
  std::uint8_t m_interval = 0;
  unsigned m_timeoutMs = kUsbDefaultTimeoutMs;
  std::deque<std::unique_ptr<zylar::platform::UsbTransfer>> m_queue;
  std::vector<std::unique_ptr<zylar::platform::UsbTransfer>> m_spare;
};

// Endpoint 0, and any endpoint whose attributes are 0: vendor, class or
// standard requests with the fields below.
class CUsbControlEndPoint final : public CUsbEndPoint {
 public:
  explicit CUsbControlEndPoint(const std::uint8_t* descriptor) : CUsbEndPoint(descriptor) {}
  explicit CUsbControlEndPoint(std::uint16_t maxPacket) : CUsbEndPoint(0, kUsbDescriptorEndpoint, 0, maxPacket) {}

  std::uint8_t recipient = 0;  // bits 0-4 of the request type
  std::uint8_t type = 2;       // 0 standard, 1 class, 2 vendor
  std::uint8_t direction = 0;  // 1: device to host
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;

  // A control request with the fields above and a data stage of *length bytes.
  bool Transfer(std::uint8_t* buffer, std::uint32_t* length, std::uint8_t* extra = nullptr,
                unsigned timeoutMs = 0) override;
  bool StartTransfer(std::uint8_t* buffer, std::uint32_t length) override;
};

class CUsbIsocEndPoint final : public CUsbEndPoint {
 public:
  explicit CUsbIsocEndPoint(const std::uint8_t* descriptor) : CUsbEndPoint(descriptor) {}
  // Isochronous transfers are not offered: every start fails.
  bool StartTransfer(std::uint8_t* buffer, std::uint32_t length) override;
};

class CUsbBulkEndPoint final : public CUsbEndPoint {
 public:
  explicit CUsbBulkEndPoint(const std::uint8_t* descriptor) : CUsbEndPoint(descriptor) {}
};

class CUsbInterruptEndPoint final : public CUsbEndPoint {
 public:
  explicit CUsbInterruptEndPoint(const std::uint8_t* descriptor) : CUsbEndPoint(descriptor) {}
};

// One interface descriptor (one alternate setting) and its endpoints.
class CUsbInterface {
 public:
  // Parses the interface descriptor at data[offset] (its length known to be
  // at least 9 and inside size) and the descriptors that follow it.
  CUsbInterface(const std::uint8_t* data, std::size_t size, std::size_t offset);

  const std::array<std::uint8_t, 9>& Descriptor() const { return m_descriptor; }
  std::uint8_t InterfaceNumber() const { return m_descriptor[2]; }
  std::uint8_t AlternateSetting() const { return m_descriptor[3]; }
  std::uint8_t DeclaredEndpoints() const { return m_descriptor[4]; }
  std::uint8_t Class() const { return m_descriptor[5]; }
  std::uint8_t SubClass() const { return m_descriptor[6]; }
  std::uint8_t Protocol() const { return m_descriptor[7]; }
  std::uint8_t StringIndex() const { return m_descriptor[8]; }
  // Endpoint objects made (entries 1 on; entry 0 is left for the control endpoint).
  int EndpointObjects() const { return static_cast<int>(m_endpoints.size()); }
  CUsbEndPoint* Endpoint(int i) const { return m_endpoints[static_cast<std::size_t>(i)].get(); }
  int AlternateSettings() const { return m_alternateSettings; }
  std::uint16_t TotalLength() const { return m_totalLength; }

 private:
  friend class CUsbConfig;
  std::array<std::uint8_t, 9> m_descriptor{};
  std::vector<std::unique_ptr<CUsbEndPoint>> m_endpoints;
  int m_alternateSettings = 1;
  std::uint16_t m_totalLength = 0;
};

// One configuration descriptor with everything it holds.
class CUsbConfig {
 public:
  // Parses size bytes of a configuration descriptor (any bytes: a header
  // shorter than 9 bytes gives a configuration without interfaces).
  CUsbConfig(const std::uint8_t* data, std::size_t size);

  std::uint8_t Length() const { return m_length; }
  std::uint8_t Type() const { return m_type; }
  std::uint16_t TotalLength() const { return m_totalLength; }
  std::uint8_t InterfaceCount() const { return m_interfaceCount; }
  std::uint8_t Value() const { return m_value; }
  std::uint8_t StringIndex() const { return m_stringIndex; }
  std::uint8_t Attributes() const { return m_attributes; }
  std::uint8_t MaxPower() const { return m_maxPower; }
  int InterfaceObjects() const { return static_cast<int>(m_interfaces.size()); }
  CUsbInterface* Interface(int i) const { return m_interfaces[static_cast<std::size_t>(i)].get(); }

 private:
  std::uint8_t m_length = 0, m_type = 0;
  std::uint16_t m_totalLength = 0;
  std::uint8_t m_interfaceCount = 0, m_value = 0, m_stringIndex = 0, m_attributes = 0, m_maxPower = 0;
  std::vector<std::unique_ptr<CUsbInterface>> m_interfaces;
};

// A device of the id set.
class CUsbDevice {
 public:
  // Opens the device at position 0 when open is set.
  CUsbDevice(std::vector<UsbId> ids, bool open);
  ~CUsbDevice();
  CUsbDevice(const CUsbDevice&) = delete;
  CUsbDevice& operator=(const CUsbDevice&) = delete;

  // Present devices of the id set, in the bus's order (at most 255).
  std::uint8_t DeviceCount() const;
  // Opens the device at position (0-based), releasing the previous one:
  // reads its descriptors, builds its configurations and selects the first.
  // False when there is no such device, it cannot be opened, it has no
  // configuration or its interface cannot be claimed.
  bool Open(int position);
  // Closes the device handle; Release also frees the descriptor objects.
  void Close();
  void Release();
  bool IsOpen() const { return m_handle != nullptr; }

  // Endpoints of the current setting + 1 (the control endpoint), 0 when closed.
  int EndPointCount() const;
  // Entry i of the current endpoint list (0: the control endpoint).
  CUsbEndPoint* EndPoint(int i) const;
  CUsbControlEndPoint* ControlEndPoint() const { return m_control.get(); }

  // The configuration whose string index is value (the first when none), then its current alternate setting.
  bool SelectConfig(int value);
  // Makes the current configuration's interface with that alternate setting
  // current, claims it and builds its endpoint list.
  bool SetAltSetting(int setting);
  void BuildEndpointList();

  // " [state=ERROR status=LIBUSB_ERROR_TIMEOUT]" for a status, into buffer
  // (size bytes, always terminated when size > 0).
  static void StatusText(int usbStatus, char* buffer, std::size_t size);

  // What Open read.
  int Position() const { return m_position; }
  std::uint16_t Language() const { return m_language; }
  int LastUsbStatus() const { return m_lastUsbStatus; }
  std::uint16_t UsbVersion() const { return Word(2); }
  std::uint8_t DeviceClass() const { return m_deviceDescriptor[4]; }
  std::uint8_t DeviceSubClass() const { return m_deviceDescriptor[5]; }
  std::uint8_t DeviceProtocol() const { return m_deviceDescriptor[6]; }
  std::uint8_t MaxPacketSize0() const { return m_deviceDescriptor[7]; }
  std::uint16_t VendorId() const { return Word(8); }
  std::uint16_t ProductId() const { return Word(10); }
  std::uint16_t DeviceRelease() const { return Word(12); }
  std::uint8_t ConfigCount() const { return m_deviceDescriptor[17]; }
  const std::array<std::uint8_t, 18>& RawDeviceDescriptor() const { return m_deviceDescriptor; }
  std::uint8_t DeviceAddress() const { return m_address; }
  // UTF-16 texts of the string descriptors (up to 256 bytes each).
  const std::u16string& Manufacturer() const { return m_manufacturer; }
  const std::u16string& Product() const { return m_product; }
  const std::u16string& SerialNumber() const { return m_serialNumber; }
  int ConfigObjects() const { return static_cast<int>(m_configs.size()); }
  const CUsbConfig* Config(int i) const { return m_configs[static_cast<std::size_t>(i)].get(); }
  const std::vector<std::uint8_t>& ConfigCopy(int i) const { return m_configCopies[static_cast<std::size_t>(i)]; }
  int CurrentConfig() const { return m_currentConfig; }
  int CurrentInterface() const { return m_currentInterface; }
  std::uint8_t ConfigValue() const { return m_configValue; }
  std::uint8_t InterfaceClass() const { return m_interfaceClass; }

  CUsbEndPoint* BulkIn() const { return m_bulkIn; }
  CUsbEndPoint* BulkOut() const { return m_bulkOut; }
  CUsbEndPoint* InterruptIn() const { return m_interruptIn; }
  CUsbEndPoint* InterruptOut() const { return m_interruptOut; }
  CUsbEndPoint* IsocIn() const { return m_isocIn; }
  CUsbEndPoint* IsocOut() const { return m_isocOut; }

 private:
  std::vector<zylar::platform::UsbDeviceInfo> Matching() const;
  bool OpenDeviceHandle(int position);
  // A GET_DESCRIPTOR request into buffer; bytes received, 0 on failure.
  std::size_t ReadDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language, std::uint8_t* buffer,
                             std::uint16_t length);
  std::u16string ReadString(std::uint8_t index);
  std::uint16_t Word(int at) const {
    return static_cast<std::uint16_t>(m_deviceDescriptor[at] | (m_deviceDescriptor[at + 1] << 8));
  }

  std::vector<UsbId> m_ids;
  std::unique_ptr<zylar::platform::UsbDeviceHandle> m_handle;
  std::vector<CUsbEndPoint*> m_list;  // the current endpoint list
  std::unique_ptr<CUsbControlEndPoint> m_control;
  CUsbEndPoint *m_isocIn = nullptr, *m_isocOut = nullptr, *m_bulkIn = nullptr, *m_bulkOut = nullptr;
  CUsbEndPoint *m_interruptIn = nullptr, *m_interruptOut = nullptr;
  std::uint16_t m_language = 0;
  int m_lastUsbStatus = zylar::platform::kUsbOk;
  std::u16string m_manufacturer, m_product, m_serialNumber;
  std::array<std::uint8_t, 18> m_deviceDescriptor{};
  std::uint8_t m_address = 0;
  std::uint8_t m_configValue = 0, m_configAttributes = 0, m_maxPower = 0, m_interfaceCountOfConfig = 0;
  std::uint8_t m_interfaceClass = 0, m_interfaceSubClass = 0, m_interfaceProtocol = 0;
  std::vector<std::vector<std::uint8_t>> m_configCopies;
  std::vector<std::unique_ptr<CUsbConfig>> m_configs;
  int m_claimed = -1;  // the claimed interface number
  int m_position = 0, m_currentConfig = 0, m_currentInterface = -1;
};
