#pragma once

// Calls on an ASCOM device by member name, over ASCOM Alpaca (HTTP and JSON).
//
// A driver name (the ProgID the camera library stores) is a sub-key of the
// machine hive's "software\ASCOM\Telescope Drivers"; its REG_SZ value
// "AlpacaAddress" holds the device's address in the one form
// "http://host:port/api/v1/telescope/N": host a DNS name, a dotted IPv4
// address or a bracketed IPv6 address; port 1 to 65535; N 0 or more; no user
// information, query or fragment. Every request address is built from those
// checked parts as "http://host:port/api/v1/telescope/N/<member>".
//
// The members this library uses, and what they become:
//   "Connected"      property put  PUT  connected      Connected=True|False
//   "Connected"      property get  GET  connected      Value: boolean
//   "CanPulseGuide"  property get  GET  canpulseguide  Value: boolean
//   "IsPulseGuiding" property get  GET  ispulseguiding Value: boolean
//   "PulseGuide"     method        PUT  pulseguide     Direction=int&Duration=int (ms)
// Every request carries ClientID and ClientTransactionID (a GET in its query,
// a PUT in its form body). A call succeeds only on HTTP 200 with a JSON
// object whose "ErrorNumber" is the integer 0 and, for a get, whose "Value"
// has the expected type. Any other answer, an answer over 64 KiB, a redirect
// (never followed), a connection that fails or a time-out is a failure.
//
// Transfers: libcurl, one easy handle per call, blocking on the calling
// thread (the user-interface thread), no event loop of its own; plain HTTP
// only, no proxy. Time-outs: 2000 ms to connect, 5000 ms for the whole call;
// a PulseGuide call gets its duration more.

#include <cstdint>
#include <string>
#include <string_view>

namespace zylar::camera {

inline constexpr const char* kTelescopeDriversKey = "software\\ASCOM\\Telescope Drivers";
inline constexpr const char* kAlpacaAddressValue = "AlpacaAddress";

struct AlpacaAddress {
  std::string host;
  int port = 0;
  int deviceNumber = 0;
};

// Parses the stored form; false with *why (when given) set to a sentence.
bool ParseAlpacaAddress(std::string_view text, AlpacaAddress* address, std::string* why = nullptr);
// The stored form of checked parts ("http://127.0.0.1:11111/api/v1/telescope/0").
std::string FormatAlpacaAddress(const AlpacaAddress& address);

// Initialises the transfer library once per process (InitCCDControl calls
// it; a call finds it done). User-interface thread.
void InitAlpacaClient();

// Call kinds (the automation numbers).
inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;

// An argument or result of a call.
struct DispatchValue {
  enum class Type { kEmpty, kBool, kInt } type = Type::kEmpty;
  bool boolValue = false;
  std::int32_t intValue = 0;

  static DispatchValue Bool(bool b) {
    DispatchValue v;
    v.type = Type::kBool;
    v.boolValue = b;
    return v;
  }
  static DispatchValue Int(std::int32_t i) {
    DispatchValue v;
    v.type = Type::kInt;
    v.intValue = i;
    return v;
  }
};

class CDispatchDriver {
 public:
  CDispatchDriver() = default;
  ~CDispatchDriver() = default;
  CDispatchDriver(const CDispatchDriver&) = delete;
  CDispatchDriver& operator=(const CDispatchDriver&) = delete;

  // Releases the held device, then finds the driver name's device in the
  // store. False (nothing held) for an empty or unknown name or a bad address.
  bool Create(const std::string& progId);
  // One call by member name (table above): args[0 .. count-1] in the order
  // the member takes them; *result (when given) receives a get's value.
  // False without a device, for a member or call kind not in the table, for
  // arguments of the wrong number or type, and for every failed transfer.
  bool Invoke(std::string_view member, std::uint16_t flags, const DispatchValue* args, int count,
              DispatchValue* result);
  void Release();
  bool IsCreated() const { return m_created; }
  const AlpacaAddress& Address() const { return m_address; }
  // Why the last Create or Invoke failed.
  const std::string& LastError() const { return m_error; }

  // The time-outs (milliseconds); 2000 and 5000 unless a test shortens them.
  void SetTimeouts(long connectMs, long totalMs);

 private:
  bool Fail(std::string why);
  bool m_created = false;
  AlpacaAddress m_address;
  std::uint32_t m_transaction = 0;
  long m_connectMs = 2000;
  long m_totalMs = 5000;
  std::string m_error;
};

}  // namespace zylar::camera
