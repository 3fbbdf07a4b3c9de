/*
 * Tests the helpers that dialogs use for copy names, rectangles, numeric fields, spins, radios and
 * combos. The control tests follow one pattern: App() first, then a bare CDialog with a few
 * numbered controls, then a helper called with the dialog and an id, and last a look at the text,
 * selection or return value. Special values mean "leave this alone" in several helpers, and ids
 * without a control are passed on purpose to pin the result for that case. A Recorder collects
 * message boxes and beeps so they can be counted.
 */
#include "framework/DialogItems.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace zylar::fw;
using zylar::fw::test::Recorder;

TEST(ParseCopyPrefix, NumberedShortAndRefused) {
  int len = -1;
  EXPECT_EQ(ParseCopyPrefix("Copy 3 of M42", &len), 3);
  // The length covers the whole prefix including the last space: "Copy 3 of " has 10 characters.
  // Below, two leading blanks plus the 8 of "Copy of " give 10 again.
  EXPECT_EQ(len, 10);
  len = -1;
  EXPECT_EQ(ParseCopyPrefix("  Copy of M42", &len), 1);
  EXPECT_EQ(len, 10);
  len = -1;
  EXPECT_EQ(ParseCopyPrefix("Copy 3of M42", &len), 0);
  EXPECT_EQ(len, -1);  // not written on failure
  EXPECT_EQ(ParseCopyPrefix("copy of m31", &len), 0);  // case-sensitive
  EXPECT_EQ(ParseCopyPrefix("Copy 0 of X", &len), 1);  // below 1 counts as 1
  // The word alone is no prefix; without "of" the result is 0.
  EXPECT_EQ(ParseCopyPrefix("Copy ", &len), 0);
}

TEST(CompareImageNames, CopyPrefixesSortAfterTheOriginal) {
  // Copies sort by the name behind the prefix and then by number, so 2 comes before 10, which a
  // plain text comparison would reverse.
  std::vector<std::string> names = {"Copy 10 of M31", "copy of m31", "Copy 2 of M31", "M31", "Copy of M31", "m30"};
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return CompareImageNames(a, b) < 0; });
  // The lower-case "copy of" is no prefix, so that name sorts by its "c".
  EXPECT_EQ(names, (std::vector<std::string>{"copy of m31", "m30", "M31", "Copy of M31", "Copy 2 of M31",
                                             "Copy 10 of M31"}));
  // Case is ignored, so these two compare equal; a stable sort would keep such names in their
  // input order.
  EXPECT_EQ(CompareImageNames("M42", "m42"), 0);
}

TEST(CRectEx, MovesAndSizes) {
  // The arguments are x, y, width and height, so the right edge is 10 + 30 = 40 and the bottom 20
  // + 40 = 60. The moves below keep the 30 x 40 size, while SetSize keeps the top left corner.
  CRectEx r(10, 20, 30, 40);
  EXPECT_EQ(r, CRect(10, 20, 40, 60));
  r.MoveToXY(0, 5);
  EXPECT_EQ(r, CRect(0, 5, 30, 45));
  r.MoveToY(-5);
  EXPECT_EQ(r.TopLeft(), (CPoint{0, -5}));
  EXPECT_EQ(r.MoveToXYRet(1, 1).BottomRight(), (CPoint{31, 41}));
  r.SetSize(2, 3);
  EXPECT_EQ(r, CRect(1, 1, 3, 4));
  EXPECT_EQ(r.SetPosSizeRet(4, 4, 1, 1), CRect(4, 4, 5, 5));
}

TEST(DlgItemFloat, ReadWriteAndUnsetValues) {
  zylar::fw::test::App();
  CDialog d(1);
  d.AddEdit(7);
  EXPECT_EQ(GetDlgItemFloat(&d, 7, 2.5f), 2.5f);  // empty
  d.SetDlgItemText(7, "1e39");
  // 1e39 is beyond the float range and comes back as the largest float instead of the default. The
  // same number marks an unset value when writing.
  EXPECT_EQ(GetDlgItemFloat(&d, 7, 0.f), 3.4028235e38f);
  d.SetDlgItemText(7, "abc");
  EXPECT_EQ(GetDlgItemFloat(&d, 7, 9.f), 9.f);
  d.SetDlgItemText(7, "12.5mm");
  EXPECT_EQ(GetDlgItemFloat(&d, 7, 0.f), 12.5f);
  d.SetDlgItemText(7, "1234567890123456789012");  // only 19 characters are read
  // The text has 22 digits; cut to 19 it reads as about 1.23e18, where the full text would give
  // about 1.23e21.
  EXPECT_FLOAT_EQ(GetDlgItemFloat(&d, 7, 0.f), 1234567890123456789.f);
  EXPECT_EQ(GetDlgItemFloat(&d, 99, 4.f), 4.f);
  // Our float text format.
  struct Case { float v; int digits; const char* text; };
  // The digits are significant digits, not decimals: 123456 with 5 gives 1.2346e+05 and 3.14159
  // with 3 gives 3.14. Zero digits still print one.
  const Case cases[] = {{0.5f, 5, "0.5"}, {2.f, 5, "2"}, {123456.f, 5, "1.2346e+05"},
                        {0.00001f, 5, "1e-05"}, {3.14159f, 3, "3.14"}, {-1.f, 0, "-1"}};
  for (const Case& c : cases) {
    SetDlgItemFloat(&d, 7, c.v, c.digits);
    EXPECT_EQ(d.GetDlgItemText(7), c.text) << c.v;
  }
  SetDlgItemFloat(&d, 7, 3.4028235e38f, 5);  // unset: untouched
  EXPECT_EQ(d.GetDlgItemText(7), "-1");
  EXPECT_EQ(SetDlgItemFloat(&d, 99, 1.f, 5), 0);
}

