// The Crop dialog by control id from inside its loop, its rectangle rule,
// its headless entry, and the command of the running program.

#include "processing/DlgEditCrop.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QPushButton>
#include <climits>

#include "ProcTestSupport.h"
#include "app/AppIds.h"
#include "app/ProcessingRegistry.h"
#include "docview/Glyph.h"
#include "framework/ProfileValues.h"
#include "framework/UpDown.h"
#include "processing/Install.h"

namespace {

using namespace proctest;
using Crop = Scripted<CDlgEditCrop>;
namespace cmd = zylar::app::cmd;

// Saves one crop setting under the number this dialog uses, before the dialog is created. The
// values are texts, which lets CropSettings store ones that are no numbers.
void Store(const char* name, const std::string& text) { zf::WriteProfileValue(zf::DialogValueName(143, name), text); }

// The four fields as the dialog shows them: left, top, width, height.
std::vector<int> Fields(CDlgEditCrop& d) {
  return {d.GetDlgItemInt(CDlgEditCrop::kLeft), d.GetDlgItemInt(CDlgEditCrop::kTop),
          d.GetDlgItemInt(CDlgEditCrop::kWidth), d.GetDlgItemInt(CDlgEditCrop::kHeight)};
}

// Corners are inclusive, so a width is right - left + 1 and the last valid column is 99. Mode 1
// holds on to the offset and gives up size, mode 0 holds on to the size and moves the offset; in
// both the result has at least 16 pixels each way and lies inside the image.
TEST(CropRule, BothModesOnInclusiveCorners) {
  struct Case {
    zf::CRect in;
    int mode;
    zf::CRect out;
  };
  const int W = 100, H = 80;
  // Two rows traced. Mode 0 with columns 90..109 is 20 wide and 10 past the edge, so it moves to
  // 80..99. Mode 0 with columns 50..54 grows left to 54 - 15 = 39; its rows 5..9 would start at
  // -6, so they become 0..15.
  const Case cases[] = {
      // An offset typed near the right edge keeps the minimum: columns 84..99.
      {{95, 0, 104, 79}, 1, {84, 0, 99, 79}},
      // Mode 1, wide enough, reaching past the edge: cut at the edge.
      {{50, 10, 119, 40}, 1, {50, 10, 99, 40}},
      // Mode 1, narrow but inside: grown to 16 from the offset.
      {{10, 10, 14, 12}, 1, {10, 10, 25, 25}},
      // A width of 120 typed (mode 0): the whole width.
      {{0, 0, 119, 79}, 0, {0, 0, 99, 79}},
      // Mode 0 keeps the size and moves the offset back.
      {{90, 70, 109, 89}, 0, {80, 60, 99, 79}},
      // Mode 0, too narrow: grown leftwards, and from 0 when that is below 0.
      {{50, 5, 54, 9}, 0, {39, 0, 54, 15}},
      // Inside and large enough: untouched in both modes.
      {{5, 6, 60, 50}, 0, {5, 6, 60, 50}},
      {{5, 6, 60, 50}, 1, {5, 6, 60, 50}},
  };
  for (const Case& c : cases) {
    // The rule changes the rectangle in place; the copy keeps the input for the failure text.
    zf::CRect r = c.in;
    CDlgEditCrop::ClampCropRect(&r, W, H, c.mode);
    EXPECT_EQ(r, c.out) << c.in.left << "," << c.in.top << "," << c.in.right << "," << c.in.bottom << " mode "
                        << c.mode;
  }
}

// A 100 x 80 document for the dialog tests. The limits that follow from it recur below: the
// largest offsets that leave room for 16 pixels are 84 and 64.
struct CropFixture : ProcFixture {
  CZylarDoc* doc = nullptr;
  CropFixture() { doc = Doc(100, 80); }
};

TEST(CropDialog, TypedOffsetsAndSizesAreClampedByTheirModeWhenApplied) {
  struct Case {
    std::vector<std::pair<int, const char*>> typed;
    std::vector<int> fields;  // left, top, width, height after Update
  };
  // The last row shows the mode at work. Top 70 with height 30 typed after it reaches row 99; the
  // size is kept and the top moves to 50. Under mode 1 the same input would have been cut at row
  // 79 and brought up to the minimum, giving top 64 and height 16.
  const Case cases[] = {
      {{{CDlgEditCrop::kWidth, "10"}, {CDlgEditCrop::kLeft, "95"}}, {84, 0, 16, 80}},
      {{{CDlgEditCrop::kWidth, "120"}}, {0, 0, 100, 80}},
      {{{CDlgEditCrop::kTop, "70"}, {CDlgEditCrop::kHeight, "30"}}, {0, 50, 100, 30}},
  };
  for (const Case& c : cases) {
    CropFixture f;
    Crop d;
    d.m_pDocument = f.doc;
    std::vector<int> fields;
    bool pendingBlocksOk = false;
    d.steps.push_back([&](Crop& p) {
      // The texts are typed in the order listed, and Update comes after the last one, so a row can
      // combine an offset with a size.
      for (const auto& [id, text] : c.typed) p.UserType(id, text);
      // Typed values are pending until Update applies them. Meanwhile OK is disabled, so a crop
      // cannot run on a rectangle that differs from the fields; after Update the two buttons
      // change places.
      pendingBlocksOk = !p.IsDlgItemEnabled(CDlgTemplate::kOkButton) && p.IsDlgItemEnabled(CDlgEditCrop::kUpdate);
      p.Click(CDlgEditCrop::kUpdate);
      fields = Fields(p);
      EXPECT_TRUE(p.IsDlgItemEnabled(CDlgTemplate::kOkButton));
      EXPECT_FALSE(p.IsDlgItemEnabled(CDlgEditCrop::kUpdate));
      p.Click(zf::IDCANCEL);
    });
    d.DoModal();
    EXPECT_TRUE(pendingBlocksOk);
    EXPECT_EQ(fields, c.fields);
  }
}

// The first Enter acts as Update: left 95 with the full width leaves 5 columns, so the field goes
// back to 84 with width 16. The second finds nothing pending and beeps. Neither may close the
// dialog, as Enter would on a default OK button.
TEST(CropDialog, EnterAppliesPendingValuesAndBeepsWithoutThem) {
  CropFixture f;
  Crop d;
  d.m_pDocument = f.doc;
  std::vector<int> fields;
  std::vector<int> beepsBefore, beepsAfter;
  bool open = false;
  d.steps.push_back([&](Crop& p) {
    p.UserType(CDlgEditCrop::kLeft, "95");
    p.GotoDlgCtrl(CDlgEditCrop::kLeft);
    f.beeps.Clear();
    p.PressEnter();
    beepsBefore = f.beeps.Beeps();
    fields = Fields(p);
    p.PressEnter();
    // The list was not cleared in between. As the first Enter added nothing to it, the single beep
    // expected here is the second one's.
    beepsAfter = f.beeps.Beeps();
    open = !p.IsEnding();
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_TRUE(beepsBefore.empty());
  EXPECT_EQ(fields, (std::vector<int>{84, 0, 16, 80}));
  EXPECT_EQ(beepsAfter, std::vector<int>{static_cast<int>(zf::MB_ICONWARNING)});
  EXPECT_TRUE(open);
}

TEST(CropDialog, ADragFromBottomRightToTopLeftGivesTheFieldsAndOkCrops) {
  CropFixture f;
  Crop d;
  d.m_pDocument = f.doc;
  std::vector<int> fields;
  d.steps.push_back([&](Crop& p) {
    ToolDialog* t = f.frame->RegisteredToolDialog();
    ASSERT_EQ(t, &p);
    // Kind 0 starts the drag, 7 continues it and 4 ends it. From (50, 40) to (10, 20) the corners
    // have to be swapped first; both ends count, so the size is 50 - 10 + 1 = 41 by 40 - 20 + 1 =
    // 21.
    t->OnViewEvent(ViewEvent(f.doc, 0, 50, 40));
    t->OnViewEvent(ViewEvent(f.doc, 7, 30, 30));
    t->OnViewEvent(ViewEvent(f.doc, 7, 10, 20));
    t->OnViewEvent(ViewEvent(f.doc, 4, 10, 20));
    fields = Fields(p);
    // A hover reaches no handler.
    t->OnViewEvent(ViewEvent(f.doc, 3, 70, 70));
    EXPECT_EQ(Fields(p), fields);
    p.Click(CDlgTemplate::kOkButton);
  });
  // A value that no run leaves behind here, so the 1 checked later must have been written by this
  // DoModal.
  SetLastProcessingResult(-1);
  EXPECT_EQ(d.DoModal(), 1);
  EXPECT_EQ(fields, (std::vector<int>{10, 20, 41, 21}));
  // The document and the engine's slot each hold the size, and both must follow the crop.
  EXPECT_EQ(f.doc->width, 41);
  EXPECT_EQ(f.doc->height, 21);
  const ImageSlot* s = IPR_FindImageSlot(f.doc->image);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width, 41);
  EXPECT_EQ(s->height, 21);
  EXPECT_FLOAT_EQ(s->monoPlane[0], Ramp(0, 10, 20));
  // The last pixel of the result, index 860, comes from (50, 40). Together with the first pixel it
  // shows that both corners are included and the rows have the right length.
  EXPECT_FLOAT_EQ(s->monoPlane[41 * 21 - 1], Ramp(0, 50, 40));
  EXPECT_EQ(HistoryCount(f.doc->image, "Edit Crop"), 1);
  EXPECT_EQ(f.doc->undoText, "Edit Crop");
  EXPECT_EQ(GetLastProcessingResult(), 1);
  // The settings keep the rectangle for next time.
  EXPECT_EQ(zf::ReadProfileValue(zf::DialogValueName(143, "Left"), ""), "10");
  EXPECT_EQ(zf::ReadProfileValue(zf::DialogValueName(143, "Width"), ""), "41");
  f.ExpectReleased("crop OK");
  // Undo gives size and pixels back.
  f.doc->UndoRedo(1);
  EXPECT_EQ(f.doc->width, 100);
  EXPECT_EQ(f.doc->height, 80);
  EXPECT_EQ(Pixels(f.doc->image), RampPixels(100, 80));
}

TEST(CropDialog, StoredSettingsAreUsedOnlyWithoutARectangleSelection) {
  CropFixture f;
  Store("Left", "5");
  Store("Top", "6");
  Store("Width", "30");
  Store("Height", "20");
  std::vector<int> fromSettings, fromSelection;
  {
    Crop d;
    d.m_pDocument = f.doc;
    d.steps.push_back([&](Crop& p) {
      fromSettings = Fields(p);
      p.Click(zf::IDCANCEL);
    });
    d.DoModal();
  }
  CGlyph* sel = ViewOfDoc(f.doc)->GetSelectionGlyph();
  ASSERT_TRUE(sel);
  // Cancel leaves the last rectangle on the view.
  EXPECT_EQ(sel->GetType(), GLYPH_RECT);
  EXPECT_EQ(sel->m_rect, (zf::CRect{5, 6, 34, 25}));
  EXPECT_TRUE(sel->m_outline);
  // Changed from what the first dialog left, since that equals the stored settings and would not
  // show which source was used. The reversed corners must be put in order: columns 40..60 are 21
  // wide, rows 20..50 are 31 high.
  sel->m_rect = zf::CRect(60, 50, 40, 20);  // drawn from bottom right
  {
    Crop d;
    d.m_pDocument = f.doc;
    d.steps.push_back([&](Crop& p) {
      fromSelection = Fields(p);
      p.Click(zf::IDCANCEL);
    });
    d.DoModal();
  }
  EXPECT_EQ(fromSettings, (std::vector<int>{5, 6, 30, 20}));
  EXPECT_EQ(fromSelection, (std::vector<int>{40, 20, 21, 31}));
  EXPECT_EQ(f.doc->width, 100);
  EXPECT_EQ(Pixels(f.doc->image), RampPixels(100, 80));
}

TEST(CropDialog, ResetAndTheSpinsShowTheirValuesAtOnce) {
  CropFixture f;
  Crop d;
  d.m_pDocument = f.doc;
  std::vector<int> afterSpin, afterReset;
  d.steps.push_back([&](Crop& p) {
    p.UserType(CDlgEditCrop::kLeft, "90");
    p.Click(CDlgEditCrop::kUpdate);  // 84, width 16
    zf::NmUpDown down;
    down.iDelta = -1;
    // One step down goes from 84 to 83 while the width stays 16, so columns 83..98 still fit.
    // Unlike typing, a spin step is applied at once and leaves nothing pending.
    p.Item<zf::CUpDown>(CDlgEditCrop::kLeftSpin)->Step(-1);
    afterSpin = Fields(p);
    EXPECT_EQ(p.m_bFieldsPending, 0);
    p.Click(CDlgEditCrop::kReset);
    afterReset = Fields(p);
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_EQ(afterSpin, (std::vector<int>{83, 0, 16, 80}));
  EXPECT_EQ(afterReset, (std::vector<int>{0, 0, 100, 80}));
}

TEST(CropDialog, OutOfRangeAtOkKeepsTheDialogOpenWithTheIntegerMessage) {
  CropFixture f;
  Crop d;
  d.m_pDocument = f.doc;
  bool open = false;
  d.steps.push_back([&](Crop& p) {
    // A drag gives a rectangle below the minimum without clamping.
    ToolDialog* t = f.frame->RegisteredToolDialog();
    t->OnViewEvent(ViewEvent(f.doc, 0, 10, 10));
    // Columns 10..12 are 3 wide, under the minimum of 16. No field is pending after a drag, so OK
    // is enabled and its own range check has to catch this.
    t->OnViewEvent(ViewEvent(f.doc, 4, 12, 40));
    p.Click(CDlgTemplate::kOkButton);
    open = !p.IsEnding();
    p.Click(zf::IDCANCEL);
  });
  EXPECT_EQ(d.DoModal(), 3);
  EXPECT_TRUE(open);
  ASSERT_EQ(f.messages.Count(), 1u);
  // The upper limit in the text is the image's width, 100, not a fixed number.
  EXPECT_EQ(f.messages.Last().text, "Please enter a value between 16 and 100");
  EXPECT_EQ(f.doc->width, 100);
}

TEST(CropDialog, AnImageUnderSixteenPixelsIsRefusedWithTheArgumentText) {
  ProcFixture f;
  // No rectangle of at least 16 x 16 fits into 10 x 10, so the rule has no valid answer and the
  // dialog must refuse before cropping. No step is queued, since it has to end without one.
  CZylarDoc* doc = f.Doc(10, 10);
  Crop d;
  d.m_pDocument = doc;
  SetLastProcessingResult(-1);
  EXPECT_EQ(d.DoModal(), 3);
  EXPECT_EQ(GetLastProcessingResult(), 0);
  ASSERT_EQ(f.messages.Count(), 1u);
  EXPECT_EQ(f.messages.Last().text, "Internal application error");
  EXPECT_EQ(doc->width, 10);
  f.ExpectReleased("refused");
  // Headless it is refused the same way.
  CDlgEditCrop headless;
  EXPECT_FALSE(headless.RunHeadless(doc->image, nullptr));
  EXPECT_EQ(headless.GetErrorText(), "Internal application error");
  EXPECT_EQ(IPR_FindImageSlot(doc->image)->width, 10);
}

TEST(CropHeadless, ReadsTheSettingsAndCropsWithoutAWindow) {
  ProcFixture f;
  Store("Left", "95");
  Store("Top", "10");
  Store("Width", "10");
  Store("Height", "40");
  ImageHandle image = MakeImage(100, 80, false, Ramp);
  CDlgEditCrop d;
  std::string undo;
  // The settings go through the same rule as typed values: left 95 with width 10 becomes columns
  // 84..99, while rows 10..49 fit as they are. The first pixel therefore comes from (84, 10).
  EXPECT_TRUE(d.RunHeadless(image, &undo));
  EXPECT_EQ(undo, "Edit Crop");
  EXPECT_FALSE(d.isVisible());
  const ImageSlot* s = IPR_FindImageSlot(image);
  EXPECT_EQ(s->width, 16);
  EXPECT_EQ(s->height, 40);
  EXPECT_FLOAT_EQ(s->monoPlane[0], Ramp(0, 84, 10));
  // The uncropped image stays as the undo copy.
  const ImageSlot* copy = IPR_FindShadowSlot(image, 0);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->width, 100);
  IPR_DeleteImage(&image);
  ImageHandle none = nullptr;
  EXPECT_FALSE(d.RunHeadless(none, nullptr));
}

// One field at a time gets a bad text while the others are deleted and fall back to their
// defaults, so a failure points to a single field. The texts include numbers beyond the float and
// int ranges, a negative one, and a plain 50 as a normal value.
TEST(CropSettings, BadStoredTextsComeBackInsideTheImageBounds) {
  ProcFixture f;
  const char* texts[] = {"", "garbage", "nan", "inf", "1e39", "99999999999", "-99999999999", "-5", "50"};
  for (const char* name : {"Left", "Top", "Width", "Height"}) {
    for (const char* text : texts) {
      for (const char* other : {"Left", "Top", "Width", "Height"}) zf::DeleteProfileValue(zf::DialogValueName(143, other));
      Store(name, text);
      // A new image for each run, because the run crops the one it is given.
      ImageHandle image = MakeImage(100, 80, false, Ramp);
      CDlgEditCrop d;
      ASSERT_TRUE(d.RunHeadless(image, nullptr)) << name << "=" << text;
      EXPECT_GE(d.m_nLeft, 0) << name << "=" << text;
      // The limit is 100 - 16 = 84, and 80 - 16 = 64 for the top. The sums below are needed as
      // well, since an offset and a size can each be in range and still reach past the edge
      // together.
      EXPECT_LE(d.m_nLeft, 84) << name << "=" << text;
      EXPECT_GE(d.m_nTop, 0) << name << "=" << text;
      EXPECT_LE(d.m_nTop, 64) << name << "=" << text;
      EXPECT_GE(d.m_nWidth, 16) << name << "=" << text;
      EXPECT_LE(d.m_nLeft + d.m_nWidth, 100) << name << "=" << text;
      EXPECT_GE(d.m_nHeight, 16) << name << "=" << text;
      EXPECT_LE(d.m_nTop + d.m_nHeight, 80) << name << "=" << text;
      const ImageSlot* s = IPR_FindImageSlot(image);
      // The members must hold the corrected values, the ones the crop really used, and not the
      // texts as read.
      EXPECT_EQ(s->width, d.m_nWidth);
      EXPECT_EQ(s->height, d.m_nHeight);
      IPR_DeleteImage(&image);
    }
  }
}

// ---------------------------------------------------------------------------
// The running program

TEST(CropProgram, TheCommandIsEnabledOpensTheDialogAndOkCrops) {
  CropFixture f;
  InstallProcessingDialogs();
  zf::CmdUI ui(cmd::kCrop);
  f.frame->Router().Update(ui);
  EXPECT_TRUE(ui.Enabled());
  bool opened = false;
  QImage shot;
  std::vector<QRect> parts;
  // Queued before the command starts, because Run returns only after the dialog's loop has ended.
  // The picture is taken before the clicks, while the dialog is still open.
  Later([&] { return dynamic_cast<CDlgEditCrop*>(f.frame->RegisteredToolDialog()) != nullptr; }, [&] {
    auto* d = dynamic_cast<CDlgEditCrop*>(f.frame->RegisteredToolDialog());
    opened = d->isVisible() && d->windowTitle() == "Crop";
    shot = d->grab().toImage();
    // The cast gives the list's last entry the same type as the others, which a braced list in a
    // range-for needs.
    for (int id : {CDlgEditCrop::kCurrentGroup, CDlgEditCrop::kNewGroup, CDlgEditCrop::kUpdate, CDlgEditCrop::kReset,
                   CDlgTemplate::kOkButton, static_cast<int>(zf::IDCANCEL)})
      parts.push_back(d->GetDlgItem(id)->geometry());
    d->UserType(CDlgEditCrop::kWidth, "50");
    // The typed width is pending and keeps OK disabled, so Update has to be clicked first.
    d->Click(CDlgEditCrop::kUpdate);
    d->Click(CDlgTemplate::kOkButton);
  });
  EXPECT_TRUE(f.Run(cmd::kCrop));
  Pump();
  EXPECT_TRUE(opened);
  EXPECT_EQ(f.doc->width, 50);
  EXPECT_EQ(IPR_FindImageSlot(f.doc->image)->width, 50);
  EXPECT_EQ(GetLastProcessingResult(), 1);
  f.ExpectReleased("program");
  // The picture: both groups and the four buttons inside it, none over another.
  ASSERT_FALSE(shot.isNull());
  shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/crop-dialog.png"));
  ASSERT_EQ(parts.size(), 6u);
  const QRect all(QPoint(0, 0), shot.size() / shot.devicePixelRatio());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_TRUE(all.contains(parts[i])) << i;
    EXPECT_FALSE(parts[i].isEmpty()) << i;
    for (std::size_t j = i + 1; j < parts.size(); ++j) EXPECT_FALSE(parts[i].intersects(parts[j])) << i << " " << j;
  }
  // Without a dialog registered the command is disabled.
  TheProcessingRegistry().Clear();
  zf::CmdUI off(cmd::kCrop);
  f.frame->Router().Update(off);
  EXPECT_FALSE(off.Enabled());
}

}  // namespace
