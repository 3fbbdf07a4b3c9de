// The Combine commands of the running program: enabled once the driver is
// installed, through the Select Images dialog or the file chooser into the
// Align Images window, and the window's picture.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPushButton>

#include "AlignTestSupport.h"
#include "ControlLayout.h"
#include "app/AppIds.h"
#include "combine/DlgSubImageList.h"
#include "combine/SigmaClipConfig.h"
#include "engine/FitsFile.h"
#include "framework/Commands.h"

namespace {

using namespace aligntest;
namespace cmd = zylar::app::cmd;
using D = CDlgProcAlign;

// Returns null while no Select Images window is visible, so the same call serves Later as its wait
// condition and the queued action as its way to the window.
CDlgSubImageList* OpenPicker() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = dynamic_cast<CDlgSubImageList*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// Plain values copied out of the align window, because the tests check them after the window has
// been cancelled.
struct Picture {
  QImage shot;
  bool outputShown = false;
  bool modeListShown = false;
  int icons = 0;
};

Picture Grab(D& d, const char* file) {
  Picture p;
  p.shot = d.grab().toImage();
  p.shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/" + file));
  // The grab counts device pixels but geometry() uses logical units, so the size is divided by the
  // ratio: at a ratio of 2, a shot 800 pixels wide gives a rectangle 400 wide.
  const QRect all(QPoint(0, 0), p.shot.size() / p.shot.devicePixelRatio());
  // A control counts as shown when it would be visible with the window and lies wholly inside the
  // picture; one cut off at the edge fails.
  auto shown = [&](int id) { return d.GetDlgItem(id)->isVisibleTo(&d) && all.contains(d.GetDlgItem(id)->geometry()); };
  p.outputShown = shown(D::kOutputGroup) && shown(D::kOutputList);
  p.modeListShown = shown(D::kAlignModeList) && d.GetCount(D::kAlignModeList) == 5;
  // Six buttons are tried, so a count of 6 means that all of them are inside the window and have a
  // picture.
  for (int id : {D::kShiftLeft, D::kShiftRight, D::kShiftUp, D::kShiftDown, D::kRotateMinus, D::kRotatePlus})
    if (shown(id) && !d.Item<QPushButton>(id)->icon().isNull()) ++p.icons;
  return p;
}

TEST(CombineProgram, CombineLeadsThroughSelectImagesIntoTheAlignWindow) {
  AlignFixture f;
  CZylarDoc* a = f.Image("p1.fit", 32, 24, [](int x, int) { return static_cast<float>(x); });
  CZylarDoc* b = f.Image("p2.fit", 32, 24, [](int, int y) { return static_cast<float>(y); });
  // This has to be read before InstallCombineDriver below, which turns both commands on.
  for (int id : {cmd::kCombine, cmd::kCombineFromDisk}) {
    zf::CmdUI ui(id);
    f.frame->Router().Update(ui);
    EXPECT_FALSE(ui.Enabled()) << id;  // no driver yet
  }
  combine::InstallCombineDriver();
  for (int id : {cmd::kCombine, cmd::kCombineFromDisk}) {
    zf::CmdUI ui(id);
    f.frame->Router().Update(ui);
    EXPECT_TRUE(ui.Enabled()) << id;
  }
  Picture picture;
  std::string caption;
  // Both steps are queued before the command runs, because f.Run comes back only after the windows
  // have closed. OK in the picker leads on to the align window, where the second step takes the
  // picture and cancels.
  Later([] { return OpenPicker() != nullptr; }, [] {
    CDlgSubImageList* picker = OpenPicker();
    picker->Click(CDlgSubImageList::kAddAll);
    picker->Click(zf::IDOK);
  });
  Later([&] { return f.Dialog() != nullptr; }, [&] {
    D& d = *f.Dialog();
    caption = d.windowTitle().toStdString();
    picture = Grab(d, "align-combine.png");
    d.Click(zf::IDCANCEL);
  });
  EXPECT_TRUE(f.Run(cmd::kCombine));
  Pump();
  EXPECT_EQ(caption, "Combine Images");
  EXPECT_TRUE(picture.modeListShown);
  EXPECT_TRUE(picture.outputShown);
  EXPECT_EQ(picture.icons, 6);
  EXPECT_FALSE(picture.shot.isNull());
  // After Cancel the two sources are the only documents, so the working document is gone.
  EXPECT_EQ(CountDocuments(), 2);
  f.ExpectReleased("combine");
  (void)a;
  (void)b;
}

TEST(CombineProgram, AligningChannelsShowsNoOutputGroup) {
  AlignFixture f;
  CZylarDoc* r = f.Image("red.fit", 32, 24, [](int, int) { return 1.0f; });
  CZylarDoc* g = f.Image("green.fit", 32, 24, [](int, int) { return 2.0f; });
  Picture picture;
  // With mode 1 and kind 1 the window keeps its mode list and its six icons but does not show the
  // output controls.
  f.Combine(AlignFixture::Images({r, g}), 1, [&](D& d) { picture = Grab(d, "align-channels.png"); }, 1);
  EXPECT_TRUE(f.scriptRan);
  EXPECT_TRUE(picture.modeListShown);
  EXPECT_FALSE(picture.outputShown);
  EXPECT_EQ(picture.icons, 6);
}

TEST(CombineProgram, CombineFromDiskTakesTwoFilesAndRefusesOne) {
  AlignFixture f;
  combine::InstallCombineDriver();
  std::vector<std::string> paths;
  for (const char* name : {"disk 1.fit", "disk 2.fit"}) {
    ImageHandle h = MakeImage(20, 10, false, [](int, int x, int) { return static_cast<float>(x); });
    paths.push_back(f.Path(name));
    ASSERT_EQ(IPR_FitsSave(paths.back().c_str(), IPR_FindImageSlot(h), -32), IPR_OK);
    // The image is freed once it is saved, so the command has to read its pixels back from the
    // file.
    IPR_FreeImage(&h);
  }
  // The chooser gives its answers in order: one path first, which is refused with a message, then
  // both paths, which open the window. It also records both requests, hence the size of 2 below.
  f.chooser->answers.push_back({paths[0]});
  EXPECT_TRUE(f.Run(cmd::kCombineFromDisk));
  EXPECT_EQ(f.messages.Last().text, "To open a single file use File Open instead of File Combine");
  f.chooser->answers.push_back(paths);
  std::string caption, info;
  Later([&] { return f.Dialog() != nullptr; }, [&] {
    D& d = *f.Dialog();
    caption = d.windowTitle().toStdString();
    info = d.InfoText;
    d.Click(CDlgTemplate::kOkButton);
  });
  EXPECT_TRUE(f.Run(cmd::kCombineFromDisk));
  Pump();
  EXPECT_EQ(caption, "Combine From Disk");
  EXPECT_NE(info.find("disk 1.fit"), std::string::npos) << info;
  ASSERT_EQ(f.chooser->requests.size(), 2u);
  EXPECT_EQ(f.chooser->requests[1].titleId, 28672);
  // The result is the only document: the files' hidden documents are gone.
  std::vector<CZylarDoc*> docs = OpenImageDocuments();
  ASSERT_EQ(docs.size(), 1u);
  // The file names differ only in their digit; the title has X in that place and drops the
  // extension.
  EXPECT_EQ(docs[0]->GetTitle(), "disk X");
  EXPECT_EQ(HistoryCount(docs[0]->image, "Combine From Disk (Sum)"), 1);
}

void ExpectPicture(zf::CDialog& d, const char* file) {
  // Pending layout and paint events have to be handled first, or the picture could show a
  // half-arranged window.
  QApplication::processEvents();
  zylar::testsupport::ExpectPictureLaidOut(d, ZYLAR_TEST_TMP, file);
}

TEST(CombineProgram, TheCombineCommandShowsSelectImagesAlignImagesAndTheSigmaClipWindowWithTheirPictures) {
  AlignFixture f;
  f.Image("s1.fit", 32, 24, [](int x, int) { return static_cast<float>(x); });
  f.Image("s2.fit", 32, 24, [](int, int y) { return static_cast<float>(y); });
  // The align window takes its output mode from the profile when it opens. Entry 3 is the sigma
  // clip, which brings up the settings button clicked below.
  zf::WriteProfileValue(zf::DialogValueName(285, "OutputMode"), "3");
  combine::InstallCombineDriver();
  std::string pickerTitle, sigmaTitle;
  Later([] { return OpenPicker() != nullptr; }, [&] {
    CDlgSubImageList* picker = OpenPicker();
    picker->Click(CDlgSubImageList::kAddAll);
    pickerTitle = picker->windowTitle().toStdString();
    ExpectPicture(*picker, "select-images.png");
    picker->Click(zf::IDOK);
  });
  Later([&] { return f.Dialog() != nullptr; }, [&] {
    D& d = *f.Dialog();
    ExpectPicture(d, "align-images.png");
    // This step must be queued before the click on the settings button. The align window is
    // cancelled right after that click, so the sigma window has to be handled while the click is
    // still running.
    Later([&d] { return d.SigmaConfig && d.SigmaConfig->isVisible(); }, [&] {
      sigmaTitle = d.SigmaConfig->windowTitle().toStdString();
      ExpectPicture(*d.SigmaConfig, "sigma-clip-settings.png");
      d.SigmaConfig->Click(zf::IDCANCEL);
    });
    d.Click(D::kSigmaSettings);
    d.Click(zf::IDCANCEL);
  });
  EXPECT_TRUE(f.Run(cmd::kCombine));
  Pump();
  EXPECT_EQ(pickerTitle, "Select Images");
  EXPECT_EQ(sigmaTitle, "Sigma Clip Settings");
  EXPECT_EQ(CountDocuments(), 2);
}

}  // namespace
