// The port device's requests: the length, count and port checks of each
// control code and its timed register sequence.

#include "PortRequests.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "zylar/PortDevice.h"

namespace zylar::portio {

namespace {

namespace zp = zylar::platform;
using zp::ParallelResult;
using Kind = zp::PortAccessKind;

// How long the pixel handshake waits for the camera: the read at which the
// status bit still has not changed gives up.
constexpr int kHandshakeReads = 100002;

// The 40-byte clock pattern and the 3-byte pulse pattern.
constexpr std::array<std::uint8_t, 40> kClockPattern = {
    0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA,
    0xFA, 0xFA, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xFA, 0xFA, 0xFA, 0xFA,
    0xFA, 0xFA, 0xFA, 0xFA, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB};
constexpr std::array<std::uint8_t, 3> kPulsePattern = {0xF7, 0xFF, 0xFB};

// Only kIoError leaves the switch by break, so a value outside the enumerators also ends as
// STATUS_IO_DEVICE_ERROR. Without a default label, a compiler can warn when a new enumerator has
// no case here.
std::uint32_t StatusOf(ParallelResult result) {
  switch (result) {
    case ParallelResult::kOk:
      return STATUS_SUCCESS;
    case ParallelResult::kRefused:
      return STATUS_ACCESS_VIOLATION;
    case ParallelResult::kNoDevice:
      return STATUS_NO_SUCH_DEVICE;
    case ParallelResult::kNotSupported:
      return STATUS_NOT_IMPLEMENTED;
    case ParallelResult::kDenied:
      return STATUS_ACCESS_DENIED;
    case ParallelResult::kBusy:
      return STATUS_DEVICE_BUSY;
    case ParallelResult::kIoError:
      break;
  }
  return STATUS_IO_DEVICE_ERROR;
}

// The accesses of one sequence; once one fails, the rest do nothing and the
// failure is the sequence's result.
class Sequence {
 public:
  explicit Sequence(zp::PortRegisters& registers) : m_registers(registers) {}
  bool Ok() const { return m_result == ParallelResult::kOk; }
  ParallelResult Result() const { return m_result; }

  void Write(std::uint32_t port, std::uint8_t value) {
    // The guard keeps the first failure: once m_result is not kOk it is never assigned again, so a
    // later access cannot hide the error that stopped the sequence.
    if (Ok()) m_result = m_registers.Write(port, value);
  }
  void Write(std::uint32_t port, std::initializer_list<std::uint8_t> values) {
    for (std::uint8_t v : values) Write(port, v);
  }
  template <typename Bytes>
  void WriteAll(std::uint32_t port, const Bytes& bytes) {
    for (std::uint8_t v : bytes) Write(port, v);
  }
  void WriteTimes(std::uint32_t port, const std::array<std::uint8_t, 3>& pattern, std::uint32_t times) {
    // WriteAll already does nothing after a failure; testing Ok() here as well ends the loop at
    // once instead of counting through a large caller-supplied number. Zero times writes nothing.
    for (std::uint32_t i = 0; i < times && Ok(); ++i) WriteAll(port, pattern);
  }
  void WriteTimes(std::uint32_t port, const std::array<std::uint8_t, 40>& pattern, std::uint32_t times) {
    for (std::uint32_t i = 0; i < times && Ok(); ++i) WriteAll(port, pattern);
  }
  std::uint8_t Read(std::uint32_t port) {
    // After a failure this returns 0, which looks like a real register value. Callers may go on
    // computing with it, because Run drops the output when the sequence has failed.
    std::uint8_t value = 0;
    if (Ok()) m_result = m_registers.Read(port, value);
    return value;
  }
  std::uint16_t ReadWord(std::uint32_t port) {
    std::uint16_t value = 0;
    if (Ok()) m_result = m_registers.ReadWord(port, value);
    return value;
  }
  void WriteWord(std::uint32_t port, std::uint16_t value) {
    if (Ok()) m_result = m_registers.WriteWord(port, value);
  }
  void Stall(std::uint32_t microseconds) {
    // A stall has no result of its own, but skipping it after a failure spares the caller the
    // remaining waits.
    if (Ok()) m_registers.Stall(microseconds);
  }
  // Reads `port` until (value & bit) is `set`; false when it still is not at
  // the last read the handshake allows.
  bool ReadUntil(std::uint32_t port, std::uint8_t bit, bool set, std::uint8_t& value) {
    // The limit counts reads, not time. False means that the limit was reached or that an access
    // had failed before the loop began or during it. A failed read gives 0, which passes for a
    // cleared bit, so true does not prove that the read worked; Result() tells that.
    for (int reads = 0; reads < kHandshakeReads && Ok(); ++reads) {
      value = Read(port);
      if (((value & bit) != 0) == set) return true;
    }
    return false;
  }

