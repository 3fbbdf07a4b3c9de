/*
 * Checks the dialog helpers in two areas: settings kept per dialog in the application profile, and
 * numeric edits with range checks and spin buddies. The settings cases write through CDlgUtilities
 * and read the raw profile text back, so stored key, stored form and bounded reading are each
 * pinned. The spin cases build a dialog with edit and up-down pairs, register them, then feed
 * deltas to SpinBuddyStep and compare the edit's text. The current profile and the numeric locale
 * are process-wide, so cases that change them put them back. A Recorder collects the message boxes
 * and beeps a case causes.
 */
#include "framework/DlgUtilities.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "framework/Dialog.h"
#include "platform/Profile.h"
#include "platform/TestRegistry.h"

namespace {

using namespace zylar::fw;
using zylar::fw::test::Recorder;

// The registry is declared before the profile, so the profile is destroyed first. The destructor
// body runs before either member goes, which clears the global profile pointer while its target
// still exists.
struct ProfileFixture : ::testing::Test {
  zylar::platform::ScopedTestRegistry registry;
  zylar::platform::AppProfile profile{"Halvane", "Zylar QX Parvo 2"};
  ProfileFixture() { SetAppProfile(&profile); }
  ~ProfileFixture() override { SetAppProfile(nullptr); }
};

using DlgUtilitiesSettings = ProfileFixture;

// A key is D, the dialog number padded to three digits, an underscore and the name, so dialog 7
// gives D007_W. Numbers are stored as text, floats with six decimals.
TEST_F(DlgUtilitiesSettings, NamesAndStoredForms) {
  CDlgUtilities d142(142), d7(7);
  EXPECT_EQ(d142.SettingName("TopFormat"), "D142_TopFormat");
  EXPECT_EQ(d7.SettingName("W"), "D007_W");
  d142.WriteSettingInt("TopFormat", 3);
  EXPECT_EQ(profile.GetProfileString("CurrentVersion", "D142_TopFormat", ""), "3");
  d142.WriteSettingFloat("Scale", 1.5f);
  EXPECT_EQ(profile.GetProfileString("CurrentVersion", "D142_Scale", ""), "1.500000");
  // The zero in the middle shows that the stored length decides the size, not a terminating zero.
  const std::uint8_t bytes[3] = {1, 0, 2};
  EXPECT_TRUE(d7.WriteSettingBinary("Blob", bytes, 3));
  auto back = d7.ReadSettingBinary("Blob");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (std::vector<std::uint8_t>{1, 0, 2}));
  EXPECT_FALSE(d7.ReadSettingBinary("Missing").has_value());
}

// The default serves only a missing or empty value here. A value that is present goes through the
// bounds, even when it is no number.
TEST_F(DlgUtilitiesSettings, ReadWithBoundsAndDefaults) {
  CDlgUtilities d(50);
  d.WriteSetting("Text", "no number");
  // Text without digits counts as 0, which the lower bound raises to 5; the default of 100 is not
  // used.
  EXPECT_EQ(d.ReadSettingInt("Text", 5, 205, 100), 5);
  EXPECT_EQ(d.ReadSettingInt("Missing", 5, 205, 999), 999);  // the default is not clamped
  d.WriteSetting("Empty", "");
  EXPECT_EQ(d.ReadSettingInt("Empty", 5, 205, 7), 7);
  d.WriteSettingInt("Wide", 50);
  EXPECT_EQ(d.ReadSettingInt("Wide", 100, 10, 0), 100);  // lower wins over upper
  d.WriteSettingFloat("Zoom", 0.5f);
  EXPECT_EQ(d.ReadSettingFloat("Zoom", 6.25f, 1600.f, 100.f), 6.25f);
  d.WriteSettingFloat("Zoom", 2000.f);
  EXPECT_EQ(d.ReadSettingFloat("Zoom", 6.25f, 1600.f, 100.f), 1600.f);
  d.WriteSetting("Huge", "1e300");
  // 1e300 does not fit in a float, and the result is the largest finite float, not infinity.
  EXPECT_EQ(d.ReadSettingFloat("Huge", -FLT_MAX, FLT_MAX, 0.f), FLT_MAX);
  EXPECT_EQ(d.ReadSetting("Gone", "dflt"), "dflt");
}

