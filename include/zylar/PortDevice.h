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

// Control codes: device type 0x9C40, buffered transfer. Inputs are 32-bit
// fields (a byte value in a 32-bit slot uses its low byte); D is a data port
// or base, S a status port. Input and output sizes in bytes; "none" output
// sizes are not looked at. Stalls are in microseconds and hold the caller's
// thread.
//   READ_UCHAR        in 4 {port}                   out >= 1, information 1
//   WRITE_UCHAR       in >= 5 {port, byte}          none
//   READ_USHORT       in 4 {port}                   out >= 2, information 2
//   WRITE_USHORT      in >= 6 {port, 16-bit value}  none
//   READ_NIBBLE_ADC   in 16 {D, S, short, start}    out 2
//   READ_SERIAL16     in 8 {D, S}                   out 2
//   READ_NIBBLE_ADC_EX in 20 {D, S, short, start, skip byte}  out 2
//   CLOCK_SERIAL16    in 20 {D, S, stall, -, skip byte}       out 2
//   PULSE_TRAIN       in 24 {port, first, second, stall 1, stall 2, count <= 65535}
//                     out 2 (left as it is), information 0
//   READ_WORDS        in 20 {port, first, second, count <= 1536, stall}  out 2 x count
//   READ_PIXELS       in 12 {base, count <= 0x60000, stall}  out 2 x count;
//                     STATUS_TIMEOUT when the camera stops answering
//   READ_SAMPLE12     in 28 {base, average, stall 1, stall 2, bits A, bits B, skip}
//                     out 2, information 0 with skip
//   CLOCK_PATTERN_READ in 32 {base, mode, n (1 to 8), clock repeats, pixels,
//                     middle pulses, final pulses, first pulses}
//                     out 2 x pixels (mode 1: none)
//   CLOCK_PATTERN     in 12 {base, pulses per group, lines}  none
// Ports: the single-port requests take an LPT register, D and S are both LPT
// registers, "base" an LPT base. A register the backend cannot reach answers
// STATUS_NOT_IMPLEMENTED with nothing touched.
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
inline constexpr std::uint32_t STATUS_NO_MEMORY = 0xC0000017;          // no memory for the request's output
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
// the number of output bytes written (0 for the write requests and for every
// refused request). Input and output share one buffer, as in the device's
// own transfer: the output's first `information` bytes are the request's
// buffer after the sequence (input bytes where the sequence wrote nothing).
// Input and output may be null when their size is 0.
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
