/*
 * Exercises the ppdev, raw and recording port backends without touching a real port. The ppdev
 * backend runs on fake device files and a made-up /proc tree, so a test can compare the whole
 * sequence of open, claim, register access, release and close with an expected log. The raw
 * backend is only ever asked for things it must refuse. The closing tests cover how the current
 * backend is picked from the registry store or an injected object, and how the recording backend
 * stamps its writes from a test clock.
 */
#include "platform/ParallelPort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/TestRegistry.h"

namespace zp = zylar::platform;
using zp::ParallelResult;

namespace {

// Device files that record what the ppdev backend does with them.
class FakeFiles final : public zp::DeviceFiles {
 public:
  // Logs before it looks at openError, so a failed open still shows up as an attempt. The mode is
  // masked with O_ACCMODE because read-only, write-only and read-write are values of a field, not
  // separate bits. Failure comes back as a negative errno, and 7 is the descriptor the other two
  // methods check for.
  int Open(const std::string& path, int flags) override {
    log.push_back("open " + path + ((flags & O_ACCMODE) == O_RDWR ? " rw" : " ?"));
    if (openError) return -openError;
    return 7;
  }
  // Turns a request into one log entry, with "bad fd " in front when the descriptor is not the 7
  // that Open gave out. For the two write requests the argument must point to a byte: 0x04 sent
  // with PPWCONTROL logs "control 04". Requests without a branch of their own log "other" and
  // return 0 with the argument left unfilled.
  int Ioctl(int fd, unsigned long request, void* argument) override {
    std::string what = fd == 7 ? "" : "bad fd ";
    if (request == PPCLAIM) {
      what += "claim";
      // Logged before the scripted failure is returned, so a claim that was refused can be told
      // from one never tried.
      log.push_back(what);
      return claimError ? -claimError : 0;
    }
    if (request == PPRELEASE) {
      what += "release";
    } else if (request == PPWDATA || request == PPWCONTROL) {
      char text[32];
      std::snprintf(text, sizeof text, "%s %02X", request == PPWDATA ? "data" : "control",
                    *static_cast<unsigned char*>(argument));
      what += text;
    } else {
      what += "other";
    }
    log.push_back(what);
    return 0;
  }
  void Close(int fd) override { log.push_back(fd == 7 ? "close" : "bad close"); }

  std::vector<std::string> log;
  // Both error fields hold a positive errno, negated on return; 0 means the call succeeds.
  int openError = 0;
  int claimError = 0;
};

// A /proc tree with two parallel ports.
std::string MakeProc(const std::string& root) {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(root) / "sys" / "dev" / "parport";
  // The first number is the base in decimal: 888 is 0x378 and 632 is 0x278. Two ports share 632 so
  // that a base lookup has to choose between them, and "default" gets a folder but no base-addr
  // file.
  const std::map<std::string, std::string> ports = {
      {"parport0", "888\t0\n"}, {"parport2", "632\t1656\n"}, {"parport1", "632\t0\n"}, {"default", ""}};
  for (const auto& [name, text] : ports) {
    fs::create_directories(base / name);
    // The temporary stream is flushed and closed at the end of the statement, so the text is on
    // disk before a backend reads it.
    if (!text.empty()) std::ofstream(base / name / "base-addr") << text;
  }
  return root;
}

using Log = std::vector<std::string>;

}  // namespace

TEST(ParallelPort, PpdevClaimsWritesAndReleasesTheDeviceMatchedByBase) {
  const std::string proc = MakeProc(std::string(ZYLAR_TEST_TMP) + "/proc");
  FakeFiles files;
  zp::PpdevParallelPort port(files, proc);
  EXPECT_EQ(port.DeviceFor(0x378), "/dev/parport0");
  EXPECT_EQ(port.DeviceFor(0x278), "/dev/parport1");  // the lowest of two at that base
  EXPECT_EQ(port.DeviceFor(0x3BC), "");

  // Around base 0x378 the table walks the offsets: 0x378 is data, 0x379 (base+1) and 0x37B
  // (base+3) cannot be written through ppdev, and 0x37C is already outside. 0x27A is 0x278+2, the
  // control register. 0x3BC is an accepted address with no device behind it, hence kNoDevice and
  // not kRefused. 0x10378 has 0x378 in its low 16 bits, so it would pass if the port were cut to
  // 16 bits.
  struct Case {
    std::uint32_t port;
    std::uint8_t value;
    ParallelResult result;
    Log log;
  } cases[] = {
      {0x378, 0xF0, ParallelResult::kOk, {"open /dev/parport0 rw", "claim", "data F0", "release", "close"}},
      {0x27A, 0x04, ParallelResult::kOk, {"open /dev/parport1 rw", "claim", "control 04", "release", "close"}},
      {0x379, 0x01, ParallelResult::kNotSupported, {}},
      {0x37B, 0x01, ParallelResult::kNotSupported, {}},
      {0x3BC, 0x01, ParallelResult::kNoDevice, {}},
      {0x37C, 0x01, ParallelResult::kRefused, {}},
      {0x80, 0x01, ParallelResult::kRefused, {}},
      {0x10378, 0x01, ParallelResult::kRefused, {}},
  };
  for (const Case& c : cases) {
    // The fake is shared by the cases; without the clear, an expected empty log could not show
    // that nothing was opened.
    files.log.clear();
    EXPECT_EQ(port.Write(c.port, c.value), c.result) << std::hex << c.port;
    EXPECT_EQ(files.log, c.log) << std::hex << c.port;
  }
}