// The per-dialog settings once had a second reading of their own that turned
// a stored "nan" into the lower bound, wrote and read numbers in the process
// locale, and dropped every write while no profile was set. These three cases
// tell the one reading (the profile values') from it.
TEST_F(DlgUtilitiesSettings, AStoredNanReadsAsZeroBeforeTheBounds) {
  CDlgUtilities d(142);
  d.WriteSetting("Gain", "nan");
  EXPECT_EQ(d.ReadSettingFloat("Gain", -10.f, 10.f, 5.f), 0.f);
  EXPECT_EQ(d.ReadSettingFloat("Gain", 6.25f, 1600.f, 100.f), 6.25f);  // 0, then raised to the lower bound
  // The direct read with the full key must agree, which ties the dialog's reading to the
  // profile's.
  EXPECT_EQ(d.ReadSettingFloat("Gain", -10.f, 10.f, 5.f), ReadProfileValueFloat("D142_Gain", -10.f, 10.f, 5.f));
}

// A process locale whose decimal point is a comma, built into a scratch folder
// when the machine has none installed; empty when neither is possible.
std::string CommaLocale(const std::filesystem::path& scratch) {
  // A successful setlocale already switches the process, so the locale goes back to "C" at once.
  // The function only reports a usable name, and the caller does the switching.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name)) {
      std::setlocale(LC_NUMERIC, "C");
      return name;
    }
  }
  std::filesystem::create_directories(scratch);
  const std::string target = (scratch / "de_DE.UTF-8").string();
  const pid_t pid = ::fork();
  // The child silences its output and becomes localedef. If the exec fails it leaves by _exit, so
  // the exit handlers and buffered output inherited from the test process do not run a second
  // time. 127 is the usual shell status for a command not found.
  if (pid == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
    }
    ::execlp("localedef", "localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // A failed fork, a child killed by a signal and a nonzero exit are treated alike: no locale, and
  // LOCPATH is left untouched.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  ::setenv("LOCPATH", scratch.c_str(), 1);
  // glibc searches LOCPATH for locale folders, which is why the target folder bears the locale's
  // own name.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return {};
  std::setlocale(LC_NUMERIC, "C");
  return "de_DE.UTF-8";
}

TEST_F(DlgUtilitiesSettings, NumbersIgnoreTheProcessLocale) {
  // The process id keeps test runs that share the temporary folder apart.
  const auto scratch = std::filesystem::path(ZYLAR_TEST_TMP) / ("locale-" + std::to_string(::getpid()));
  const std::string comma = CommaLocale(scratch);
  if (comma.empty()) {
    std::filesystem::remove_all(scratch);
    GTEST_SKIP() << "no locale with a decimal comma is installed and localedef cannot build one here";
  }
  ASSERT_NE(std::setlocale(LC_NUMERIC, comma.c_str()), nullptr);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");  // the process really formats with a comma now
  CDlgUtilities d(142);
  d.WriteSettingFloat("Zoom", 1.5f);
  d.WriteSetting("Typed", "2.5");
  // Stored text and both readings are taken while the comma is in force. The comparisons come
  // after the locale is back to "C" and the folder is gone.
  const std::string stored = profile.GetProfileString("CurrentVersion", "D142_Zoom", "");
  const float zoom = d.ReadSettingFloat("Zoom", 0.f, 10.f, 0.f);
  const float typed = d.ReadSettingFloat("Typed", 0.f, 10.f, 0.f);
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
  std::filesystem::remove_all(scratch);
  EXPECT_EQ(stored, "1.500000");
  EXPECT_EQ(zoom, 1.5f);
  EXPECT_EQ(typed, 2.5f);
}

