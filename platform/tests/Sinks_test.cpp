/*
 * Exercises the message, beep, clock and trace outputs through their free functions, with
 * recording or hand-driven fakes in place of the real ones. A scoped object installs a fake for
 * one block; ShowMessageBox, MessageBeep, WaitMs and TickCount then reach it, and what it recorded
 * is compared with the calls made. The fakes are declared outside that block, so they outlive
 * their installation and can still be inspected once it has ended.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/Trace.h"

namespace zp = zylar::platform;

namespace {

TEST(MessageSink, DefaultButtonFollowsStyle) {
  struct Case {
    unsigned style;
    int button;
  };
  const Case cases[] = {
      {zp::MB_OK, zp::IDOK},
      {zp::MB_OKCANCEL | zp::MB_ICONWARNING, zp::IDOK},
      {zp::MB_OKCANCEL | zp::MB_DEFBUTTON2, zp::IDCANCEL},
      {zp::MB_YESNO, zp::IDYES},
      {zp::MB_YESNO | zp::MB_DEFBUTTON2, zp::IDNO},
      {zp::MB_YESNOCANCEL | zp::MB_DEFBUTTON3, zp::IDCANCEL},
      {zp::MB_RETRYCANCEL, zp::IDRETRY},
      {zp::MB_ABORTRETRYIGNORE | zp::MB_DEFBUTTON3, zp::IDIGNORE},
  };
  for (const Case& c : cases) EXPECT_EQ(zp::DefaultButton(c.style), c.button) << c.style;
  EXPECT_EQ(zp::IDOK, 1);
  EXPECT_EQ(zp::IDCANCEL, 2);
  EXPECT_EQ(zp::IDYES, 6);
  EXPECT_EQ(zp::IDNO, 7);
}

TEST(MessageSink, RecordingFakeAnswersFromItsScriptAndRecordsEverything) {
  zp::RecordingMessageSink messages;
  zp::RecordingBeepSink beeps;
  {
    zp::ScopedSinks sinks(messages, beeps);
    messages.Script({zp::IDNO, zp::IDCANCEL});
    EXPECT_EQ(zp::ShowMessageBox("Save?", "Zylar", zp::MB_YESNO | zp::MB_ICONQUESTION, 7), zp::IDNO);
    EXPECT_EQ(zp::ShowMessageBox("Go on?", "", zp::MB_OKCANCEL), zp::IDCANCEL);
    EXPECT_EQ(zp::ShowMessageBox("Done", "", zp::MB_OK), zp::IDOK);  // script used up: default button
    // A failing box returns 0, which is none of the button codes, yet it is still recorded; that
    // is why four boxes are counted below although one of them failed.
    messages.FailNext(1);
    EXPECT_EQ(zp::ShowMessageBox("Lost", "", zp::MB_OK), 0);
    EXPECT_TRUE(zp::MessageBeep(static_cast<int>(zp::MB_ICONWARNING)));
    EXPECT_TRUE(zp::MessageBeep(zp::kBeepRefused));
  }
  ASSERT_EQ(messages.Count(), 4u);
  const auto shown = messages.Shown();
  EXPECT_EQ(shown[0].text, "Save?");
  EXPECT_EQ(shown[0].caption, "Zylar");
  EXPECT_EQ(shown[0].style, zp::MB_YESNO | zp::MB_ICONQUESTION);
  EXPECT_EQ(shown[0].helpId, 7);
  EXPECT_EQ(messages.Last().text, "Lost");
  // The beeps come back as plain integers in call order: 0x30 is MB_ICONWARNING after the cast, -2
  // is kBeepRefused.
  EXPECT_EQ(beeps.Beeps(), (std::vector<int>{0x30, -2}));
  // Restored: the fake no longer receives anything.
  EXPECT_NE(&zp::CurrentMessageSink(), &messages);
  EXPECT_NE(&zp::CurrentBeepSink(), &beeps);
}

TEST(Clock, TestClockMovesOnlyByHand) {
  zp::TestClock clock(std::chrono::seconds(5));
  {
    zp::ScopedClock scoped(clock);
    EXPECT_EQ(zp::CurrentClock().NowMs(), 5000);
    clock.AdvanceMs(600000);
    EXPECT_EQ(zp::CurrentClock().NowMs(), 605000);
    clock.AdvanceMs(-10);  // time never runs backwards
    EXPECT_EQ(zp::TickCount(), 605000u);
  }
  EXPECT_NE(&zp::CurrentClock(), &clock);
  const auto a = zp::CurrentClock().Now();
  const auto b = zp::CurrentClock().Now();
  EXPECT_LE(a, b);
}

TEST(Clock, TestWaitsPassAtOnceMoveTheClockAndAreRecorded) {
  zp::TestClock clock(std::chrono::milliseconds(100));
  {
    zp::ScopedTestTime scoped(clock);
    zp::WaitMs(20);
    // 1500 microseconds are recorded as 1 whole millisecond. The clock goes from 100 by 20 and
    // then by 1.5, and NowMs gives 121.
    zp::CurrentWaiter().Wait(std::chrono::microseconds(1500));
    zp::WaitMs(-5);  // nothing to wait for: recorded as 0, the clock stays
    EXPECT_EQ(clock.NowMs(), 121);
    EXPECT_EQ(clock.WaitsMs(), (std::vector<std::int64_t>{20, 1, 0}));
    clock.ClearWaits();
    EXPECT_TRUE(clock.WaitsMs().empty());
  }
  EXPECT_NE(&zp::CurrentWaiter(), static_cast<zp::Waiter*>(&clock));
  // The steady clock's wait really sleeps.
  const auto before = zp::CurrentClock().Now();
  zp::WaitMs(2);
  EXPECT_GE(zp::CurrentClock().Now() - before, std::chrono::milliseconds(2));
}

TEST(Trace, EmitsNothingUnlessSwitchedOn) {
  std::vector<std::string> got;
  // The sink holds a reference to the local vector, so it has to be taken out again before the
  // test returns.
  zp::SetTraceSink([&](std::string_view t) { got.emplace_back(t); });
  zp::SetTraceEnabled(false);
  zp::Trace("Info: hidden");
  zp::TraceF("Warning: %d hidden", 1);
  EXPECT_TRUE(got.empty());
  zp::SetTraceEnabled(true);
  zp::Trace("Info: shown");
  zp::TraceF("Warning: code %d at %s", -997, "load");
  zp::SetTraceEnabled(false);
  zp::SetTraceSink({});
  EXPECT_EQ(got, (std::vector<std::string>{"Info: shown", "Warning: code -997 at load"}));
}

}  // namespace
