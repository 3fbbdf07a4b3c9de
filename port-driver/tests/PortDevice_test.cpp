/*
 * Drives a loaded driver module through its open, control and close entry points, and checks the
 * status, the information count, the returned bytes and the exact register traffic. The base
 * fixture installs a recording port as the backend, then opens a handle; the derived one adds a
 * general request sender whose reply can be compared byte by byte. Recorded events are turned into
 * short text tokens, so a whole bus sequence is compared as one string. Two tests swap the
 * recorder for the ppdev backend over fake device files, fed by a small proc tree written to the
 * test directory. The installed port is shared by the whole process, so teardown has to detach it.
 */
#include "zylar/PortDevice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ModuleLoader.h"
#include "platform/ParallelPort.h"

namespace pio = zylar::portio;
namespace zp = zylar::platform;

namespace {

// Keeps the module beside the three entry points looked up in it, since the pointers are only
// usable while the module stays loaded.
struct Device {
  zp::Module module;
  pio::ZylarIoOpenProc open = nullptr;
  pio::ZylarIoControlProc control = nullptr;
  pio::ZylarIoCloseProc close = nullptr;
};

Device& TheDevice() {
  // The function-local static is built on the first call and lives until the program ends, so the
  // tests share one loaded module. Nothing is checked here: SetUp asserts on the load and on the
  // three pointers.
  static Device d = [] {
    Device device;
    device.module = zp::Module::Load(ZYLAR_BIN_DIR, pio::kModuleName);
    device.open = device.module.Function<pio::ZylarIoOpenProc>(pio::kOpenName);
    device.control = device.module.Function<pio::ZylarIoControlProc>(pio::kControlName);
    device.close = device.module.Function<pio::ZylarIoCloseProc>(pio::kCloseName);
    return device;
  }();
  return d;
}

class PortDevice : public ::testing::Test {
 protected:
  // The order matters: the entry points are checked before the first call through them, and the
  // recorder is installed before open, so no request of a test can reach another backend. An
  // ASSERT that fails here also keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(TheDevice().module.loaded()) << TheDevice().module.error();
    ASSERT_TRUE(TheDevice().open && TheDevice().control && TheDevice().close);
    zp::SetParallelPort(&m_fake);
    m_handle = TheDevice().open(pio::kDeviceName);
    ASSERT_NE(m_handle, nullptr);
  }
  void TearDown() override {
    TheDevice().close(m_handle);
    // The port is installed by address and m_fake dies with the fixture, so the pointer must be
    // taken out here, after the handle is closed, or it would dangle into the next test.
    zp::SetParallelPort(nullptr);
  }
  // Sends one byte write. size is only the length claimed to the device; the memory behind it is
  // the full input struct, so a short size such as 4 tests the length check without a read past
  // the end.
  std::uint32_t Write(std::uint32_t port, std::uint8_t value, std::uint32_t size = 8,
                      std::uint32_t* information = nullptr) {
    // The filler bytes after the value are deliberately not zero: a device that took them into
    // account would record something other than the plain value.
    pio::PortWriteInput in{port, value, {0xAA, 0xBB, 0xCC}};
    return TheDevice().control(m_handle, pio::IOCTL_PORT_WRITE_UCHAR, &in, size, nullptr, 0, information);
  }

  zp::RecordingParallelPort m_fake;
  void* m_handle = nullptr;
};

}  // namespace

TEST_F(PortDevice, OpensOnlyByItsName) {
  // The same name in lower and upper case: both must open, so the comparison ignores case.
  const char* names[] = {"\\\\.\\zylario", "\\\\.\\ZYLARIO"};
  for (const char* name : names) {
    void* h = TheDevice().open(name);
    EXPECT_NE(h, nullptr) << name;
    TheDevice().close(h);
  }
  // Near misses: the bare name without its prefix, one character too many, one too few, the empty
  // string, and a real device path. Each must give a null handle.
  for (const char* name : {"ZylarIO", "\\\\.\\ZylarIO2", "\\\\.\\ZylarI", "", "/dev/parport0"}) {
    EXPECT_EQ(TheDevice().open(name), nullptr) << name;
  }
  EXPECT_EQ(TheDevice().open(nullptr), nullptr);
  TheDevice().close(nullptr);  // does nothing
}

TEST_F(PortDevice, WriteByteIsCheckedBeforeAnyAccess) {
  // One row is a port, a claimed size, the expected status and whether the write arrives. Size 5
  // is the smallest accepted, four bytes of port plus the value. 0x377 and 0x37C lie just outside
  // the block 0x378 to 0x37B. 0x10378 would turn into 0x378 if cut to 16 bits, so the check has to
  // use all 32.
  struct Case {
    std::uint32_t port;
    std::uint32_t size;
    std::uint32_t status;
    bool reaches;
  } cases[] = {
      {0x378, 8, pio::STATUS_SUCCESS, true},  {0x27A, 8, pio::STATUS_SUCCESS, true},
      {0x3BF, 8, pio::STATUS_SUCCESS, true},  {0x378, 5, pio::STATUS_SUCCESS, true},
      {0x378, 4, pio::STATUS_INVALID_PARAMETER, false}, {0x378, 0, pio::STATUS_INVALID_PARAMETER, false},
      {0x37C, 8, pio::STATUS_ACCESS_VIOLATION, false},  {0x377, 8, pio::STATUS_ACCESS_VIOLATION, false},
      {0x3F8, 8, pio::STATUS_ACCESS_VIOLATION, false},  {0x10378, 8, pio::STATUS_ACCESS_VIOLATION, false},
  };
  for (const Case& c : cases) {
    m_fake.Clear();
    // Starts at a value the device would not return, so the check for 0 proves that it was
    // written, on refused requests too.
    std::uint32_t information = 99;
    EXPECT_EQ(Write(c.port, 0xF0, c.size, &information), c.status) << std::hex << c.port << " " << c.size;
    EXPECT_EQ(information, 0u);
    const auto writes = m_fake.Writes();
    // Must be an ASSERT: the lines below index writes[0], which does not exist if nothing was
    // recorded.
    ASSERT_EQ(writes.size(), c.reaches ? 1u : 0u) << std::hex << c.port;
    if (c.reaches) {
      EXPECT_EQ(writes[0].port, c.port);
      EXPECT_EQ(writes[0].value, 0xF0);
    }
  }
  // No input buffer, no handle, an unknown code.
  m_fake.Clear();
  EXPECT_EQ(TheDevice().control(m_handle, pio::IOCTL_PORT_WRITE_UCHAR, nullptr, 8, nullptr, 0, nullptr),
            pio::STATUS_INVALID_PARAMETER);
  pio::PortWriteInput in{0x378, 1, {}};
  EXPECT_EQ(TheDevice().control(nullptr, pio::IOCTL_PORT_WRITE_UCHAR, &in, 8, nullptr, 0, nullptr),
            pio::STATUS_INVALID_HANDLE);
  // The handle and the input are valid here, so the status can only come from the code itself.
  EXPECT_EQ(TheDevice().control(m_handle, 0x9C40FFFF, &in, 8, nullptr, 0, nullptr), pio::STATUS_NOT_IMPLEMENTED);
  EXPECT_TRUE(m_fake.Writes().empty());
}