// With no profile set, access falls back to the main program's profile. The value 2 goes there, 4
// goes to the other profile while that one is set, and after the pointer is cleared the fallback
// still yields 2.
TEST(DlgUtilitiesSettingsWithoutProfile, WritesGoToTheMainProgramsProfile) {
  zylar::platform::ScopedTestRegistry registry;
  SetAppProfile(nullptr);
  CDlgUtilities d(142);
  d.WriteSettingInt("TopFormat", 2);
  EXPECT_EQ(d.ReadSettingInt("TopFormat", 0, 5, 0), 2);
  zylar::platform::AppProfile main("Halvane", "Zylar QX Parvo 2");
  // A second profile object with the main program's names sees the value, since both work on the
  // same test registry. The marker default would show a lost write.
  EXPECT_EQ(main.GetProfileString("CurrentVersion", "D142_TopFormat", "<dropped>"), "2");
  zylar::platform::AppProfile other("Elsewhere", "Test");
  SetAppProfile(&other);
  EXPECT_EQ(&GetAppProfile(), &other);
  d.WriteSettingInt("TopFormat", 4);
  SetAppProfile(nullptr);
  EXPECT_EQ(other.GetProfileString("CurrentVersion", "D142_TopFormat", ""), "4");
  EXPECT_EQ(d.ReadSettingInt("TopFormat", 0, 5, 0), 2);
}

// A failed check shows a warning box and selects the edit's text; a passed check leaves no box
// behind.
TEST(DlgUtilitiesChecks, RangeWarningsFocusTheEdit) {
  zylar::fw::test::App();
  Recorder rec;
  CDialog dlg(1);
  QLineEdit* edit = dlg.AddEdit(5);
  edit->setText("500");
  CDlgUtilities u(1);
  // A lower bound above the upper one switches the check off, so even 500 passes.
  EXPECT_TRUE(u.CheckIntRange(500, edit, 10, 1));  // no range
  EXPECT_TRUE(u.CheckIntRange(5, edit, 1, 10));
  EXPECT_FALSE(u.CheckIntRange(500, edit, 1, 10));
  EXPECT_FALSE(u.CheckFloatRange(500.f, edit, 0.5f, 2.f));
  // Only the two failing checks may have added a box. The assertion is fatal because the lines
  // below index the list.
  ASSERT_EQ(rec.boxes.size(), 2u);
  EXPECT_EQ(rec.boxes[0].text, "Please enter a value between 1 and 10");
  EXPECT_EQ(rec.boxes[1].text, "Please enter a value between 0.5 and 2");
  EXPECT_EQ(rec.boxes[0].style, MB_ICONWARNING);
  EXPECT_EQ(rec.boxes[0].caption, "");
  EXPECT_EQ(edit->selectedText(), "500");
  u.ClampIntEdit(500, edit, 1, 10);
  EXPECT_EQ(edit->text(), "10");
  // The edit holds "10" at this point, so the result "1" comes from the number passed in and not
  // from the text.
  u.ClampIntEdit(-3, edit, 1, 10);
  EXPECT_EQ(edit->text(), "1");
  edit->setText("7");
  u.ClampIntEdit(7, edit, 1, 10);
  EXPECT_EQ(edit->text(), "7");
}

// The edit's text before the step, the delta of the notification, and the text expected
// afterwards.
struct SpinCase {
  const char* text;
  int delta;
  const char* result;
};