TEST(ParallelPort, PpdevFailuresReleaseWhatTheyTook) {
  const std::string proc = MakeProc(std::string(ZYLAR_TEST_TMP) + "/proc");
  FakeFiles files;
  zp::PpdevParallelPort port(files, proc);
  // A failed open yields no descriptor, so neither a claim nor a close may follow.
  files.openError = EACCES;
  EXPECT_EQ(port.Write(0x378, 0), ParallelResult::kDenied);
  EXPECT_EQ(files.log, (Log{"open /dev/parport0 rw"}));
  files.log.clear();
  files.openError = 0;
  // Here the open succeeded and the claim did not: the descriptor has to be closed, but there is
  // nothing to release.
  files.claimError = EBUSY;
  EXPECT_EQ(port.Write(0x378, 0), ParallelResult::kBusy);
  EXPECT_EQ(files.log, (Log{"open /dev/parport0 rw", "claim", "close"}));
  // No /proc listing at all: no device.
  zp::PpdevParallelPort none(files, std::string(ZYLAR_TEST_TMP) + "/no proc");
  files.log.clear();
  // The fake is still set to answer a claim with EBUSY, so kNoDevice also shows that the lookup
  // ends before any device call.
  EXPECT_EQ(none.Write(0x378, 0), ParallelResult::kNoDevice);
  EXPECT_TRUE(files.log.empty());
}

TEST(ParallelPort, RawAccessRefusesEveryPortOutsideTheLptRanges) {
  // Only refusals: no test touches a real port.
  zp::RawParallelPort raw;
  // Several values sit right at a range's edge: 0x377 is one below 0x378, while 0x37C, 0x27C and
  // 0x3C0 are the first addresses after 0x37B, 0x27B and 0x3BF.
  for (std::uint32_t port : {0x0u, 0x80u, 0x377u, 0x37Cu, 0x27Cu, 0x3C0u, 0x3F8u, 0xFFFFu, 0x10378u}) {
    EXPECT_EQ(raw.Write(port, 0xFF), ParallelResult::kRefused) << std::hex << port;
  }
}

TEST(ParallelPort, EveryBackendRefusesAUseOutsideItsReachBeforeTouchingAnything) {
  using K = zp::PortAccessKind;
  const std::string proc = MakeProc(std::string(ZYLAR_TEST_TMP) + "/proc");
  FakeFiles files;
  zp::PpdevParallelPort ppdev(files, proc);
  zp::RawParallelPort raw;
  zp::RecordingParallelPort recording;
  // Expected answers for one declared use. kOk means the backend would accept it, and the loop
  // then skips the call, as an accepted raw claim would reach hardware.
  struct Case {
    zp::PortUse use;
    ParallelResult ppdev, raw;
  } cases[] = {
      {{0x37C, K::kReadByte}, ParallelResult::kRefused, ParallelResult::kRefused},
      {{0x3F8, K::kWriteWord}, ParallelResult::kRefused, ParallelResult::kRefused},
      {{0x37B, K::kReadWord}, ParallelResult::kNotSupported, ParallelResult::kNotSupported},  // reaches 0x37C
      {{0x37B, K::kReadByte}, ParallelResult::kNotSupported, ParallelResult::kOk},
      {{0x379, K::kWriteByte}, ParallelResult::kNotSupported, ParallelResult::kOk},
      {{0x378, K::kWriteWord}, ParallelResult::kNotSupported, ParallelResult::kOk},
      {{0x37A, K::kReadWord}, ParallelResult::kNotSupported, ParallelResult::kOk},
  };
  int bodies = 0;
  // Counts its runs; a refused claim must return before it calls the body, so the total has to
  // stay 0 over the whole table.
  const auto body = [&](zp::PortRegisters&) {
    ++bodies;
    return ParallelResult::kOk;
  };
  for (const Case& c : cases) {
    // The span borrows the case's own use and does not copy it, so it is valid just as long as c
    // is.
    const std::span<const zp::PortUse> uses(&c.use, 1);
    files.log.clear();
    if (c.ppdev != ParallelResult::kOk) {
      EXPECT_EQ(ppdev.Claim(uses, body), c.ppdev) << std::hex << c.use.port;
      EXPECT_TRUE(files.log.empty());
    }
    // Raw access only by its refusals: no test touches a real port.
    if (c.raw != ParallelResult::kOk) {
      EXPECT_EQ(raw.Claim(uses, body), c.raw) << std::hex << c.use.port;
      // The recording backend is held to the raw column, so code tested against it meets the same
      // refusals.
      EXPECT_EQ(recording.Claim(uses, body), c.raw);
    }
  }
  EXPECT_EQ(bodies, 0);
  EXPECT_TRUE(recording.Events().empty());
}

