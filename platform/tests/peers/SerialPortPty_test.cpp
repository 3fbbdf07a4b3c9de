// The serial ports against a pseudo-terminal peer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "SerialPeer.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"
#include "platform/TestRegistry.h"

namespace zp = zylar::platform;
namespace tp = zylar::testpeer;

namespace {

// Collects bytes from the master side until count have arrived or three seconds have passed,
// sleeping half a millisecond whenever a read brings nothing. The result can be shorter than count
// on a time-out, or longer, as each read takes up to 64 bytes; comparing it with the expected
// bytes catches both. The deadline only works on a non-blocking descriptor, because a blocking
// read would never return to the loop test.
std::vector<std::uint8_t> ReadMaster(int master, std::size_t count) {
  std::vector<std::uint8_t> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::uint8_t b[64];
    const ssize_t n = ::read(master, b, sizeof b);
    if (n > 0) {
      got.insert(got.end(), b, b + n);
    } else {
      ::usleep(500);
    }
  }
  return got;
}

}  // namespace

TEST(SerialPort, OpensAPseudoTerminalRawAndWritesEveryByteAsItIs) {
  tp::PtyPair pty;
  ASSERT_TRUE(pty.Ok()) << pty.Error();
  zp::TermiosSerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath(), {9600, false, true})) << port.LastError();
  EXPECT_TRUE(port.IsOpen());
  EXPECT_FALSE(port.HasModemLines());  // DTR asked for, but a pseudo-terminal has none

  // The settings as the device holds them now.
  const int probe = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // A second descriptor on the same device reads the settings back independently of the port
  // object. It stays open across the change of port, so the later tcgetattr sees what the second
  // Open set.
  ASSERT_GE(probe, 0);
  termios tio {};
  ASSERT_EQ(::tcgetattr(probe, &tio), 0);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
  // With these flags off the terminal neither waits for whole lines, nor echoes, nor turns control
  // bytes into signals.
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  // Output processing would otherwise be free to turn NL into CR NL, adding a byte to the data.
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));

  // Bytes a cooked line would change: CR, NL, NUL, XON/XOFF, 0xFF.
  const std::vector<std::uint8_t> bytes = {0x0D, 0x0A, 0x00, 0x11, 0x13, 0xFF, ':', 'M', 'w', '#'};
  ASSERT_TRUE(port.Write(bytes.data(), bytes.size())) << port.LastError();
  EXPECT_EQ(ReadMaster(pty.Master(), bytes.size()), bytes);

  // Another speed, with even parity (which a pseudo-terminal does not keep:
  // it has no line to frame characters on).
  zp::TermiosSerialPort second;
  // The first port must let go before the second opens the same device, since a port is held
  // exclusively.
  port.Close();
  ASSERT_TRUE(second.Open(pty.SlavePath(), {300, true, false})) << second.LastError();
  ASSERT_EQ(::tcgetattr(probe, &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B300));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  ::close(probe);
}