// A step of 0 selects steps by magnitude: the power of ten at or below the value, so 50 goes up by
// 10 to 60. Towards zero from an exact power the next smaller one is used, so 1.00 drops by 0.1 to
// 0.90. From zero the step is 0.01. The delta multiplies the step: 1.00 by 3 gives 4.00.
TEST(DlgUtilitiesSpin, MagnitudeStepsFollowTheValue) {
  zylar::fw::test::App();
  Recorder rec;
  CDialog dlg(1);
  QLineEdit* edit = dlg.AddEdit(5);
  CUpDown* spin = dlg.AddUpDown(6, 5);
  CDlgUtilities u(1);
  u.AddFloatSpinBuddy(spin, -100.f, 1000.f, 0.f, 1.f);
  EXPECT_EQ(edit->text(), "1.00");
  std::int32_t lo, hi;
  spin->GetRange32(&lo, &hi);
  // The up-down gets a wide range of its own, unrelated to the float bounds of -100 and 1000.
  // Those are applied when a step is made.
  EXPECT_EQ(lo, -32767);
  EXPECT_EQ(hi, 32767);
  const SpinCase cases[] = {
      {"1.00", 1, "2.00"},   {"1.00", -1, "0.90"},  {"0.10", 1, "0.20"},  {"0.10", -1, "0.09"},
      {"0.00", 1, "0.01"},   {"0.00", -1, "-0.01"}, {"-1.00", -1, "-2.00"}, {"-1.00", 1, "-0.90"},
      {"50", 1, "60.00"},    {"500", -1, "400.00"}, {"995", 1, "1000.00"}, {"1.00", 3, "4.00"},
  };
  for (const SpinCase& c : cases) {
    edit->setText(c.text);
    NmUpDown nm;
    nm.iDelta = c.delta;
    // In Win32, a nonzero answer to the delta notification stops the control from moving itself.
    // The edit's text carries the value, and the position is still 0 after the loop.
    EXPECT_EQ(u.SpinBuddyStep(spin, nm), 1);
    EXPECT_EQ(edit->text().toStdString(), c.result) << c.text << " by " << c.delta;
  }
  EXPECT_EQ(rec.beeps, (std::vector<int>{MB_ICONWARNING}));  // 995 + 100 hit the upper bound
  EXPECT_EQ(spin->GetPos32(), 0);
}

TEST(DlgUtilitiesSpin, FixedNanAndIntegerEntries) {
  zylar::fw::test::App();
  Recorder rec;
  CDialog dlg(1);
  QLineEdit* fixedEdit = dlg.AddEdit(5);
  CUpDown* fixedSpin = dlg.AddUpDown(6, 5);
  QLineEdit* nanEdit = dlg.AddEdit(7);
  CUpDown* nanSpin = dlg.AddUpDown(8, 7);
  QLineEdit* intEdit = dlg.AddEdit(9);
  CUpDown* intSpin = dlg.AddUpDown(10, 9);
  CDlgUtilities u(1);
  // A positive step is fixed whatever the magnitude: 1.00 plus 0.25 is 1.25.
  u.AddFloatSpinBuddy(fixedSpin, 0.f, 10.f, 0.25f, 1.f);
  // A NaN step derives the step from the decimals typed in the edit: "3.25" has two, so it moves
  // by 0.01, while "3" has none and moves by 1.
  u.AddFloatSpinBuddy(nanSpin, 0.f, 10.f, std::nanf(""), 5.f);
  EXPECT_EQ(nanEdit->text(), "");  // the caller writes a NaN-step buddy itself
  u.AddIntSpinBuddy(intSpin, 0, 20, 19, true);
  EXPECT_EQ(intSpin->GetPos32(), 19);
  EXPECT_EQ(u.SpinBuddyCount(), 3);
  NmUpDown up;
  up.iDelta = 1;
  u.SpinBuddyStep(fixedSpin, up);
  EXPECT_EQ(fixedEdit->text(), "1.25");
  nanEdit->setText("3.25");
  u.SpinBuddyStep(nanSpin, up);
  EXPECT_EQ(nanEdit->text(), "3.26");
  nanEdit->setText("3");
  u.SpinBuddyStep(nanSpin, up);
  EXPECT_EQ(nanEdit->text(), "4");
  // With no decimals 2.5 is an exact tie, and it rounds to the even neighbour 2.
  u.SetFloatBuddyText(nanSpin, 2.5f);
  EXPECT_EQ(nanEdit->text(), "2");  // shown with the decimals already typed: none
  intEdit->setText("20");
  u.SpinBuddyStep(intSpin, up);
  EXPECT_EQ(intEdit->text(), "20");
  EXPECT_EQ(rec.beeps, (std::vector<int>{MB_ICONWARNING}));
  // Registering the same buddy again reuses its entry.
  u.AddIntSpinBuddy(intSpin, 0, 30, 0, true);
  EXPECT_EQ(u.SpinBuddyCount(), 3);
  // The text is still "20", and the step starts from it, not from the 0 just registered. The
  // former upper bound of 20 would have refused this step, so 21 shows the new bound of 30 at
  // work.
  u.SpinBuddyStep(intSpin, up);
  EXPECT_EQ(intEdit->text(), "21");
}