TEST(CheckDlgItemFloatRange, MessagesByBoundsAndQuietBeep) {
  zylar::fw::test::App();
  Recorder rec;
  CDialog d(1);
  QLineEdit* edit = d.AddEdit(7);
  d.SetDlgItemText(7, "3.0");
  // The value to check is the argument, not the text of the control: 1.0 passes although the edit
  // shows 3.0.
  EXPECT_EQ(CheckDlgItemFloatRange(&d, 7, 1.f, 0.5f, 2.f, false), 1);
  EXPECT_EQ(edit->selectedText(), "");
  EXPECT_EQ(CheckDlgItemFloatRange(&d, 7, 3.f, 0.5f, 2.f, false), 0);
  EXPECT_EQ(edit->selectedText(), "3.0");  // the offending text is selected for retyping
  edit->deselect();
  EXPECT_EQ(CheckDlgItemFloatRange(&d, 7, -3.f, 0.f, 100000.f, false), 0);
  ASSERT_EQ(rec.boxes.size(), 2u);
  // The bounds affect the number format: 0.5 and 2 print with three decimals, 0 and 100000 in the
  // short form.
  EXPECT_EQ(rec.boxes[0].text, "Please enter a number between 0.500 and 2.000");
  EXPECT_EQ(rec.boxes[1].text, "Please enter a number between 0 and 1e+05");
  edit->deselect();
  // With the last argument true a refusal beeps instead of opening a box, so the box count stays
  // at 2, but the text is still selected.
  EXPECT_EQ(CheckDlgItemFloatRange(&d, 7, 3.f, 0.5f, 2.f, true), 0);
  EXPECT_EQ(rec.boxes.size(), 2u);
  EXPECT_EQ(rec.beeps.size(), 1u);
  EXPECT_EQ(edit->selectedText(), "3.0");
}