TEST_F(PortDevice, TheBackendsOutcomeIsTheStatus) {
  struct Case {
    zp::ParallelResult result;
    std::uint32_t status;
  } cases[] = {
      {zp::ParallelResult::kNoDevice, pio::STATUS_NO_SUCH_DEVICE},
      {zp::ParallelResult::kNotSupported, pio::STATUS_NOT_IMPLEMENTED},
      {zp::ParallelResult::kDenied, pio::STATUS_ACCESS_DENIED},
      {zp::ParallelResult::kBusy, pio::STATUS_DEVICE_BUSY},
      {zp::ParallelResult::kIoError, pio::STATUS_IO_DEVICE_ERROR},
  };
  for (const Case& c : cases) {
    // Port 0x378 and the default size pass the device's own checks, so the status that comes back
    // is the translated result of the backend.
    m_fake.FailWith(c.result);
    EXPECT_EQ(Write(0x378, 0xF0), c.status);
  }
}

namespace {
// Device files that record the ppdev backend's requests on /dev/parport0.
class RecordingFiles final : public zp::DeviceFiles {
 public:
  // Returns a made-up descriptor for the one known device, and a negative errno value for other
  // paths, which is how this interface reports failure.
  int Open(const std::string& path, int) override {
    log.push_back("open " + path);
    return path == "/dev/parport0" ? 3 : -ENOENT;
  }
  int Ioctl(int, unsigned long request, void* argument) override {
    if (request == PPCLAIM) log.push_back("claim");
    if (request == PPRELEASE) log.push_back("release");
    // The argument points to the byte to be written. It is logged in decimal, so 0xF0 appears as
    // "data 240".
    if (request == PPWDATA) log.push_back("data " + std::to_string(*static_cast<unsigned char*>(argument)));
    return 0;
  }
  void Close(int) override { log.push_back("close"); }
  std::vector<std::string> log;
};
}  // namespace

TEST_F(PortDevice, ReachesPpdevThroughTheDeviceFileSeam) {
  namespace fs = std::filesystem;
  const fs::path proc = fs::path(ZYLAR_TEST_TMP) / "proc";
  fs::create_directories(proc / "sys/dev/parport/parport0");
  // 888 is 0x378 in decimal, the base address the backend finds for parport0. The stream is a
  // temporary, so the file is flushed and closed at the end of this statement, before the backend
  // is created.
  std::ofstream(proc / "sys/dev/parport/parport0/base-addr") << "888\t0\n";
  RecordingFiles files;
  zp::PpdevParallelPort ppdev(files, proc.string());
  zp::SetParallelPort(&ppdev);
  std::uint32_t information = 7;
  EXPECT_EQ(Write(0x378, 0xF0, 8, &information), pio::STATUS_SUCCESS);
  EXPECT_EQ(information, 0u);
  // A single write takes the port and gives it back: the device is opened and claimed before the
  // data byte, then released and closed.
  EXPECT_EQ(files.log, (std::vector<std::string>{"open /dev/parport0", "claim", "data 240", "release", "close"}));
  files.log.clear();
  EXPECT_EQ(Write(0x37B, 0x01), pio::STATUS_NOT_IMPLEMENTED);  // base + 3 is out of ppdev's reach
  // 0x278 is a port the device accepts, but the proc tree lists no parport with that base, so the
  // backend reports no device. The 0x37C below is refused earlier, by the device's own port check.
  EXPECT_EQ(Write(0x278, 0x01), pio::STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(Write(0x37C, 0x01), pio::STATUS_ACCESS_VIOLATION);
  EXPECT_TRUE(files.log.empty());
}

namespace {

// A request's input from its 32-bit fields, little-endian.
std::vector<std::uint8_t> Fields(std::initializer_list<std::uint32_t> fields, std::size_t size) {
  // size is a minimum: the buffer also grows to hold each field, and bytes past the fields stay 0.
  // {0x378} with size 8 gives 78 03 00 00 00 00 00 00.
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(size, 4 * fields.size()), 0);
  std::size_t at = 0;
  for (std::uint32_t f : fields) {
    for (int i = 0; i < 4; ++i) bytes[at++] = static_cast<std::uint8_t>(f >> (8 * i));
  }
  return bytes;
}

// The recorded events as tokens: "D07" a write of the data register (base
// + 0), "C04" of the control register (+ 2), "A.." of + 3, "R2F" a read of
// the status register, "r0=.." / "r2=.." of another, "W1234" a word read,
// "S12" a stall. Claims and releases are checked apart and left out.
std::string Tokens(const std::vector<zp::RecordingParallelPort::Event>& events) {
  using K = zp::RecordingParallelPort::EventKind;
  std::string out;
  char text[32];
  for (const auto& e : events) {
    switch (e.kind) {
      case K::kClaim:
      case K::kRelease:
        // Continues the event loop rather than leaving the switch, so neither a separator nor the
        // stale text of the previous event is appended.
        continue;
      case K::kWrite:
        // The low two bits of the port give the register, which works because the bases 0x278,
        // 0x378 and 0x3BC are multiples of four. 0x27A & 3 is 2, so a write there becomes "C..".
        // The '?' for register 1 is overwritten by the next line.
        std::snprintf(text, sizeof text, "%c%02X", "D?CA"[e.port & 3], e.value);
        if ((e.port & 3) == 1) std::snprintf(text, sizeof text, "w1=%02X", e.value);
        break;
      case K::kRead:
        if ((e.port & 3) == 1) {
          std::snprintf(text, sizeof text, "R%02X", e.value);
        } else {
          std::snprintf(text, sizeof text, "r%u=%02X", e.port & 3, e.value);
        }
        break;
      case K::kReadWord:
        std::snprintf(text, sizeof text, "W%04X", e.value);
        break;
      case K::kWriteWord:
        std::snprintf(text, sizeof text, "w%04X", e.value);
        break;
      case K::kStall:
        std::snprintf(text, sizeof text, "S%u", e.value);
        break;
    }
    if (!out.empty()) out += ' ';
    out += text;
  }
  return out;
}

// Expected token texts, built up from the sequences as written down.
struct Expect {
  std::string text;
  // Puts a space only between tokens and ignores an empty string, so the text matches what Tokens
  // builds. Returning the object lets calls be chained.
  Expect& Add(const std::string& tokens) {
    if (!tokens.empty()) text += (text.empty() ? "" : " ") + tokens;
    return *this;
  }
  // A count of 0 adds nothing, which is what a request with a zero repeat count should produce.
  Expect& Times(const std::string& tokens, unsigned n) {
    for (unsigned i = 0; i < n; ++i) Add(tokens);
    return *this;
  }
};

// Spells register writes just as Tokens does: 'D' with {0xF7, 0xFF} gives "D7"-style pairs in
// full, "DF7 DFF". Values must stay within one byte to keep two hex digits.
std::string Bytes(char reg, std::initializer_list<int> values) {
  std::string out;
  char text[8];
  for (int v : values) {
    std::snprintf(text, sizeof text, "%c%02X", reg, v);
    out += (out.empty() ? "" : " ") + std::string(text);
  }
  return out;
}

// Forty data writes: the five levels FB, FA, F9, FA, FB, held for eight writes each.
const std::string kClock = Bytes('D', {0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA,
                                       0xFA, 0xFA, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xFA, 0xFA, 0xFA, 0xFA,
                                       0xFA, 0xFA, 0xFA, 0xFA, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB});
const std::string kPulse = Bytes('D', {0xF7, 0xFF, 0xFB});

// output keeps the full buffer as it stands after the call, not just the first information bytes,
// so a test can also see which bytes were left alone.
struct Reply {
  std::uint32_t status;
  std::uint32_t information;
  std::vector<std::uint8_t> output;
};

}  // namespace