TEST(SerialPort, RefusesWhatIsNoTerminalAndStaysClosed) {
  // The COM9 mapping below is made under this test registry, so it has to be in place first.
  zp::ScopedTestRegistry registry;
  const std::string plain = std::string(ZYLAR_TEST_TMP) + "/a plain file";
  std::ofstream(plain) << "x";
  tp::MapSerialPort("COM9", "/dev/null");
  tp::PtyPair pty;
  ASSERT_TRUE(pty.Ok()) << pty.Error();
  // Each case pairs a name and speed with a fragment of the expected error. COM9 is mapped to
  // /dev/null and must fail for the same reason as the direct path, while the last case uses a
  // good terminal so that only the speed can be at fault.
  struct Case {
    std::string name;
    int baud;
    const char* why;
  } cases[] = {
      {"/dev/null", 9600, "not a terminal device"},
      {"COM9", 9600, "not a terminal device"},
      {plain, 9600, "not a terminal device"},
      {std::string(ZYLAR_TEST_TMP) + "/missing", 9600, "cannot be opened"},
      {"COM0", 9600, "not a serial port name"},
      {pty.SlavePath(), 12345, "not a serial port speed"},
  };
  for (const Case& c : cases) {
    zp::TermiosSerialPort port;
    EXPECT_FALSE(port.Open(c.name, {c.baud, false, false})) << c.name;
    EXPECT_NE(port.LastError().find(c.why), std::string::npos) << c.name << ": " << port.LastError();
    EXPECT_FALSE(port.IsOpen());
    // A write after a failed open must fail too, rather than reach a descriptor left over from the
    // attempt.
    const std::uint8_t b = 1;
    EXPECT_FALSE(port.Write(&b, 1));
  }
  // A failed open of an open port closes it.
  zp::TermiosSerialPort port;
  // Empty braces take the default settings.
  ASSERT_TRUE(port.Open(pty.SlavePath(), {}));
  EXPECT_FALSE(port.Open("/dev/null", {}));
  EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPort, IsHeldExclusivelyAgainstThisAndOtherProcesses) {
  tp::PtyPair pty;
  ASSERT_TRUE(pty.Ok()) << pty.Error();
  {
    zp::TermiosSerialPort first;
    zp::TermiosSerialPort second;
    ASSERT_TRUE(first.Open(pty.SlavePath(), {}));
    EXPECT_FALSE(second.Open(pty.SlavePath(), {}));
    EXPECT_NE(second.LastError().find("in use by another program"), std::string::npos) << second.LastError();
    // Closing the first port releases the hold at once, so the second object can open the device
    // although its earlier attempt failed.
    first.Close();
    EXPECT_TRUE(second.Open(pty.SlavePath(), {})) << second.LastError();
  }
  // Another process holds the port.
  zp::TermiosSerialPort port;
  {
    // The lock lasts for this block only; the same port object opens the device after it ends.
    tp::ForeignLock other(pty.SlavePath());
    ASSERT_TRUE(other.Ok());
    EXPECT_FALSE(port.Open(pty.SlavePath(), {}));
    EXPECT_NE(port.LastError().find("in use by another program"), std::string::npos) << port.LastError();
    const std::uint8_t b = 0x55;
    EXPECT_FALSE(port.Write(&b, 1));
    std::uint8_t got[8];
    // Either 0 or -1 is accepted here: both mean that no byte arrived.
    EXPECT_LT(::read(pty.Master(), got, sizeof got), 1);  // nothing reached the line
  }
  EXPECT_TRUE(port.Open(pty.SlavePath(), {})) << port.LastError();
}

TEST(SerialPort, AWriteToAPeerThatStopsReadingEndsAtItsTimeOut) {
  tp::PtyPair pty;
  ASSERT_TRUE(pty.Ok()) << pty.Error();
  zp::TermiosSerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath(), {}));
  port.SetWriteTimeoutMs(50);
  // Fill the line: the far end reads nothing.
  std::vector<std::uint8_t> block(4096, 0x41);
  // The limit of 1024 blocks, 4 MiB in all, ends the loop should writes keep succeeding; reaching
  // it fails the test.
  int blocks = 0;
  const auto start = std::chrono::steady_clock::now();
  while (port.Write(block.data(), block.size()) && blocks < 1024) ++blocks;
  EXPECT_LT(blocks, 1024);
  EXPECT_NE(port.LastError().find("before its time-out"), std::string::npos) << port.LastError();
  const std::uint8_t b = 0;
  // Once the line is full even a single byte has to time out.
  EXPECT_FALSE(port.Write(&b, 1));
  // The bound is generous next to the 50 ms time-out, so a slow machine passes but a write that
  // hangs for long does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(SerialPort, ModemLinesOfADeviceWithoutThemFail) {
  tp::PtyPair pty;
  ASSERT_TRUE(pty.Ok()) << pty.Error();
  zp::TermiosSerialPort port;
  // The first call is refused because the port is closed, the second because the device lacks the
  // lines.
  EXPECT_FALSE(port.SetModemLine(zp::ModemLine::kRts, true));  // not open
  ASSERT_TRUE(port.Open(pty.SlavePath(), {}));
  EXPECT_FALSE(port.SetModemLine(zp::ModemLine::kRts, true));
  EXPECT_NE(port.LastError().find("no modem lines"), std::string::npos) << port.LastError();
}