TEST(DlgUtilitiesSpin, IntegerEntriesStepByTheDeltaWithinTheBounds) {
  zylar::fw::test::App();
  Recorder rec;
  CDialog dlg(1);
  QLineEdit* edit = dlg.AddEdit(5);
  CUpDown* spin = dlg.AddUpDown(6, 5);
  CDlgUtilities u(1);
  u.AddIntSpinBuddy(spin, -10, 100, 0, true);
  struct IntCase {
    const char* text;
    int delta;
    const char* result;
    bool beep;
  };
  // Leading digits count and the rest is ignored, so "12abc" steps from 12 to 13; text without a
  // number steps from 0. A result beyond a bound is cut to it with a beep: 99 plus 5 becomes 100.
  const IntCase cases[] = {
      {"5", 1, "6", false},      {"5", -3, "2", false},     {"100", 1, "100", true},
      {"-10", -1, "-10", true},  {"12abc", 1, "13", false}, {"", 1, "1", false},
      {"x", -1, "-1", false},    {"99", 5, "100", true},
      // Beyond 32 bits the number is the nearest bound's side, never wrapped.
      {"99999999999999999999", 1, "100", true}, {"-99999999999999999999", -1, "-10", true},
  };
  for (const IntCase& c : cases) {
    edit->setText(c.text);
    // Cleared for each case, so the count below belongs to this one step.
    rec.beeps.clear();
    NmUpDown nm;
    nm.iDelta = c.delta;
    EXPECT_EQ(u.SpinBuddyStep(spin, nm), 1);
    EXPECT_EQ(edit->text().toStdString(), c.result) << c.text << " by " << c.delta;
    EXPECT_EQ(rec.beeps.size(), c.beep ? 1u : 0u) << c.text << " by " << c.delta;
  }
}

// The table of buddies holds 30 entries, and one more is turned away without disturbing the count.
TEST(DlgUtilitiesSpin, ThirtyBuddiesAtMost) {
  zylar::fw::test::App();
  CDialog dlg(1);
  CDlgUtilities u(1);
  // Edits take the ids 100 to 130 and spins 200 to 230, so the spin left without an entry is 230.
  for (int i = 0; i < 31; ++i) {
    dlg.AddEdit(100 + i);
    u.AddIntSpinBuddy(dlg.AddUpDown(200 + i, 100 + i), 0, 10, 0, true);
  }
  EXPECT_EQ(u.SpinBuddyCount(), 30);
  EXPECT_EQ(u.FindEntry(dlg.Item<CUpDown>(230)), nullptr);
  CUpDown loose;  // a spin without buddy registers nothing
  u.AddIntSpinBuddy(&loose, 0, 1, 0, true);
  EXPECT_EQ(u.SpinBuddyCount(), 30);
  EXPECT_EQ(CDlgUtilities::FormatFloat(2.345f, 1), "2.3");
}

}  // namespace