// Extends the fixture with a sender for any control code, and with checks on the reply and on how
// the port was claimed.
class PortRequests : public PortDevice {
 protected:
  // inputSize is passed apart from the vector so that wrong lengths can be claimed; the vector
  // must hold at least that many bytes. An outputSize of 0 is sent with a null buffer.
  Reply Send(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t inputSize,
             std::uint32_t outputSize, std::uint8_t fill = 0xEE) {
    // The count 12345 and the fill byte are markers: whatever still holds them after the call was
    // not written by the device.
    Reply reply{0, 12345, std::vector<std::uint8_t>(outputSize, fill)};
    reply.status = TheDevice().control(m_handle, code, input.data(), inputSize,
                                       outputSize ? reply.output.data() : nullptr, outputSize, &reply.information);
    return reply;
  }
  static std::uint16_t Word(const Reply& r, std::size_t i = 0) {
    // Low byte first, and i counts words, not bytes: word 1 is made of bytes 2 and 3. The output
    // must be at least 2 * i + 2 bytes long.
    return static_cast<std::uint16_t>(r.output[2 * i] | r.output[2 * i + 1] << 8);
  }
  // One claim of `base` around everything else.
  void ExpectOneClaim(std::uint32_t base) {
    using K = zp::RecordingParallelPort::EventKind;
    const auto events = m_fake.Events();
    // An ASSERT, since front() and back() are undefined on an empty list.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().kind, K::kClaim);
    EXPECT_EQ(events.front().port, base);
    EXPECT_EQ(events.back().kind, K::kRelease);
    int claims = 0;
    // Adds 1 for each claim. Together with the first and last event this shows that the whole
    // sequence ran under one claim, with no other client able to get in between two steps.
    for (const auto& e : events) claims += e.kind == K::kClaim;
    EXPECT_EQ(claims, 1);
  }
};