TEST(ParallelPort, PpdevReadsTheStatusAndDataRegistersInOneClaim) {
  const std::string proc = MakeProc(std::string(ZYLAR_TEST_TMP) + "/proc");
  FakeFiles files;
  zp::PpdevParallelPort ppdev(files, proc);
  using K = zp::PortAccessKind;
  // All three addresses belong to base 0x278, so a single open and claim of parport1 serves them.
  const zp::PortUse uses[] = {{0x279, K::kReadByte}, {0x27A, K::kWriteByte}, {0x278, K::kReadWord}};
  std::uint8_t status = 0;
  std::uint16_t word = 0;
  EXPECT_EQ(ppdev.Claim(uses, [&](zp::PortRegisters& r) {
    EXPECT_EQ(r.Read(0x279, status), ParallelResult::kOk);
    EXPECT_EQ(r.Write(0x27A, 0x04), ParallelResult::kOk);
    EXPECT_EQ(r.ReadWord(0x278, word), ParallelResult::kOk);
    // 0x278 was declared for a word read. A byte write there is another kind of access and is
    // refused, so a declaration covers address and kind together.
    EXPECT_EQ(r.Write(0x278, 0x01), ParallelResult::kRefused);  // not declared
    return ParallelResult::kOk;
  }), ParallelResult::kOk);
  // In call order, the first "other" is the status read and the two after "control 04" come from
  // the word read. The refused write adds no entry.
  EXPECT_EQ(files.log, (Log{"open /dev/parport1 rw", "claim", "other", "control 04", "other", "other", "release",
                            "close"}));
}

TEST(ParallelPort, RawAccessOnlyWhenTheStoreAllowsIt) {
  zp::ScopedTestRegistry registry;
  EXPECT_FALSE(zp::RawPortAccessAllowed());
  // The pointer form of dynamic_cast gives null for a different class, which makes it a test of
  // which backend was picked.
  EXPECT_NE(dynamic_cast<zp::PpdevParallelPort*>(&zp::CurrentParallelPort()), nullptr);
  zp::RegKey key = zp::kNoKey;
  ASSERT_EQ(zp::RegCreateKey(zp::HKEY_LOCAL_MACHINE, zp::kParallelPortsKey, &key), zp::ERROR_SUCCESS);
  ASSERT_EQ(zp::RegSetString(key, zp::kRawPortAccessValue, "1"), zp::ERROR_SUCCESS);
  EXPECT_FALSE(zp::RawPortAccessAllowed());  // a text is no opt-in
  ASSERT_EQ(zp::RegSetDword(key, zp::kRawPortAccessValue, 0), zp::ERROR_SUCCESS);
  EXPECT_FALSE(zp::RawPortAccessAllowed());
  ASSERT_EQ(zp::RegSetDword(key, zp::kRawPortAccessValue, 1), zp::ERROR_SUCCESS);
  EXPECT_TRUE(zp::RawPortAccessAllowed());
  EXPECT_NE(dynamic_cast<zp::RawParallelPort*>(&zp::CurrentParallelPort()), nullptr);
  // An injected access wins over the store.
  zp::RecordingParallelPort fake;
  zp::SetParallelPort(&fake);
  EXPECT_EQ(&zp::CurrentParallelPort(), &fake);
  // The injected pointer must be withdrawn before fake goes out of scope, or later callers would
  // get a dangling backend.
  zp::SetParallelPort(nullptr);
  zp::RegCloseKey(key);
}

TEST(ParallelPort, TheRecordingFakeStampsWritesAndFailsAsScripted) {
  // The clock starts at 40 ms and the wait adds 300, which gives the stamps 40 and 340 checked
  // below.
  zp::TestClock clock(std::chrono::milliseconds(40));
  zp::ScopedTestTime time(clock);
  zp::RecordingParallelPort fake;
  EXPECT_EQ(fake.Write(0x378, 0x69), ParallelResult::kOk);
  zp::WaitMs(300);
  EXPECT_EQ(fake.Write(0x37A, 0xE1), ParallelResult::kOk);
  EXPECT_EQ(fake.Write(0x37C, 0x00), ParallelResult::kRefused);
  // Neither the refused write to 0x37C nor the one failed by this script is recorded, so two of
  // the four writes remain.
  fake.FailWith(ParallelResult::kIoError);
  EXPECT_EQ(fake.Write(0x378, 0xF0), ParallelResult::kIoError);
  const auto writes = fake.Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].port, 0x378u);
  EXPECT_EQ(writes[0].value, 0x69);
  EXPECT_EQ(writes[0].timeMs, 40);
  EXPECT_EQ(writes[1].port, 0x37Au);
  EXPECT_EQ(writes[1].timeMs, 340);
  fake.Clear();
  EXPECT_TRUE(fake.Writes().empty());
}
