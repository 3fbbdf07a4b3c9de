#pragma once

// The port device zylario: its name, control codes, status values, the input
// of the write-byte request and the three entry points of the library that
// stands for the device ("zylario.so", beside the program).
//
// User-mode contract: open the device by its name, send control requests,
// close it. A request's input and output share nothing with the caller after
// the call returns. Integers are little-endian; a byte value in a 32-bit slot
// uses its low byte. Every length and port rule is checked before any port is
// touched; a refused request changes nothing.
//
// Ports: an LPT register is any of 0x378-0x37B, 0x278-0x27B, 0x3BC-0x3BF; an
// LPT base is exactly 0x378, 0x278 or 0x3BC.

#include <cstddef>
#include <cstdint>

namespace zylar::portio {

// The name user mode opens the device by.
inline constexpr const char* kDeviceName = "\\\\.\\ZylarIO";
// The module file of the device, in the program's folder.
inline constexpr const char* kModuleName = "zylario";

// Control codes: device type 0x9C40, buffered transfer.
inline constexpr std::uint32_t IOCTL_PORT_READ_UCHAR = 0x9C406400;
inline constexpr std::uint32_t IOCTL_PORT_WRITE_UCHAR = 0x9C40A404;
inline constexpr std::uint32_t IOCTL_PORT_READ_NIBBLE_ADC = 0x9C406408;
inline constexpr std::uint32_t IOCTL_PORT_READ_SERIAL16 = 0x9C40640C;
inline constexpr std::uint32_t IOCTL_PORT_READ_NIBBLE_ADC_EX = 0x9C406410;
inline constexpr std::uint32_t IOCTL_PORT_CLOCK_SERIAL16 = 0x9C406414;
inline constexpr std::uint32_t IOCTL_PORT_PULSE_TRAIN = 0x9C40A418;
inline constexpr std::uint32_t IOCTL_PORT_READ_NIBBLE_ADC_2 = 0x9C40641C;
inline constexpr std::uint32_t IOCTL_PORT_READ_SERIAL16_2 = 0x9C406420;
inline constexpr std::uint32_t IOCTL_PORT_READ_USHORT = 0x9C406424;
inline constexpr std::uint32_t IOCTL_PORT_WRITE_USHORT = 0x9C40A428;
inline constexpr std::uint32_t IOCTL_PORT_READ_WORDS = 0x9C40642C;
inline constexpr std::uint32_t IOCTL_PORT_READ_PIXELS = 0x9C406430;
inline constexpr std::uint32_t IOCTL_PORT_READ_SAMPLE12 = 0x9C406434;
inline constexpr std::uint32_t IOCTL_PORT_CLOCK_PATTERN_READ = 0x9C406438;
inline constexpr std::uint32_t IOCTL_PORT_CLOCK_PATTERN = 0x9C40A43C;

// Status values of a request (the NT numbers).
inline constexpr std::uint32_t STATUS_SUCCESS = 0x00000000;
inline constexpr std::uint32_t STATUS_TIMEOUT = 0x00000102;
inline constexpr std::uint32_t STATUS_DEVICE_BUSY = 0x80000011;        // the port is claimed by another program
inline constexpr std::uint32_t STATUS_NOT_IMPLEMENTED = 0xC0000002;    // unknown code, or a register the backend cannot reach
inline constexpr std::uint32_t STATUS_ACCESS_VIOLATION = 0xC0000005;   // a port outside the request's rule
inline constexpr std::uint32_t STATUS_INVALID_HANDLE = 0xC0000008;     // no open device
inline constexpr std::uint32_t STATUS_INVALID_PARAMETER = 0xC000000D;  // a length or count outside the table
inline constexpr std::uint32_t STATUS_NO_SUCH_DEVICE = 0xC000000E;     // no parallel port at that base on this machine
inline constexpr std::uint32_t STATUS_ACCESS_DENIED = 0xC0000022;      // the port's device file may not be opened
inline constexpr std::uint32_t STATUS_IO_DEVICE_ERROR = 0xC0000185;    // the port's device failed the access

// The input of IOCTL_PORT_WRITE_UCHAR as callers send it: 8 bytes, of which
// the device reads the first 5 (at least 5 must be given).
struct PortWriteInput {
  std::uint32_t port;
  std::uint8_t value;
  std::uint8_t unused[3];
};
static_assert(sizeof(PortWriteInput) == 8, "the write-byte input is 8 bytes");
static_assert(offsetof(PortWriteInput, port) == 0 && offsetof(PortWriteInput, value) == 4,
              "port at 0, value at 4");
inline constexpr std::uint32_t kPortWriteMinInput = 5;

// The entry points of zylario.so, found by these names.
extern "C" {
// Opens the device: `name` must be kDeviceName (compared without regard to
// ASCII case). Null when there is no such device. The handle is closed with
// ZylarIo_Close.
using ZylarIoOpenProc = void* (*)(const char* name);
// One control request: the status above. *information (when given) receives
// the number of output bytes written (0 for the write requests). Input and
// output may be null when their size is 0.
using ZylarIoControlProc = std::uint32_t (*)(void* device, std::uint32_t code, const void* input,
                                             std::uint32_t inputSize, void* output, std::uint32_t outputSize,
                                             std::uint32_t* information);
using ZylarIoCloseProc = void (*)(void* device);
}
inline constexpr const char* kOpenName = "ZylarIo_Open";
inline constexpr const char* kControlName = "ZylarIo_Control";
inline constexpr const char* kCloseName = "ZylarIo_Close";

// LPT port rules.
constexpr bool IsLptBase(std::uint32_t port) { return port == 0x378 || port == 0x278 || port == 0x3BC; }
constexpr bool IsLptRegister(std::uint32_t port) { return IsLptBase(port & ~3u); }

}  // namespace zylar::portio