TEST_F(PortRequests, EveryCodeChecksLengthsCountsAndPortsBeforeTouchingAPort) {
  constexpr std::uint32_t OK = pio::STATUS_SUCCESS, INV = pio::STATUS_INVALID_PARAMETER,
                          AV = pio::STATUS_ACCESS_VIOLATION, NI = pio::STATUS_NOT_IMPLEMENTED;
  // The rows probe both sides of each limit. A byte read wants exactly 4 input bytes, while a byte
  // write takes 5 or more. Two words need exactly 4 output bytes, so 3 and 5 fail; 1536 words pass
  // and 1537 do not. A pattern read in mode 0 takes 1 but refuses 0 and 9 as its third field,
  // whereas mode 1 accepts 0 there. A pixel read refuses 0x379, although that port may be read on
  // its own.
  struct Case {
    std::uint32_t code;
    std::initializer_list<std::uint32_t> fields;
    std::uint32_t in, out, status;
  } cases[] = {
      {pio::IOCTL_PORT_READ_UCHAR, {0x378}, 4, 1, OK},
      {pio::IOCTL_PORT_READ_UCHAR, {0x3BF}, 4, 4, OK},
      {pio::IOCTL_PORT_READ_UCHAR, {0x378}, 4, 0, INV},
      {pio::IOCTL_PORT_READ_UCHAR, {0x378}, 3, 1, INV},
      {pio::IOCTL_PORT_READ_UCHAR, {0x378}, 5, 1, INV},
      {pio::IOCTL_PORT_READ_UCHAR, {0x37C}, 4, 1, AV},
      {pio::IOCTL_PORT_WRITE_UCHAR, {0x378}, 5, 0, OK},
      {pio::IOCTL_PORT_WRITE_UCHAR, {0x378}, 8, 2, OK},
      {pio::IOCTL_PORT_WRITE_UCHAR, {0x378}, 4, 0, INV},
      {pio::IOCTL_PORT_WRITE_UCHAR, {0x37C}, 8, 0, AV},
      {pio::IOCTL_PORT_READ_USHORT, {0x279}, 4, 2, OK},
      {pio::IOCTL_PORT_READ_USHORT, {0x279}, 4, 1, INV},
      {pio::IOCTL_PORT_READ_USHORT, {0x279}, 6, 2, INV},
      {pio::IOCTL_PORT_READ_USHORT, {0x37B}, 4, 2, NI},  // the word would reach past the port
      {pio::IOCTL_PORT_READ_USHORT, {0x280}, 4, 2, AV},
      {pio::IOCTL_PORT_WRITE_USHORT, {0x378, 0xBEEF}, 6, 0, OK},
      {pio::IOCTL_PORT_WRITE_USHORT, {0x378}, 5, 0, INV},
      {pio::IOCTL_PORT_WRITE_USHORT, {0x3C0}, 6, 0, AV},
      {pio::IOCTL_PORT_READ_NIBBLE_ADC, {0x378, 0x379}, 16, 2, OK},
      {pio::IOCTL_PORT_READ_NIBBLE_ADC_2, {0x378, 0x379}, 16, 2, OK},
      {pio::IOCTL_PORT_READ_NIBBLE_ADC, {0x378, 0x379}, 15, 2, INV},
      {pio::IOCTL_PORT_READ_NIBBLE_ADC, {0x378, 0x379}, 17, 2, INV},
      {pio::IOCTL_PORT_READ_NIBBLE_ADC_2, {0x378, 0x379}, 16, 3, INV},
      {pio::IOCTL_PORT_READ_NIBBLE_ADC, {0x378, 0x379}, 16, 1, INV},
      {pio::IOCTL_PORT_READ_NIBBLE_ADC, {0x378, 0x37C}, 16, 2, AV},
      {pio::IOCTL_PORT_READ_NIBBLE_ADC_2, {0x377, 0x379}, 16, 2, AV},
      {pio::IOCTL_PORT_READ_SERIAL16, {0x278, 0x279}, 8, 2, OK},
      {pio::IOCTL_PORT_READ_SERIAL16_2, {0x278, 0x3BD}, 8, 2, OK},  // two ports in one request
      {pio::IOCTL_PORT_READ_SERIAL16, {0x278, 0x279}, 8, 4, INV},
      {pio::IOCTL_PORT_READ_SERIAL16_2, {0x278, 0x279}, 7, 2, INV},
      {pio::IOCTL_PORT_READ_SERIAL16, {0x278, 0x3F9}, 8, 2, AV},
      {pio::IOCTL_PORT_READ_NIBBLE_ADC_EX, {0x378, 0x379}, 20, 2, OK},
      {pio::IOCTL_PORT_READ_NIBBLE_ADC_EX, {0x378, 0x379}, 19, 2, INV},
      {pio::IOCTL_PORT_READ_NIBBLE_ADC_EX, {0x378, 0x379}, 20, 0, INV},
      {pio::IOCTL_PORT_READ_NIBBLE_ADC_EX, {0x2378, 0x379}, 20, 2, AV},
      {pio::IOCTL_PORT_CLOCK_SERIAL16, {0x378, 0x379}, 20, 2, OK},
      {pio::IOCTL_PORT_CLOCK_SERIAL16, {0x378, 0x379}, 24, 2, INV},
      {pio::IOCTL_PORT_CLOCK_SERIAL16, {0x378, 0x0}, 20, 2, AV},
      {pio::IOCTL_PORT_PULSE_TRAIN, {0x378, 1, 2, 0, 0, 2}, 24, 2, OK},
      {pio::IOCTL_PORT_PULSE_TRAIN, {0x378, 1, 2, 0, 0, 2}, 24, 0, INV},
      {pio::IOCTL_PORT_PULSE_TRAIN, {0x378, 1, 2, 0, 0, 2}, 20, 2, INV},
      {pio::IOCTL_PORT_PULSE_TRAIN, {0x378, 1, 2, 0, 0, 65536}, 24, 2, INV},
      {pio::IOCTL_PORT_PULSE_TRAIN, {0x37C, 1, 2, 0, 0, 2}, 24, 2, AV},
      {pio::IOCTL_PORT_READ_WORDS, {0x378, 1, 2, 2, 0}, 20, 4, OK},
      {pio::IOCTL_PORT_READ_WORDS, {0x378, 1, 2, 1536, 0}, 20, 3072, OK},
      {pio::IOCTL_PORT_READ_WORDS, {0x378, 1, 2, 1537, 0}, 20, 3074, INV},
      {pio::IOCTL_PORT_READ_WORDS, {0x378, 1, 2, 2, 0}, 20, 5, INV},
      {pio::IOCTL_PORT_READ_WORDS, {0x378, 1, 2, 2, 0}, 20, 3, INV},
      {pio::IOCTL_PORT_READ_WORDS, {0x378, 1, 2, 2, 0}, 16, 4, INV},
      {pio::IOCTL_PORT_READ_WORDS, {0x37C, 1, 2, 2, 0}, 20, 4, AV},
      {pio::IOCTL_PORT_READ_PIXELS, {0x378, 0, 0}, 12, 0, OK},
      {pio::IOCTL_PORT_READ_PIXELS, {0x379, 1, 0}, 12, 2, AV},
      {pio::IOCTL_PORT_READ_PIXELS, {0x378, 1, 0}, 12, 4, INV},
      {pio::IOCTL_PORT_READ_PIXELS, {0x378, 0x60001, 0}, 12, 0xC0002, INV},
      {pio::IOCTL_PORT_READ_PIXELS, {0x378, 1, 0}, 13, 2, INV},
      {pio::IOCTL_PORT_READ_SAMPLE12, {0x278, 0, 0, 0, 0, 0, 0}, 28, 2, OK},
      {pio::IOCTL_PORT_READ_SAMPLE12, {0x278, 0, 0, 0, 0, 0, 0}, 28, 1, INV},
      {pio::IOCTL_PORT_READ_SAMPLE12, {0x278, 0, 0, 0, 0, 0, 0}, 27, 2, INV},
      {pio::IOCTL_PORT_READ_SAMPLE12, {0x27A, 0, 0, 0, 0, 0, 0}, 28, 2, AV},
      {pio::IOCTL_PORT_CLOCK_PATTERN_READ, {0x3BC, 0, 1, 0, 1, 0, 0, 0}, 32, 2, OK},
      {pio::IOCTL_PORT_CLOCK_PATTERN_READ, {0x3BC, 0, 1, 0, 1, 0, 0, 0}, 32, 4, INV},
      {pio::IOCTL_PORT_CLOCK_PATTERN_READ, {0x3BC, 0, 1, 0, 1, 0, 0, 0}, 31, 2, INV},
      {pio::IOCTL_PORT_CLOCK_PATTERN_READ, {0x3BC, 0, 0, 0, 1, 0, 0, 0}, 32, 2, AV},
      {pio::IOCTL_PORT_CLOCK_PATTERN_READ, {0x3BC, 0, 9, 0, 1, 0, 0, 0}, 32, 2, AV},
      {pio::IOCTL_PORT_CLOCK_PATTERN_READ, {0x3BC, 1, 0, 0, 1, 0, 0, 0}, 32, 0, OK},
      {pio::IOCTL_PORT_CLOCK_PATTERN_READ, {0x3BD, 1, 0, 0, 0, 0, 0, 0}, 32, 0, AV},
      {pio::IOCTL_PORT_CLOCK_PATTERN, {0x278, 0, 4}, 12, 0, OK},
      {pio::IOCTL_PORT_CLOCK_PATTERN, {0x278, 0, 4}, 11, 0, INV},
      {pio::IOCTL_PORT_CLOCK_PATTERN, {0x27E, 0, 4}, 12, 0, AV},
      {0x9C40FFFF, {0x378}, 8, 0, NI},
      {0x9C406404, {0x378}, 8, 0, NI},
      {0x00000000, {}, 0, 0, NI},
  };
  m_fake.Answer([](std::uint32_t) { return std::uint8_t{0x00}; });
  for (const Case& c : cases) {
    m_fake.Clear();
    // The buffer is always 64 bytes, more than the largest length claimed in the table (32), so a
    // row with a wrong length never makes the device read outside the test's memory.
    const Reply r = Send(c.code, Fields(c.fields, 64), c.in, c.out);
    SCOPED_TRACE(::testing::Message() << std::hex << c.code << " in " << std::dec << c.in << " out " << c.out);
    EXPECT_EQ(r.status, c.status);
    if (c.status != OK) {
      EXPECT_EQ(r.information, 0u);
      // A refused request must not even claim the port, and must leave the caller's output bytes
      // as they were.
      EXPECT_TRUE(m_fake.Events().empty());
      EXPECT_EQ(r.output, std::vector<std::uint8_t>(c.out, 0xEE));
    } else {
      // An accepted row only has to cause some port activity, which holds even for a read of zero
      // pixels; the data and sequences are checked in the tests below.
      EXPECT_FALSE(m_fake.Events().empty());
    }
  }
  // A size without its buffer.
  EXPECT_EQ(TheDevice().control(m_handle, pio::IOCTL_PORT_READ_UCHAR, Fields({0x378}, 4).data(), 4, nullptr, 1,
                                nullptr),
            INV);
  EXPECT_EQ(TheDevice().control(m_handle, pio::IOCTL_PORT_READ_UCHAR, nullptr, 4, nullptr, 0, nullptr), INV);
}