TEST(SpinDlgItemFloat, StepsInsideTheRangeAndBeepsOutside) {
  zylar::fw::test::App();
  Recorder rec;
  CDialog d(1);
  d.AddEdit(7);
  // Starts at 5 so that the 0 written by the helper can be seen.
  int result = 5;
  NmUpDown up;
  up.iDelta = -1;  // the up arrow of a spin with the default range
  // The current value comes in as an argument, as the edit is still empty. A delta of -1 raises
  // it: 1.5 + 0.25 = 1.75.
  SpinDlgItemFloat(&d, 7, 1.5f, 0.25f, 0.f, 2.f, up, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(d.GetDlgItemText(7), "1.75");
  // 1.9 + 0.25 = 2.15 exceeds the limit of 2, so the old value is written back with a beep.
  SpinDlgItemFloat(&d, 7, 1.9f, 0.25f, 0.f, 2.f, up, &result);
  EXPECT_EQ(d.GetDlgItemText(7), "1.9");  // restored
  EXPECT_EQ(rec.beeps.size(), 1u);
  SpinDlgItemFloat(&d, 7, 5.f, 0.25f, 0.f, 2.f, up, &result);
  EXPECT_EQ(rec.beeps.size(), 2u);
}

TEST(ScaleLayoutRect, StandardFontUnchangedLargerFontScaled) {
  zylar::fw::test::App();
  CDialog d(1);
  const CRect r(10, 20, 110, 220);
  CRect out;
  SetDialogBaseUnits(6, 13);
  ScaleLayoutRect(&out, &d, r);
  EXPECT_EQ(out, r);
  SetDialogBaseUnits(7.5, 16.25);  // 120 dpi with its larger font
  // Each edge is multiplied by 1.2498 and truncated: 10 gives 12, 20 gives 24, 110 gives 137 and
  // 220 gives 274. Scaling the width of 100 instead would put the right edge at 12 + 124 = 136.
  ScaleLayoutRect(&out, &d, r);
  EXPECT_EQ(out, CRect(12, 24, 137, 274));  // scale 1.2498 (1875 x 2031 pixels)
  // A rectangle with a negative edge is copied unscaled, even with the larger font.
  ScaleLayoutRect(&out, &d, CRect(-1, 0, 5, 5));
  EXPECT_EQ(out, CRect(-1, 0, 5, 5));
  SetDialogBaseUnits(12, 13);  // unequal scales are left alone
  ScaleLayoutRect(&out, &d, r);
  EXPECT_EQ(out, r);
  CSize s;
  SetDialogBaseUnits(7.5, 16.25);
  ScaleDialogSize(&s, &d, 100, 100);
  EXPECT_EQ(s, (CSize{124, 124}));
  // Dialog units to pixels, rounded as MulDiv rounds: 5 x 6 / 4 = 7.5 gives 8,
  // 3 x 13 / 8 = 4.875 gives 5, -5 x 6 / 4 gives -8.
  SetDialogBaseUnits(6, 13);
  struct MapCase { CRect units, pixels; };
  const MapCase maps[] = {
      {CRect(0, 0, 4, 8), CRect(0, 0, 6, 13)},     {CRect(5, 3, 7, 1), CRect(8, 5, 11, 2)},
      {CRect(-5, -3, 1, 4), CRect(-8, -5, 2, 7)},  {CRect(1000, 1000, 1000, 1000), CRect(1500, 1625, 1500, 1625)},
  };
  for (const MapCase& m : maps) {
    // MapDialogRect overwrites its argument, so it works on a copy and m.units stays intact for
    // the failure message. The second case has its bottom above its top, and the edges aren't
    // swapped.
    CRect r = m.units;
    EXPECT_TRUE(MapDialogRect(&d, &r));
    EXPECT_EQ(r, m.pixels) << m.units.left << "," << m.units.top << "," << m.units.right << "," << m.units.bottom;
  }
}

TEST(DataExchangeEx, UnsetIntsAndRadioWithoutChoice) {
  zylar::fw::test::App();
  CDialog d(1);
  d.AddEdit(7);
  d.AddRadio(20, "a", true);
  d.AddRadio(21, "b");
  d.SetDlgItemText(7, "keep");
  // This value marks an integer as unset; loading it leaves the text in the control.
  int unset = 1 << 30;
  {
    DataExchange dx(&d, false);
    DDX_TextIntEx(dx, 7, unset);
  }
  EXPECT_EQ(d.GetDlgItemText(7), "keep");
  int v = 12;
  {
    DataExchange dx(&d, false);
    DDX_TextIntEx(dx, 7, v);
  }
  EXPECT_EQ(d.GetDlgItemText(7), "12");
  int radio = 0;
  DataExchange save(&d, true);
  DDX_RadioEx(save, 20, radio);
  EXPECT_EQ(radio, 20);  // none checked: the first button's id, not -1
  d.CheckDlgButton(21, BST_CHECKED);
  DDX_RadioEx(save, 20, radio);
  // Once a button is checked, the value is its offset from the first: 21 - 20 = 1.
  EXPECT_EQ(radio, 1);
  EXPECT_EQ(GetCheckedRadioIndex(&d, 20, 21, 0, 5), 1);
  // The last two arguments bound the result: index 1 lies below 2, so 2 is returned.
  EXPECT_EQ(GetCheckedRadioIndex(&d, 20, 21, 2, 5), 2);
}

TEST(ComboHelpers, StringIdsAndImagePick) {
  zylar::fw::test::App();
  CDialog d(1);
  d.AddComboBox(30);
  const int ids[] = {61440, 61441};
  EXPECT_EQ(FillComboFromStringIds(&d, 30, ids, 2), 1);
  EXPECT_EQ(d.GetLBText(30, 1), "Save As");
  ResetCombo(&d, 30);
  // Made-up addresses that serve only as distinct identities. They point at no document, so the
  // helper may compare and return them but must not dereference them.
  auto* a = reinterpret_cast<CDocument*>(0x10);
  auto* b = reinterpret_cast<CDocument*>(0x20);
  const ImagePickEntry entries[] = {{a, "M31"}, {b, "M42"}};
  int index = 9;
  EXPECT_EQ(FillImagePickCombo(&d, 30, entries, 2, nullptr, b, &index), b);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(GetComboSel(&d, 30), 1);
  ResetCombo(&d, 30);
  // With no document to preselect, the result is null and the index -1, replacing the 1 left by
  // the call before.
  EXPECT_EQ(FillImagePickCombo(&d, 30, entries, 2, nullptr, nullptr, &index), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(FillComboFromStringIds(&d, 99, ids, 2), 0);
}

TEST(SetSpinRange, SixteenBitRangeAndPositionRule) {
  zylar::fw::test::App();
  CDialog d(1);
  d.AddEdit(7);
  CUpDown* spin = d.AddUpDown(8, 7);
  EXPECT_EQ(SetSpinRange(&d, 8, 0, 100, 40), 1);
  EXPECT_EQ(spin->GetPos32(), 40);
  // The largest int as position means "keep the current one", so 40 stays.
  SetSpinRange(&d, 8, 0, 100, 2147483647);
  EXPECT_EQ(spin->GetPos32(), 40);
  std::int32_t lo, hi;
  SetSpinRange(&d, 8, 0, 70000, 2147483647);
  spin->GetRange32(&lo, &hi);
  // The range is cut to 16 bits: 70000 - 65536 = 4464 becomes the upper bound.
  EXPECT_EQ(hi, static_cast<std::int16_t>(70000));
  EXPECT_EQ(SetSpinRange(&d, 9, 0, 1, 0), 0);
}

}  // namespace