 private:
  zp::PortRegisters& m_registers;
  ParallelResult m_result = ParallelResult::kOk;
};

// Takes status bits 4 to 7, unlike StatusNibble with bits 3 to 6. Bit 7 of a parallel port's
// status register reads inverted, so values built with this helper are XORed with 8 in each
// nibble, while those from StatusNibble need no such step.
std::uint32_t HighNibble(std::uint8_t r) { return r >> 4; }
std::uint32_t StatusNibble(std::uint8_t r) { return (r & 0x78u) >> 3; }  // status bits 3 to 6

// The four nibble reads of the ADC, from the writes 0x06, 0x46, 0x66 on.
std::uint16_t ReadAdcNibbles(Sequence& s, std::uint32_t data, std::uint32_t status, std::uint32_t shortStall) {
  // Each of the four rounds raises bit 0x20 of the data byte, holds it for shortStall, drops it
  // again and only then reads the status, as with 0x46, 0x66, 0x46 here. The order of writes,
  // stall and read is the protocol and must stay.
  s.Write(data, {0x06, 0x46, 0x66});
  s.Stall(shortStall);
  s.Write(data, 0x46);
  const std::uint8_t r1 = s.Read(status);
  s.Write(data, {0x56, 0x76});
  s.Stall(shortStall);
  s.Write(data, 0x56);
  const std::uint8_t r2 = s.Read(status);
  s.Write(data, {0x86, 0xA6});
  s.Stall(shortStall);
  s.Write(data, 0x86);
  const std::uint8_t r3 = s.Read(status);
  s.Write(data, {0x96, 0xB6});
  s.Stall(shortStall);
  s.Write(data, 0x96);
  const std::uint8_t r4 = s.Read(status);
  // The nibbles do not arrive in order of weight: r3 is the lowest, then r4, r1 and r2. Status
  // reads of 0x08, 0x10, 0x18 and 0x20 give the nibbles 1, 2, 3 and 4, and so the value 0x2143.
  return static_cast<std::uint16_t>(StatusNibble(r3) | StatusNibble(r4) << 4 | StatusNibble(r1) << 8 |
                                    StatusNibble(r2) << 12);
}

// Sixteen bits clocked out of the status line's bit 5, the first read being bit 15.
std::uint16_t ShiftIn16(Sequence& s, std::uint32_t data, std::uint32_t status, std::uint8_t high,
                        std::uint8_t low) {
  std::uint32_t value = 0;
  for (int bit = 0; bit < 16; ++bit) {
    // The read comes before the clock pulse, so the caller's writes must already have put out bit
    // 15. The sixteenth read is still followed by a pulse, which leaves the data register at low.
    const std::uint8_t r = s.Read(status);
    s.Write(data, high);
    s.Write(data, low);
    // Earlier bits move up by one as each new one enters at the bottom. If only the first read has
    // 0x20 set, the result is 0x8000; if only the last has it, 0x0001.
    value = (value << 1) + ((r & 0x20u) ? 1u : 0u);
  }
  return static_cast<std::uint16_t>(value);
}

// Twelve bits in three nibbles: 0x10, 0x20, 0x30 to the data register, a status read after each.
std::uint16_t ReadSample12(Sequence& s, std::uint32_t data, std::uint32_t status) {
  s.Write(data, 0x10);
  const std::uint8_t s1 = s.Read(status);
  s.Write(data, 0x20);
  const std::uint8_t s2 = s.Read(status);
  s.Write(data, 0x30);
  const std::uint8_t s3 = s.Read(status);
  // The first read is the highest nibble, and 0x888 flips back the inverted status bit 7 in each.
  // Reads of 0x90, 0x20 and 0xB0 join to 0x92B and give 0x1A3.
  return static_cast<std::uint16_t>((HighNibble(s1) << 8 | HighNibble(s2) << 4 | HighNibble(s3)) ^ 0x888u);
}

// One request, used in a fixed order: construct, Check, MakeBuffer, Run, then Buffer. Check and
// Body switch over the same codes and must change together, since the registers Body touches are
// the ones Check has listed in m_uses, and the sizes Check accepts are what keep Body's writes
// inside m_buffer.
class Request {
 public:
  Request(std::uint32_t code, const void* input, std::uint32_t inputSize, std::uint32_t outputSize)
      : m_code(code), m_inputSize(inputSize), m_outputSize(outputSize) {
    // No request reads more than its first 32 input bytes.
    if (inputSize) std::memcpy(m_input.data(), input, std::min<std::size_t>(inputSize, m_input.size()));
  }