TEST_F(PortRequests, PlainReadsAndWrites) {
  m_fake.ScriptReads(0x37A, {0xC4});
  Reply r = Send(pio::IOCTL_PORT_READ_UCHAR, Fields({0x37A}, 4), 4, 3);
  EXPECT_EQ(r.status, pio::STATUS_SUCCESS);
  EXPECT_EQ(r.information, 1u);
  EXPECT_EQ(r.output, (std::vector<std::uint8_t>{0xC4, 0xEE, 0xEE}));  // only `information` bytes come back
  EXPECT_EQ(Tokens(m_fake.Events()), "r2=C4");
  // The read was of 0x37A, but the claim is made for the base of its block, 0x378.
  ExpectOneClaim(0x378);
  m_fake.Clear();
  // A word read takes its low byte from the given port and its high byte from the next one: 0x34 |
  // 0x12 << 8 is 0x1234.
  m_fake.ScriptReads(0x278, {0x34});
  m_fake.ScriptReads(0x279, {0x12});
  r = Send(pio::IOCTL_PORT_READ_USHORT, Fields({0x278}, 4), 4, 2);
  EXPECT_EQ(r.information, 2u);
  EXPECT_EQ(Word(r), 0x1234);
  m_fake.Clear();
  // Six bytes are enough, four of port and two of value; the upper half of the second 32-bit field
  // is not sent.
  r = Send(pio::IOCTL_PORT_WRITE_USHORT, Fields({0x3BC, 0xBEEF}, 8), 6, 0);
  EXPECT_EQ(r.status, pio::STATUS_SUCCESS);
  EXPECT_EQ(r.information, 0u);
  EXPECT_EQ(Tokens(m_fake.Events()), "wBEEF");
}

TEST_F(PortRequests, NibbleAdcReadsFourNibblesOfTheStatusBits3To6) {
  // r1..r4 carry the nibbles 1, 2, 3, F in bits 3-6 with the other bits set
  // against them.
  const std::vector<std::uint8_t> reads = {0x8F, 0x97, 0x9F, 0xFF & 0x7F};
  for (std::uint32_t code : {pio::IOCTL_PORT_READ_NIBBLE_ADC, pio::IOCTL_PORT_READ_NIBBLE_ADC_2}) {
    m_fake.Clear();
    m_fake.ScriptReads(0x379, reads);
    // The last two fields are stall times: 12 shows up once near the start as S12, and 3 before
    // each of the four reads as S3.
    const Reply r = Send(code, Fields({0x378, 0x379, 3, 12}, 16), 16, 2);
    EXPECT_EQ(r.status, pio::STATUS_SUCCESS);
    EXPECT_EQ(r.information, 2u);
    EXPECT_EQ(Word(r), 0x21F3);  // r3 in 0-3, r4 in 4-7, r1 in 8-11, r2 in 12-15
    Expect e;
    // For each nibble the sequence writes a select value, the same value with 0x20 added, stalls,
    // drops 0x20 again and then reads: D46 D66 S3 D46 R8F. The 17 writes here are counted again in
    // the ppdev test.
    e.Add("D07 S12 D06 D46 D66 S3 D46 R8F D56 D76 S3 D56 R97 D86 DA6 S3 D86 R9F D96 DB6 S3 D96 R7F D44 D45 D45");
    EXPECT_EQ(Tokens(m_fake.Events()), e.text);
    ExpectOneClaim(0x378);
  }
}

TEST_F(PortRequests, Serial16ShiftsInStatusBit5FromBit15Down) {
  const std::uint16_t value = 0xA5C3;
  for (std::uint32_t code : {pio::IOCTL_PORT_READ_SERIAL16, pio::IOCTL_PORT_READ_SERIAL16_2}) {
    m_fake.Clear();
    std::vector<std::uint8_t> reads;
    Expect e;
    e.Add("D44 D45 D44");
    for (int bit = 15; bit >= 0; --bit) {
      const bool set = (value >> bit) & 1;
      // A 1 is sent as bit 5 alone and a 0 as the other seven bits without it. Sampling a wrong
      // bit would therefore give the opposite value instead of passing by luck.
      reads.push_back(set ? 0x20 : 0xDF);
      e.Add(set ? "R20 D45 D44" : "RDF D45 D44");
    }
    m_fake.ScriptReads(0x279, reads);
    const Reply r = Send(code, Fields({0x278, 0x279}, 8), 8, 2);
    EXPECT_EQ(r.information, 2u);
    EXPECT_EQ(Word(r), value);
    EXPECT_EQ(Tokens(m_fake.Events()), e.text);
  }
}

TEST_F(PortRequests, NibbleAdcExWithAndWithoutItsRead) {
  // With the nibble in bits 3 to 6, these are 1, 2, 3 and F: 0x78 >> 3 is 0xF. They are put
  // together in the same order as in the plain request, giving 0x21F3.
  m_fake.ScriptReads(0x379, {0x08, 0x10, 0x18, 0x78});
  Reply r = Send(pio::IOCTL_PORT_READ_NIBBLE_ADC_EX, Fields({0x378, 0x379, 4, 9, 0}, 20), 20, 2);
  EXPECT_EQ(r.information, 2u);
  EXPECT_EQ(Word(r), 0x21F3);
  EXPECT_EQ(Tokens(m_fake.Events()),
            "D06 D07 S4 S9 D06 D46 D66 S4 D46 R08 D56 D76 S4 D56 R10 D86 DA6 S4 D86 R18 D96 DB6 S4 D96 R78 "
            "D54 D55 D55");
  m_fake.Clear();
  // Skipped: no read, and the caller gets what the buffer holds: the data port's first two bytes.
  r = Send(pio::IOCTL_PORT_READ_NIBBLE_ADC_EX, Fields({0x378, 0x379, 4, 9, 1}, 20), 20, 2);
  EXPECT_EQ(r.information, 2u);
  EXPECT_EQ(Word(r), 0x0378);
  // Without the read, the longer stall S9 and the four nibble groups are gone, while the closing
  // D54 D55 D55 is still sent.
  EXPECT_EQ(Tokens(m_fake.Events()), "D06 D07 S4 D54 D55 D55");
}

TEST_F(PortRequests, ClockSerial16WithAndWithoutItsRead) {
  Expect e;
  e.Add("D55 D05 S6 D07 D27 D45 S6 D55 D54");
  std::vector<std::uint8_t> reads;
  for (int bit = 15; bit >= 0; --bit) {
    // 0x8001 sets just the first and the last bit to arrive, so a shift that is one step too long
    // or too short would lose one of them.
    const bool set = (0x8001 >> bit) & 1;
    reads.push_back(set ? 0xFF : 0x00);
    e.Add(set ? "RFF D55 D54" : "R00 D55 D54");
  }
  m_fake.ScriptReads(0x3BD, reads);
  Reply r = Send(pio::IOCTL_PORT_CLOCK_SERIAL16, Fields({0x3BC, 0x3BD, 6, 77, 0}, 20), 20, 2);
  EXPECT_EQ(Word(r), 0x8001);
  EXPECT_EQ(Tokens(m_fake.Events()), e.text);
  m_fake.Clear();
  // The last field is set, so the read is skipped. The sequence then stops at D55, before the D54
  // that leads into the first bit, and the word returned is the start of the data port field.
  r = Send(pio::IOCTL_PORT_CLOCK_SERIAL16, Fields({0x3BC, 0x3BD, 6, 77, 1}, 20), 20, 2);
  EXPECT_EQ(r.information, 2u);
  EXPECT_EQ(Tokens(m_fake.Events()), "D55 D05 S6 D07 D27 D45 S6 D55");
  EXPECT_EQ(Word(r), 0x03BC);
}

TEST_F(PortRequests, PulseTrainAndReadWords) {
  // The values sit in 32-bit slots; only their low bytes count.
  Reply r = Send(pio::IOCTL_PORT_PULSE_TRAIN, Fields({0x27A, 0x1F1, 0x2F2, 5, 7, 3}, 24), 24, 2);
  EXPECT_EQ(r.status, pio::STATUS_SUCCESS);
  // The request demands an output buffer but returns nothing in it, so the count is 0 and the
  // marker bytes remain.
  EXPECT_EQ(r.information, 0u);
  EXPECT_EQ(r.output, (std::vector<std::uint8_t>{0xEE, 0xEE}));
  EXPECT_EQ(Tokens(m_fake.Events()), Expect().Times("CF1 S5 CF2 S7", 3).text);
  m_fake.Clear();
  m_fake.ScriptReads(0x378, {0x34, 0x78});
  m_fake.ScriptReads(0x379, {0x12, 0x56});
  r = Send(pio::IOCTL_PORT_READ_WORDS, Fields({0x378, 0xA1, 0xB2, 2, 3}, 20), 20, 4);
  EXPECT_EQ(r.information, 4u);
  EXPECT_EQ(Word(r, 0), 0x1234);
  EXPECT_EQ(Word(r, 1), 0x5678);
  // Each word is read between the two strobe values, with the same stall after each step: A1,
  // stall, read, stall, B2, stall.
  EXPECT_EQ(Tokens(m_fake.Events()), "DA1 S3 W1234 S3 DB2 S3 DA1 S3 W5678 S3 DB2 S3");
}

TEST_F(PortRequests, ReadPixelsHandshakesEachPixel) {
  // Two reads with bit 4 still set, then r1..r4, then the bit back up after one read.
  m_fake.ScriptReads(0x3BD, {0x10, 0x10, 0x2F, 0x5A, 0xC0, 0x71, 0x00, 0x10});
  const Reply r = Send(pio::IOCTL_PORT_READ_PIXELS, Fields({0x3BC, 1, 2}, 12), 12, 2);
  EXPECT_EQ(r.status, pio::STATUS_SUCCESS);
  EXPECT_EQ(r.information, 2u);
  // The high nibbles of r1 to r4 are 2, 5, C and 7. They go to bits 0-3, 4-7, 12-15 and 8-11, so
  // the third read ends up on top: 0xC752. XOR with 0x888B gives 0x4FD9, and the shift drops two
  // bits, leaving 0x13F6.
  EXPECT_EQ(Word(r), ((0xC752 ^ 0x888B) >> 2));
  // The read that ends the first wait, 0x2F, is itself r1; there is no extra read for it. After
  // C06 the device polls until bit 4 is set again, which takes the reads 0x00 and 0x10.
  EXPECT_EQ(Tokens(m_fake.Events()), "C04 S2 R10 R10 R2F C0C S2 R5A C08 S2 RC0 C02 S2 R71 C06 R00 R10");
  ExpectOneClaim(0x3BC);
}

TEST_F(PortRequests, ReadPixelsGivesUpAtThe100002ndRead) {
  using K = zp::RecordingParallelPort::EventKind;
  // Counts afresh from the recorder on each call, so after a Clear it covers only the latest
  // request.
  const auto reads = [&] {
    int n = 0;
    for (const auto& e : m_fake.Events()) n += e.kind == K::kRead;
    return n;
  };
  // The camera never lowers bit 4: time-out in the first wait, information 1.
  m_fake.Answer([](std::uint32_t) { return std::uint8_t{0x10}; });
  Reply r = Send(pio::IOCTL_PORT_READ_PIXELS, Fields({0x278, 2, 0}, 12), 12, 4);
  EXPECT_EQ(r.status, pio::STATUS_TIMEOUT);
  EXPECT_EQ(r.information, 1u);
  EXPECT_EQ(reads(), 100002);
  // Even on a time-out, information bytes are copied back. No pixel has been stored yet, so the
  // one byte is the low byte of the port field, 0x78 from 0x278.
  EXPECT_EQ(r.output, (std::vector<std::uint8_t>{0x78, 0xEE, 0xEE, 0xEE}));
  // It answers one pixel and never raises bit 4 again: time-out in the second wait, information 2.
  m_fake.Clear();
  // The four scripted reads make up the one pixel. The constant answer then serves the second
  // wait, where bit 4 stays 0 until the limit is reached.
  m_fake.ScriptReads(0x279, {0x00, 0x00, 0x00, 0x00});
  m_fake.Answer([](std::uint32_t) { return std::uint8_t{0x00}; });
  r = Send(pio::IOCTL_PORT_READ_PIXELS, Fields({0x278, 2, 0}, 12), 12, 4);
  EXPECT_EQ(r.status, pio::STATUS_TIMEOUT);
  EXPECT_EQ(r.information, 2u);
  EXPECT_EQ(reads(), 4 + 100002);
  // A pixel read as all zeros is not 0: 0x888B >> 2 gives 0x2222.
  EXPECT_EQ(Word(r), (0x0000 ^ 0x888B) >> 2);
  EXPECT_EQ(r.output[2], 0xEE);
}