  // Checks lengths, counts and ports; on success the uses are set.
  std::uint32_t Check();
  // The buffer the sequence writes its output into, starting with the input
  // as the shared buffer does; sized only after Check, by what the request
  // returns. False when there is no memory for it.
  bool MakeBuffer();
  RequestResult Run(zp::ParallelPortAccess& access);
  const std::vector<std::uint8_t>& Buffer() const { return m_buffer; }

 private:
  // The parameters come from the input as it was given, whatever the
  // sequence has written over it since.
  std::uint32_t In(std::size_t offset) const {
    // Little-endian, whatever the host's byte order: 78 03 00 00 is 0x378. The casts come before
    // the shifts so that a top byte of 0x80 or more is not shifted into the sign of an int.
    return static_cast<std::uint32_t>(m_input[offset]) | static_cast<std::uint32_t>(m_input[offset + 1]) << 8 |
           static_cast<std::uint32_t>(m_input[offset + 2]) << 16 |
           static_cast<std::uint32_t>(m_input[offset + 3]) << 24;
  }
  std::uint8_t InByte(std::size_t offset) const { return m_input[offset]; }
  void Out16(std::size_t index, std::uint16_t value) {
    // The index counts 16-bit values, not bytes, so index 3 fills bytes 6 and 7, low byte first.
    // Nothing is range-checked here; the count rules in Check and the size set by MakeBuffer keep
    // the index inside the buffer.
    m_buffer[2 * index] = static_cast<std::uint8_t>(value & 0xFF);
    m_buffer[2 * index + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  void Use(std::uint32_t port, Kind kind) { m_uses.push_back({port, kind}); }
  void Body(Sequence& s);

  std::uint32_t m_code;
  std::uint32_t m_inputSize;
  std::uint32_t m_outputSize;
  // Starts as zeros, so parameters beyond a short input read as 0. Check relies on this where it
  // looks at a parameter before it has tested the length.
  std::array<std::uint8_t, 32> m_input{};
  std::vector<std::uint8_t> m_buffer;
  // Filled by Check and passed to Claim in Run; it stays empty when Check refuses the request.
  std::vector<zp::PortUse> m_uses;
  std::uint32_t m_status = STATUS_SUCCESS;  // the sequence's own status (the handshake's time-out)
  // Bytes the caller gets back. It stays 0 for requests that only write.
  std::uint32_t m_information = 0;
};

// Lengths and counts are tested before ports, so a request wrong in both reports
// STATUS_INVALID_PARAMETER. Uses are added only after a case's last test. An unknown code ends in
// STATUS_NOT_IMPLEMENTED, which is why Body never meets one.
std::uint32_t Request::Check() {
  const auto both = [&](std::uint32_t data, std::uint32_t status) {
    if (!IsLptRegister(data) || !IsLptRegister(status)) return STATUS_ACCESS_VIOLATION;
    Use(data, Kind::kWriteByte);
    Use(status, Kind::kReadByte);
    return STATUS_SUCCESS;
  };
  // For requests that pass one base address and derive the others from it: status at base + 1,
  // control at base + 2. Requests that name their registers one by one use IsLptRegister instead.
  const auto base = [&](std::uint32_t b) { return IsLptBase(b) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION; };
  switch (m_code) {
    case IOCTL_PORT_READ_UCHAR:
    case IOCTL_PORT_READ_USHORT: {
      const bool word = m_code == IOCTL_PORT_READ_USHORT;
      if (m_inputSize != 4 || m_outputSize < (word ? 2u : 1u)) return STATUS_INVALID_PARAMETER;
      if (!IsLptRegister(In(0))) return STATUS_ACCESS_VIOLATION;
      Use(In(0), word ? Kind::kReadWord : Kind::kReadByte);
      return STATUS_SUCCESS;
    }
    case IOCTL_PORT_WRITE_UCHAR:
    case IOCTL_PORT_WRITE_USHORT: {
      const bool word = m_code == IOCTL_PORT_WRITE_USHORT;
      // A word write needs 6 bytes: four for the port and two for the value. Longer input is
      // accepted and the rest ignored.
      if (m_inputSize < (word ? 6u : kPortWriteMinInput)) return STATUS_INVALID_PARAMETER;
      if (!IsLptRegister(In(0))) return STATUS_ACCESS_VIOLATION;
      Use(In(0), word ? Kind::kWriteWord : Kind::kWriteByte);
      return STATUS_SUCCESS;
    }
    case IOCTL_PORT_READ_NIBBLE_ADC:
    case IOCTL_PORT_READ_NIBBLE_ADC_2:
      if (m_inputSize != 16 || m_outputSize != 2) return STATUS_INVALID_PARAMETER;
      return both(In(0), In(4));
    case IOCTL_PORT_READ_SERIAL16:
    case IOCTL_PORT_READ_SERIAL16_2:
      if (m_inputSize != 8 || m_outputSize != 2) return STATUS_INVALID_PARAMETER;
      return both(In(0), In(4));
    case IOCTL_PORT_READ_NIBBLE_ADC_EX:
    case IOCTL_PORT_CLOCK_SERIAL16:
      if (m_inputSize != 20 || m_outputSize != 2) return STATUS_INVALID_PARAMETER;
      return both(In(0), In(4));
    case IOCTL_PORT_PULSE_TRAIN:
      if (m_inputSize != 24 || m_outputSize != 2) return STATUS_INVALID_PARAMETER;
      if (In(20) > 0xFFFF) return STATUS_INVALID_PARAMETER;  // the count is a 16-bit number
      if (!IsLptRegister(In(0))) return STATUS_ACCESS_VIOLATION;
      Use(In(0), Kind::kWriteByte);
      return STATUS_SUCCESS;
    case IOCTL_PORT_READ_WORDS:
      // The limit of 1536 words keeps the output at 3072 bytes or less. The output size must match
      // the count exactly, as Body writes one word for each.
      if (m_inputSize != 20 || In(12) > 1536 || m_outputSize != 2ull * In(12)) return STATUS_INVALID_PARAMETER;
      if (!IsLptRegister(In(0))) return STATUS_ACCESS_VIOLATION;
      // The same register is written as a byte and read as a word, and each kind of access is
      // listed as a use of its own.
      Use(In(0), Kind::kWriteByte);
      Use(In(0), Kind::kReadWord);
      return STATUS_SUCCESS;
    case IOCTL_PORT_READ_PIXELS:
      if (m_inputSize != 12 || In(4) > 0x60000 || m_outputSize != 2ull * In(4)) return STATUS_INVALID_PARAMETER;
      if (base(In(0)) != STATUS_SUCCESS) return STATUS_ACCESS_VIOLATION;
      Use(In(0) + 2, Kind::kWriteByte);
      Use(In(0) + 1, Kind::kReadByte);
      return STATUS_SUCCESS;
    case IOCTL_PORT_READ_SAMPLE12:
      if (m_inputSize != 28 || m_outputSize != 2) return STATUS_INVALID_PARAMETER;
      if (base(In(0)) != STATUS_SUCCESS) return STATUS_ACCESS_VIOLATION;
      Use(In(0), Kind::kWriteByte);
      // Must match the early return in Body: with a nonzero value at offset 24 only the data
      // register is written, so the status and control registers are not listed.
      if (In(24) == 0) {
        Use(In(0) + 2, Kind::kWriteByte);
        Use(In(0) + 1, Kind::kReadByte);
      }
      return STATUS_SUCCESS;
    case IOCTL_PORT_CLOCK_PATTERN_READ: {
      // Read before the length test, which works because missing input bytes are zero. In this
      // mode nothing is returned, so the output size, the count and the value at offset 8 are not
      // checked.
      const bool clockOnly = In(4) == 1;
      // This count has no upper limit of its own, so the product must be 64-bit: 0x80000001
      // doubled in 32 bits would wrap to 2 and pass with a 2-byte output.
      if (m_inputSize != 32 || (!clockOnly && m_outputSize != 2ull * In(16))) return STATUS_INVALID_PARAMETER;
      if (base(In(0)) != STATUS_SUCCESS) return STATUS_ACCESS_VIOLATION;
      if (!clockOnly && (In(8) < 1 || In(8) > 8)) return STATUS_ACCESS_VIOLATION;
      Use(In(0), Kind::kWriteByte);
      if (!clockOnly) Use(In(0) + 1, Kind::kReadByte);
      return STATUS_SUCCESS;
    }
    case IOCTL_PORT_CLOCK_PATTERN:
      if (m_inputSize != 12) return STATUS_INVALID_PARAMETER;
      if (base(In(0)) != STATUS_SUCCESS) return STATUS_ACCESS_VIOLATION;
      Use(In(0), Kind::kWriteByte);
      return STATUS_SUCCESS;
    default:
      return STATUS_NOT_IMPLEMENTED;
  }
}

// Carries out the sequence for a request that Check has accepted. Access errors are not tested
// after each step, because Sequence turns later steps into no-ops and Run discards the output; the
// loops test s.Ok() only to end early.
void Request::Body(Sequence& s) {
  switch (m_code) {
    case IOCTL_PORT_READ_UCHAR:
      m_buffer[0] = s.Read(In(0));
      m_information = 1;
      return;
    case IOCTL_PORT_READ_USHORT:
      Out16(0, s.ReadWord(In(0)));
      m_information = 2;
      return;
    case IOCTL_PORT_WRITE_UCHAR:
      s.Write(In(0), InByte(4));
      return;
    case IOCTL_PORT_WRITE_USHORT:
      s.WriteWord(In(0), static_cast<std::uint16_t>(InByte(4) | InByte(5) << 8));
      return;
    case IOCTL_PORT_READ_NIBBLE_ADC:
    case IOCTL_PORT_READ_NIBBLE_ADC_2: {
      const std::uint32_t d = In(0);
      s.Write(d, 0x07);
      s.Stall(In(12));
      const std::uint16_t value = ReadAdcNibbles(s, d, In(4), In(8));
      s.Write(d, {0x44, 0x45, 0x45});
      Out16(0, value);
      m_information = 2;
      return;
    }
    case IOCTL_PORT_READ_SERIAL16:
    case IOCTL_PORT_READ_SERIAL16_2: {
      const std::uint32_t d = In(0);
      // The last write, 0x44, is also the low level of the clock used by ShiftIn16, so its first
      // read happens with the clock at rest.
      s.Write(d, {0x44, 0x45, 0x44});
      Out16(0, ShiftIn16(s, d, In(4), 0x45, 0x44));
      m_information = 2;
      return;
    }
    case IOCTL_PORT_READ_NIBBLE_ADC_EX: {
      const std::uint32_t d = In(0);
      // Only the byte at offset 16 counts: a value of 0x100 there does not skip the conversion.
      const bool skip = InByte(16) != 0;
      s.Write(d, {0x06, 0x07});
      s.Stall(In(8));
      std::uint16_t value = 0;
      if (!skip) {
        s.Stall(In(12));
        value = ReadAdcNibbles(s, d, In(4), In(8));
      }
      s.Write(d, {0x54, 0x55, 0x55});
      if (!skip) Out16(0, value);  // skipped: the caller gets what the buffer holds
      m_information = 2;
      return;
    }
    case IOCTL_PORT_CLOCK_SERIAL16: {
      const std::uint32_t d = In(0);
      s.Write(d, {0x55, 0x05});
      s.Stall(In(8));
      s.Write(d, {0x07, 0x27, 0x45});
      s.Stall(In(8));
      s.Write(d, 0x55);
      if (InByte(16) == 0) {
        s.Write(d, 0x54);
        Out16(0, ShiftIn16(s, d, In(4), 0x55, 0x54));
      }
      // Set even when byte 16 is nonzero and no bits were read; the caller then gets the first two
      // input bytes, which the buffer still holds.
      m_information = 2;
      return;
    }
    case IOCTL_PORT_PULSE_TRAIN: {
      const std::uint32_t port = In(0);
      // Check has limited the count to 65535. A count of 0 writes nothing, and m_information stays
      // 0 although the request must offer a 2-byte output.
      for (std::uint32_t i = 0; i < In(20) && s.Ok(); ++i) {
        s.Write(port, InByte(4));
        s.Stall(In(12));
        s.Write(port, InByte(8));
        s.Stall(In(16));
      }
      return;
    }
    case IOCTL_PORT_READ_WORDS: {
      const std::uint32_t port = In(0);
      const std::uint8_t first = InByte(4);
      const std::uint8_t second = InByte(8);
      const std::uint32_t count = In(12);
      const std::uint32_t stall = In(16);
      for (std::uint32_t i = 0; i < count && s.Ok(); ++i) {
        s.Write(port, first);
        s.Stall(stall);
        // The word is read between the two writes, while the register still has the first value,
        // with a stall on either side. Storing it waits until the round's port accesses are over.
        const std::uint16_t word = s.ReadWord(port);
        s.Stall(stall);
        s.Write(port, second);
        s.Stall(stall);
        Out16(i, word);
      }
      m_information = 2 * count;
      return;
    }
    case IOCTL_PORT_READ_PIXELS: {
      const std::uint32_t status = In(0) + 1;
      const std::uint32_t control = In(0) + 2;
      const std::uint32_t count = In(4);
      const std::uint32_t stall = In(8);
      for (std::uint32_t i = 0; i < count && s.Ok(); ++i) {
        s.Write(control, 0x04);
        s.Stall(stall);
        std::uint8_t r1 = 0;
        // The read that sees bit 0x10 cleared is also the data for the lowest nibble, so r1 serves
        // as both handshake and sample.
        if (!s.ReadUntil(status, 0x10, false, r1)) {
          m_status = STATUS_TIMEOUT;
          // With STATUS_TIMEOUT this number tells which wait gave up, not how many pixels were
          // read: 1 for the wait before a pixel's nibbles, 2 for the one after them. If an access
          // failed instead, Run reports that failure and both values are dropped.
          m_information = 1;
          return;
        }
        s.Write(control, 0x0C);
        s.Stall(stall);
        const std::uint8_t r2 = s.Read(status);
        s.Write(control, 0x08);
        s.Stall(stall);
        const std::uint8_t r3 = s.Read(status);
        s.Write(control, 0x02);
        s.Stall(stall);
        const std::uint8_t r4 = s.Read(status);
        s.Write(control, 0x06);
        const std::uint32_t nibbles =
            HighNibble(r3) << 12 | HighNibble(r4) << 8 | HighNibble(r2) << 4 | HighNibble(r1);
        // The mask flips the inverted bit 7 of each read, and the shift drops the two lowest bits,
        // which leaves 14. Reads r1 to r4 of 0x80, 0x90, 0x90 and 0xA0 join to 0x9A98, become
        // 0x1213 and are stored as 0x484.
        Out16(i, static_cast<std::uint16_t>(((nibbles ^ 0x888Bu) & 0xFFFFu) >> 2));
        std::uint8_t ignored = 0;
        // The status bit must be set again before the next pixel starts; otherwise the next
        // round's wait for a cleared bit could end on this pixel's leftover state.
        if (!s.ReadUntil(status, 0x10, true, ignored)) {
          m_status = STATUS_TIMEOUT;
          m_information = 2;
          return;
        }
      }
      m_information = 2 * count;
      return;
    }
    case IOCTL_PORT_READ_SAMPLE12: {
      const std::uint32_t d = In(0);
      s.Write(d, {0x00, 0x01, 0x00, 0x02, 0x00, 0x04});
      if (In(24) != 0) return;
      const std::uint32_t c = d + 2;
      // The two parameters supply the other control bits, while bit 0 is pulsed around them. With
      // 0x08 and 0x04, g is 0x0C and the writes are 0x0D, 0x0C, 0x0D.
      const auto g = static_cast<std::uint8_t>((In(16) | In(20)) & 0xFF);
      s.Write(c, static_cast<std::uint8_t>(g | 1));
      s.Stall(In(8));
      s.Write(c, g);
      s.Stall(In(12));
      s.Write(c, static_cast<std::uint8_t>(g | 1));
      std::uint16_t value = ReadSample12(s, d, d + 1);
      // A nonzero value at offset 4 takes a second sample and returns the mean, rounded down:
      // 0x101 and 0x104 give 0x102. The sum is formed as an int, so two 12-bit values cannot
      // overflow it.
      if (In(4) != 0) value = static_cast<std::uint16_t>((value + ReadSample12(s, d, d + 1)) >> 1);
      Out16(0, value);
      m_information = 2;
      return;
    }
    case IOCTL_PORT_CLOCK_PATTERN_READ: {
      const std::uint32_t d = In(0);
      if (In(4) == 1) {
        s.WriteAll(d, kClockPattern);
        s.WriteTimes(d, kPulsePattern, In(28));
        return;
      }
      const std::uint32_t n = In(8);
      // Built once, before the first port write, so that no allocation falls between timed
      // accesses. It has 8 leading bytes, 2 for each step of n beyond the first and 10 closing
      // bytes: 18 bytes for n = 1, 32 for n = 8.
      std::vector<std::uint8_t> pixel = {0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF};
      for (std::uint32_t i = 1; i < n; ++i) pixel.insert(pixel.end(), {0xFB, 0xFF});
      pixel.insert(pixel.end(), {0xFB, 0xFB, 0xFB, 0xFB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB});
      s.WriteTimes(d, kPulsePattern, In(28));
      s.WriteTimes(d, kClockPattern, In(12));
      s.WriteTimes(d, kPulsePattern, In(20));
      const std::uint32_t count = In(16);
      for (std::uint32_t i = 0; i < count && s.Ok(); ++i) {
        s.WriteAll(d, pixel);
        // The pixel pattern's closing 0xDB has already set up the first nibble; the other three
        // each need a write before their read.
        const std::uint8_t a = s.Read(d + 1);
        s.Write(d, 0x5B);
        const std::uint8_t b = s.Read(d + 1);
        s.Write(d, 0x9B);
        const std::uint8_t c = s.Read(d + 1);
        s.Write(d, 0x1B);
        const std::uint8_t e = s.Read(d + 1);
        const std::uint32_t nibbles = HighNibble(e) << 12 | HighNibble(c) << 8 | HighNibble(b) << 4 | HighNibble(a);
        // The lowest nibble comes first. Reads of 0xC0, 0xB0, 0xA0 and 0x90 join to 0x9ABC, and
        // flipping the inverted bits gives 0x1234.
        Out16(i, static_cast<std::uint16_t>(nibbles ^ 0x8888u));
      }
      s.WriteTimes(d, kPulsePattern, In(24));
      m_information = 2 * count;
      return;
    }
    case IOCTL_PORT_CLOCK_PATTERN: {
      const std::uint32_t d = In(0);
      // Each round sends the clock pattern four times, so the count is divided by 4 and a
      // remainder is dropped: 10 gives two rounds, and anything below 4 gives none.
      for (std::uint32_t line = 0; line < In(8) / 4 && s.Ok(); ++line) {
        s.WriteTimes(d, kClockPattern, 4);
        s.WriteTimes(d, kPulsePattern, In(4));
      }
      return;
    }
    default:
      return;
  }
}

bool Request::MakeBuffer() {
  // The requests with an "at least" output return at most 2 bytes; the others
  // have had their exact output size checked.
  std::size_t size = m_outputSize;
  if (m_code == IOCTL_PORT_READ_UCHAR || m_code == IOCTL_PORT_READ_USHORT) size = 2;
  // For these codes Check sets no rule for the output size and Body returns nothing, so the
  // caller's number must not decide how much memory is allocated.
  if (m_code == IOCTL_PORT_WRITE_UCHAR || m_code == IOCTL_PORT_WRITE_USHORT || m_code == IOCTL_PORT_CLOCK_PATTERN ||
      (m_code == IOCTL_PORT_CLOCK_PATTERN_READ && In(4) == 1)) {
    size = 0;
  }
  // At least 32 bytes, so the copied input fits, and so does a 2-byte result, whatever output size
  // was given.
  size = std::max<std::size_t>(size, m_input.size());
  try {
    m_buffer.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::memcpy(m_buffer.data(), m_input.data(), std::min<std::size_t>(m_inputSize, m_input.size()));
  return true;
}

RequestResult Request::Run(zp::ParallelPortAccess& access) {
  // The sequence runs inside Claim, and its first failure is handed back through the callback's
  // return value. Body reports its time-out through m_status instead, which therefore counts only
  // when Claim's result is kOk.
  const ParallelResult r = access.Claim(m_uses, [&](zp::PortRegisters& registers) {
    Sequence s(registers);
    Body(s);
    return s.Result();
  });
  if (r != ParallelResult::kOk) return {StatusOf(r), 0};
  return {m_status, m_information};
}

}  // namespace

RequestResult RunRequest(zp::ParallelPortAccess& access, std::uint32_t code, const void* input,
                         std::uint32_t inputSize, void* output, std::uint32_t outputSize) {
  // Must come before the Request is built, because its constructor copies from input whenever
  // inputSize is not 0.
  if ((input == nullptr && inputSize != 0) || (output == nullptr && outputSize != 0)) {
    return {STATUS_INVALID_PARAMETER, 0};
  }
  Request request(code, input, inputSize, outputSize);
  if (const std::uint32_t status = request.Check(); status != STATUS_SUCCESS) return {status, 0};
  if (!request.MakeBuffer()) return {STATUS_NO_MEMORY, 0};
  RequestResult result = request.Run(access);
  // The copy is limited by the caller's output and by the buffer, while result.information is
  // returned as it stands. The status is not consulted: a time-out still copies its 1 or 2 bytes,
  // and a failed access copies none because its information is 0.
  const std::uint32_t returned = static_cast<std::uint32_t>(
      std::min<std::size_t>(std::min(result.information, outputSize), request.Buffer().size()));
  if (returned) std::memcpy(output, request.Buffer().data(), returned);
  return result;
}

}  // namespace zylar::portio