TEST_F(PortRequests, Sample12ReadsTwelveBitsAndAverages) {
  m_fake.ScriptReads(0x279, {0x10, 0x20, 0x30, 0xF0, 0xF0, 0xF0});
  Reply r = Send(pio::IOCTL_PORT_READ_SAMPLE12, Fields({0x278, 1, 5, 6, 0x30, 0x0C40, 0}, 28), 28, 2);
  EXPECT_EQ(r.information, 2u);
  // The high nibble of each read is inverted in its top bit, most significant nibble first: 1, 2,
  // 3 become 9, A, B, and three times F becomes 0x777. The average is (2475 + 1911) >> 1 = 2193,
  // or 0x891.
  EXPECT_EQ(Word(r), (0x9AB + 0x777) >> 1);
  EXPECT_EQ(Tokens(m_fake.Events()),
            "D00 D01 D00 D02 D00 D04 C71 S5 C70 S6 C71 D10 R10 D20 R20 D30 R30 D10 RF0 D20 RF0 D30 RF0");
  m_fake.Clear();
  m_fake.ScriptReads(0x279, {0x10, 0x20, 0x30});
  // With the second field 0 a single sample is taken and returned without averaging, so three
  // scripted reads are enough.
  r = Send(pio::IOCTL_PORT_READ_SAMPLE12, Fields({0x278, 0, 5, 6, 0x30, 0x0C40, 0}, 28), 28, 2);
  EXPECT_EQ(Word(r), 0x9AB);
  m_fake.Clear();
  // A last field that is not 0 ends the request after the six opening data writes. It still
  // succeeds, but returns no bytes.
  r = Send(pio::IOCTL_PORT_READ_SAMPLE12, Fields({0x278, 1, 5, 6, 0x30, 0x0C40, 7}, 28), 28, 2);
  EXPECT_EQ(r.status, pio::STATUS_SUCCESS);
  EXPECT_EQ(r.information, 0u);
  EXPECT_EQ(r.output, (std::vector<std::uint8_t>{0xEE, 0xEE}));
  EXPECT_EQ(Tokens(m_fake.Events()), "D00 D01 D00 D02 D00 D04");
}

TEST_F(PortRequests, ClockPatterns) {
  // Mode 1: the clock pattern once, then the pulse pattern first-pulse-count times.
  Reply r = Send(pio::IOCTL_PORT_CLOCK_PATTERN_READ, Fields({0x378, 1, 0, 9, 9, 9, 9, 2}, 32), 32, 0);
  EXPECT_EQ(r.status, pio::STATUS_SUCCESS);
  EXPECT_EQ(Tokens(m_fake.Events()), Expect().Add(kClock).Times(kPulse, 2).text);
  // Pixels with n = 2: 20-byte pixel sequence, four reads, XOR 0x8888.
  m_fake.Clear();
  m_fake.ScriptReads(0x379, {0x1F, 0x2F, 0x3F, 0x4F, 0xA0, 0xB0, 0xC0, 0xD0});
  r = Send(pio::IOCTL_PORT_CLOCK_PATTERN_READ, Fields({0x378, 0, 2, 2, 2, 1, 3, 1}, 32), 32, 4);
  EXPECT_EQ(r.information, 4u);
  // The first read supplies the lowest nibble: 1, 2, 3, 4 give 0x4321, and the XOR turns that into
  // 0xCBA9.
  EXPECT_EQ(Word(r, 0), 0x4321 ^ 0x8888);
  EXPECT_EQ(Word(r, 1), 0xDCBA ^ 0x8888);
  const std::string pixel =
      Bytes('D', {0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF, 0xFB, 0xFF, 0xFB, 0xFB, 0xFB, 0xFB, 0xDB, 0xDB,
                  0xDB, 0xDB, 0xDB, 0xDB});
  Expect e;
  // Everything before the first pixel: one pulse, as many clock patterns as the fourth field says,
  // then another pulse. The seventh field, 3, gives the pulses after the last pixel.
  e.Times(kPulse, 1).Times(kClock, 2).Times(kPulse, 1);
  e.Add(pixel).Add("R1F D5B R2F D9B R3F D1B R4F");
  e.Add(pixel).Add("RA0 D5B RB0 D9B RC0 D1B RD0");
  e.Times(kPulse, 3);
  EXPECT_EQ(Tokens(m_fake.Events()), e.text);
  // n = 1 and 8: 18 and 32 pixel bytes.
  for (std::uint32_t n : {1u, 8u}) {
    m_fake.Clear();
    r = Send(pio::IOCTL_PORT_CLOCK_PATTERN_READ, Fields({0x378, 0, n, 0, 1, 0, 0, 0}, 32), 32, 2);
    // A pixel takes 2 * n + 16 sequence bytes, plus the three select writes between its four
    // reads: 21 writes for n = 1 and 35 for n = 8. The pulse and clock counts are 0, so nothing
    // else is written.
    EXPECT_EQ(m_fake.Writes().size(), 2 * n + 16 + 3) << n;
  }
  // The counts are read from the request as given, even where the pixels
  // already written lie over them (16 pixels cover the final pulse count).
  m_fake.Clear();
  m_fake.Answer([](std::uint32_t) { return std::uint8_t{0x00}; });
  r = Send(pio::IOCTL_PORT_CLOCK_PATTERN_READ, Fields({0x378, 0, 1, 0, 16, 0, 2, 0}, 32), 32, 32);
  EXPECT_EQ(r.information, 32u);
  // 16 pixels of 21 writes each, and two final pulses of 3 writes: 342. A count overwritten by
  // pixel data would change the total.
  EXPECT_EQ(m_fake.Writes().size(), 16u * (18 + 3) + 2 * 3);
  EXPECT_EQ(Word(r, 15), 0x8888);
  // Line count 9: two groups of four clock patterns and two pulse patterns.
  m_fake.Clear();
  // The line count is divided by four and the remainder dropped: 9 / 4 is 2 groups, and the ninth
  // line causes no writes. The second field is the number of pulses after each group.
  r = Send(pio::IOCTL_PORT_CLOCK_PATTERN, Fields({0x278, 2, 9}, 12), 12, 0);
  EXPECT_EQ(r.status, pio::STATUS_SUCCESS);
  EXPECT_EQ(r.information, 0u);
  EXPECT_EQ(Tokens(m_fake.Events()), Expect().Times(kClock, 4).Times(kPulse, 2).Times(kClock, 4).Times(kPulse, 2).text);
}

TEST_F(PortRequests, AFailingAccessEndsTheSequenceWithItsStatus) {
  // The third write fails: nothing after it is done, and nothing is returned.
  m_fake.FailOnce(2, zp::ParallelResult::kIoError);
  const Reply r = Send(pio::IOCTL_PORT_READ_SERIAL16, Fields({0x378, 0x379}, 8), 8, 2);
  EXPECT_EQ(r.status, pio::STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(r.information, 0u);
  EXPECT_EQ(Tokens(m_fake.Events()), "D44 D45");
  // The port must be released after a failure too; otherwise it would stay claimed once the
  // request had ended.
  ExpectOneClaim(0x378);
}

namespace {
// /dev/parport0 at 0x378: records claims, data and control writes and answers status reads.
class PortHandler final : public zp::DeviceFiles {
 public:
  int Open(const std::string& path, int) override {
    log.push_back("open " + path);
    return path == "/dev/parport0" ? 3 : -ENOENT;
  }
  int Ioctl(int, unsigned long request, void* argument) override {
    auto* byte = static_cast<unsigned char*>(argument);
    char text[32] = "";
    if (request == PPCLAIM) std::snprintf(text, sizeof text, "claim");
    if (request == PPRELEASE) std::snprintf(text, sizeof text, "release");
    if (request == PPWDATA) std::snprintf(text, sizeof text, "data %02X", *byte);
    if (request == PPWCONTROL) std::snprintf(text, sizeof text, "control %02X", *byte);
    // A data register read always gives 0x34, while status reads are taken in turn from the list
    // the test sets, and give 0x00 once it is used up.
    if (request == PPRDATA) {
      *byte = 0x34;
      std::snprintf(text, sizeof text, "rdata");
    }
    if (request == PPRSTATUS) {
      *byte = status.empty() ? 0x00 : status.front();
      if (!status.empty()) status.erase(status.begin());
      std::snprintf(text, sizeof text, "rstatus %02X", *byte);
    }
    // A request that is not recognised is logged as an empty string, so an unexpected one still
    // shows up in comparisons of the log and of its size.
    log.push_back(text);
    return 0;
  }
  void Close(int) override { log.push_back("close"); }
  std::vector<std::string> log;
  std::vector<std::uint8_t> status;
};
}  // namespace

TEST_F(PortRequests, PpdevTakesThePortOnceForAWholeSequence) {
  namespace fs = std::filesystem;
  // A directory of its own, apart from the one used by the other ppdev test.
  const fs::path proc = fs::path(ZYLAR_TEST_TMP) / "proc2";
  fs::create_directories(proc / "sys/dev/parport/parport0");
  std::ofstream(proc / "sys/dev/parport/parport0/base-addr") << "888\t0\n";
  PortHandler files;
  zp::PpdevParallelPort ppdev(files, proc.string());
  zp::SetParallelPort(&ppdev);
  files.status = {0x12};
  Reply r = Send(pio::IOCTL_PORT_READ_WORDS, Fields({0x378, 0x01, 0x02, 1, 0}, 20), 20, 2);
  EXPECT_EQ(r.status, pio::STATUS_SUCCESS);
  EXPECT_EQ(Word(r), 0x1234);  // data register low, status register high
  // The backend has no word access here: one word becomes a data read followed by a status read,
  // both inside the same claim.
  EXPECT_EQ(files.log, (std::vector<std::string>{"open /dev/parport0", "claim", "data 01", "rdata", "rstatus 12",
                                                 "data 02", "release", "close"}));
  files.log.clear();
  files.status = {0x08, 0x10, 0x18, 0x78};
  r = Send(pio::IOCTL_PORT_READ_NIBBLE_ADC, Fields({0x378, 0x379, 0, 0}, 16), 16, 2);
  EXPECT_EQ(Word(r), 0x21F3);
  // Open and claim, 17 data writes, 4 status reads, then release and close. Stalls do not reach
  // the device file, so they are not counted.
  ASSERT_EQ(files.log.size(), 2u + 17u + 4u + 2u);
  EXPECT_EQ(files.log[1], "claim");
  EXPECT_EQ(std::count(files.log.begin(), files.log.end(), "claim"), 1);
  files.log.clear();
  r = Send(pio::IOCTL_PORT_READ_PIXELS, Fields({0x378, 0, 0}, 12), 12, 0);
  EXPECT_EQ(r.status, pio::STATUS_SUCCESS);
  files.log.clear();
  // Out of ppdev's reach, refused before the device is opened.
  struct Case {
    std::uint32_t code;
    std::initializer_list<std::uint32_t> fields;
    std::uint32_t in, out;
  } unreachable[] = {
      {pio::IOCTL_PORT_READ_UCHAR, {0x37B}, 4, 1},       {pio::IOCTL_PORT_WRITE_UCHAR, {0x37B, 1}, 8, 0},
      {pio::IOCTL_PORT_WRITE_UCHAR, {0x379, 1}, 8, 0},   {pio::IOCTL_PORT_READ_USHORT, {0x37A}, 4, 2},
      {pio::IOCTL_PORT_WRITE_USHORT, {0x378, 1}, 8, 0},  {pio::IOCTL_PORT_READ_SERIAL16, {0x378, 0x37B}, 8, 2},
  };
  for (const Case& c : unreachable) {
    // These ports pass the device's own check, but ppdev cannot serve them: offset 3 is out of
    // reach, the status register cannot be written, and a word at 0x37A or a word write at 0x378
    // would touch such a register. For the serial read, the bad second port must be found before
    // the first data write.
    r = Send(c.code, Fields(c.fields, 8), c.in, c.out);
    EXPECT_EQ(r.status, pio::STATUS_NOT_IMPLEMENTED) << std::hex << c.code;
  }
  EXPECT_TRUE(files.log.empty());
  // The backend is a local object, so the fixture's recorder is put back before it goes out of
  // scope; TearDown still closes the handle after that.
  zp::SetParallelPort(&m_fake);
}
