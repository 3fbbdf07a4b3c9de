// The Open or Convert AVI File dialog over AVI files that GStreamer wrote:
// the start frame, the frame count and the action, the BMP files Pillow reads
// back, the images opened, the messages after the split, the settings, and
// the command of the running program.

#include <gtest/gtest.h>

#include <QAction>
#include <QDialogButtonBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <filesystem>
#include <unistd.h>

#include "LockedFolder.h"
#include "AviTestSupport.h"
#include "FileDialogTestSupport.h"
#include "app/AppIds.h"
#include "app/ProcessingRegistry.h"
#include "filedlg/FileOpenAviDlg.h"
#include "filedlg/Install.h"
#include "framework/ProfileValues.h"

namespace filedlgtest {
namespace {

namespace fs = std::filesystem;

// Runs the AVI dialog against a small generated video, mostly by calling Convert directly as after
// OK, and twice through the dialog on screen. Results are checked where they end up: in the
// recorded messages, the BMP files beside the video, the stored settings, and the images given to
// the document maker. One video serves the whole suite, and a test works on its own copy, because
// the BMP files are written next to the AVI.
struct Made {
  ImageHandle image;
  int width, height;
  std::string title, path;
};

class AviDialog : public ::testing::Test, public DialogsFixture {
 protected:
  // The video is made once: 17 by 16 pixels with 14 frames, numbered 0 to 13. MakeVideo returns an
  // empty text on success and otherwise the reason, which SetUp reports for each test.
  static void SetUpTestSuite() {
    // A space, a letter outside ASCII and a dot in the folder's name put the handling of paths to
    // the test as well.
    videos() = std::string(ZYLAR_TEST_TMP) + "/avi dialog ä.d";
    fs::create_directories(videos());
    why() = avitest::MakeVideo(video(), videos() + "/m.avi", 17, 16, 14);
  }
  static std::string& videos() { static std::string f; return f; }
  static std::string& why() { static std::string w; return w; }
  static avitest::TestVideo& video() { static avitest::TestVideo v; return v; }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running without a video.
    if (!why().empty()) GTEST_FAIL() << why();
    CMainFrame& frame = StartWithDialogs();
    (void)frame;
    // Each case works on a copy of the video in its own folder.
    work = folder + "/v.d";
    fs::create_directories(work);
    avi = work + "/m.avi";
    fs::copy_file(video().path, avi);
    // Takes the place of opening documents. The handles are collected in made, and TearDown frees
    // them.
    CDlgFileOpenAvi::SetDocumentMaker([this](ImageHandle image, int w, int h, const std::string& title,
                                             const std::string& path) {
      made.push_back({image, w, h, title, path});
      return true;
    });
  }
  void TearDown() override {
    // The maker is set on the class, not on one dialog, and holds this fixture's address, so it
    // has to go before the fixture does.
    CDlgFileOpenAvi::SetDocumentMaker({});
    for (Made& m : made) IPR_DeleteImage(&m.image);
  }
  std::unique_ptr<CDlgFileOpenAvi> Dialog(const std::string& library = avitest::SplitAviFolder()) {
    return std::make_unique<CDlgFileOpenAvi>(app->MainFrame(), library);
  }
  // The split of count frames from first of path with action, as after OK.
  void Convert(const std::string& path, int action, int first, int count) {
    auto d = Dialog();
    // Leaves only this helper when it fails; the calling test goes on to its own checks.
    ASSERT_TRUE(d->HasSplitter()) << d->LibraryError();
    d->path = path;
    // Action 1 writes BMP files, action 0 opens the frames as images.
    d->action = action;
    d->frameNumber = first;
    d->frameCount = count;
    d->Convert();
  }
  int Setting(const char* name, int fallback) {
    // The widest limits let the stored number through unchanged, and the fallback shows a value
    // that was not stored.
    return zylar::fw::CDlgUtilities(495).ReadSettingInt(name, INT_MIN, INT_MAX, fallback);
  }

  std::string work, avi;
  std::vector<Made> made;
};

TEST_F(AviDialog, WithoutTheLibraryTheCommandSaysSoAndShowsNoDialog) {
  // The test's folder has no splitter library in it, so loading fails and the message takes the
  // place of the dialog.
  RunOpenAviCommand(app->MainFrame(), folder);
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_EQ(messages.Last().text, "Can't load .avi splitter component (CCDPlugKinevo.so)");
  EXPECT_FALSE(Dialog(folder)->HasSplitter());
}

TEST_F(AviDialog, ThreeFramesFromTenBecomeBmpFilesPillowReadsAsTheFrames) {
  // Frames 10, 11 and 12 are taken, and the next start becomes 10 + 3 = 13.
  Convert(avi, 1, 10, 3);
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_EQ(messages.Last().text, "Converted 3 frames, saved as\r\n  " + work + "/m_00010.bmp\r\nthrough\r\n  " + work +
                                      "/m_00012.bmp");
  EXPECT_EQ(Setting("StartFrame", -1), 13);
  EXPECT_EQ(Setting("FrameCount", -1), 3);
  EXPECT_EQ(Setting("Action", -1), 1);
  EXPECT_EQ(zylar::fw::CDlgUtilities(495).ReadSetting("LastAVI", ""), avi);
  EXPECT_FALSE(fs::exists(work + "/m_00013.bmp"));
  const std::string python = "/usr/bin/python3";
  for (int k = 10; k <= 12; ++k) {
    const std::string bmp = work + "/m_000" + std::to_string(k) + ".bmp";
    ASSERT_TRUE(fs::exists(bmp)) << bmp;
    // 17 pixels of 3 bytes: rows padded from 51 to 52 bytes.
    EXPECT_EQ(fs::file_size(bmp), 54u + 52u * 16u);
    // The expected frame goes to a second file as raw bytes, so that a separate program compares
    // it with what it reads from the BMP.
    const std::string raw = bmp + ".frame";
    const std::vector<std::uint8_t> frame = video().Frame(k);
    WriteFile(raw, std::string(frame.begin(), frame.end()));
    std::string out;
    QProcess p;
    p.start(QString::fromStdString(python),
            {QString::fromStdString(std::string(ZYLAR_SOURCE_DIR) + "/app/filedlg/tests/avi/bmp_peer.py"),
             QString::fromStdString(bmp), QString::fromStdString(raw), "17", "16"});
    ASSERT_TRUE(p.waitForFinished(60000));
    // The script's output is added to the failure, as the exit code alone does not tell what
    // differed.
    EXPECT_EQ(p.exitCode(), 0) << bmp << ": " << p.readAllStandardOutput().toStdString();
  }
}

TEST_F(AviDialog, OneFrameSaysOneFrame) {
  Convert(avi, 1, 0, 1);
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_EQ(messages.Last().text, "Converted one frame, saved as\r\n  " + work + "/m_00000.bmp");
}

TEST_F(AviDialog, AStartPastTheEndGivesTheRangeAndTheNextStartIsZero) {
  Convert(avi, 1, 20, 3);
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_EQ(messages.Last().text, "Starting frame number is past end of file;\r\n" + avi + " frame range is 0-13");
  // Nothing is left to go on with, so the start goes back to 0, as it also does after a read that
  // reached the end of the file.
  EXPECT_EQ(Setting("StartFrame", -1), 0);
}

TEST_F(AviDialog, AShortFileOpensWhatItHasAndTheImagesAreTheFrames) {
  // Five frames are asked for from 12, but the last one is 13, so two are opened and the message
  // gives that number.
  Convert(avi, 0, 12, 5);
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_EQ(messages.Last().text, "Only 2 frame(s) were read before the end of file was reached");
  EXPECT_EQ(Setting("StartFrame", -1), 0);
  ASSERT_EQ(made.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const Made& m = made[static_cast<std::size_t>(i)];
    const int k = 12 + i;
    EXPECT_EQ(m.title, "m_000" + std::to_string(k));
    // The path has no extension: no file stands behind an opened frame.
    EXPECT_EQ(m.path, work + "/m_000" + std::to_string(k));
    EXPECT_EQ(m.width, 17);
    EXPECT_EQ(m.height, 16);
    const ImageSlot* slot = IPR_FindImageSlot(m.image);
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(slot->redPlane, nullptr);
    bool same = true;
    for (int y = 0; y < 16 && same; ++y)
      for (int x = 0; x < 17 && same; ++x) {
        std::uint8_t bgr[3];
        avitest::Pixel(k, x, y, bgr);  // y from the top, as the image's rows
        const std::size_t at = static_cast<std::size_t>(y) * 17 + x;
        // The test pixel comes as blue, green, red, hence the reversed indexes. The planes hold
        // the plain 0 to 255 values. The first difference ends both loops, so one message is given
        // and not hundreds.
        same = slot->redPlane[at] == bgr[2] && slot->greenPlane[at] == bgr[1] && slot->bluePlane[at] == bgr[0];
        EXPECT_TRUE(same) << "frame " << k << " pixel " << x << "," << y;
      }
  }
}

TEST_F(AviDialog, FilesThatAreNoVideoSayTheGraphFailed) {
  const std::string garbage = work + "/garbage.avi";
  // The name ends in .avi but the content is 3000 times the letter x, so the failure comes from
  // reading it.
  WriteFile(garbage, std::string(3000, 'x'));
  Convert(garbage, 1, 0, 3);
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_EQ(messages.Last().text,
            "Can't create capture graph to extract frames from .avi file;\r\nGStreamer may not be correctly installed");
}

TEST_F(AviDialog, ABmpThatCannotBeMadeStopsTheSplitWithItsName) {
  // A folder in the way of the second frame's file (refused as root too).
  fs::create_directories(work + "/m_00001.bmp");
  // Frame 0 is written, frame 1 meets the folder, and frame 2 is not tried.
  Convert(avi, 1, 0, 5);
  // Other messages may follow, so only the first one is compared.
  ASSERT_GE(messages.Count(), 1u);
  EXPECT_EQ(messages.Shown()[0].text, "Could not create file " + work + "/m_00001.bmp");
  EXPECT_TRUE(fs::exists(work + "/m_00000.bmp"));
  EXPECT_FALSE(fs::exists(work + "/m_00002.bmp"));
  // One frame was converted.
  EXPECT_EQ(Setting("StartFrame", -1), 1);
}

TEST_F(AviDialog, AReadOnlyFolderRefusesTheFirstFile) {
  LockedFolder locked(work);
  // Where the lock cannot hold, the write would succeed and there would be nothing to check.
  if (locked.error == 0) GTEST_SKIP() << "root here, and this file system has no immutable flag to lock a folder";
  Convert(avi, 1, 0, 2);
  // Unlocked before the checks, because an ASSERT can leave the test early.
  locked.Unlock();
  ASSERT_GE(messages.Count(), 1u);
  EXPECT_EQ(messages.Shown()[0].text, "Could not create file " + work + "/m_00000.bmp");
}

TEST_F(AviDialog, TheDialogResetsTheStartForAnotherFileAndAFolderDisablesOk) {
  fs::create_directories(work + "/sub.d");
  const std::string other = work + "/other.avi";
  fs::copy_file(avi, other);
  zylar::fw::CDlgUtilities settings(495);
  // Written before the dialog is made: its constructor reads them, as the frame count shows before
  // Run. 5000 is brought down to the limit of 1000.
  settings.WriteSetting("LastAVI", avi);
  settings.WriteSettingInt("StartFrame", 7);
  settings.WriteSettingInt("FrameCount", 5000);
  auto d = Dialog();
  EXPECT_EQ(d->frameCount, 1000);
  std::vector<std::string> starts;
  std::vector<bool> ok;
  QImage shot;
  // The Open button of the embedded dialog. OkEnabled is the dialog's own view, and the two must
  // agree on a folder.
  auto okButton = [&] {
    return d->FileDialog()->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open)->isEnabled();
  };
  Script script(*d, {[&] {
                       starts.push_back(d->GetDlgItemText(CDlgFileOpenAvi::kStart));
                       shot = d->grab().toImage();
                       return true;
                     },
                     [&] { return PickFiles(*d, {other}); },
                     [&] {
                       starts.push_back(d->GetDlgItemText(CDlgFileOpenAvi::kStart));
                       ok.push_back(okButton());
                       return PickFiles(*d, {work + "/sub.d"});
                     },
                     [&] {
                       ok.push_back(okButton());
                       ok.push_back(d->OkEnabled());
                       return PickFiles(*d, {avi});
                     },
                     [&] {
                       starts.push_back(d->GetDlgItemText(CDlgFileOpenAvi::kStart));
                       ok.push_back(okButton());
                       // Typed numbers beyond the spins' ranges are brought inside them.
                       d->UserType(CDlgFileOpenAvi::kStart, "123456");
                       d->UserType(CDlgFileOpenAvi::kCount, "0");
                       d->UserSelect(CDlgFileOpenAvi::kAction, 1);
                       PressAccept(*d);
                       return true;
                     }});
  EXPECT_EQ(d->Run(), zylar::fw::IDOK);
  EXPECT_TRUE(script.Finished());
  // The stored start of 7 belongs to the stored file. Another file begins at 0, and a return to
  // the first one brings the 7 back.
  EXPECT_EQ(starts, (std::vector<std::string>{"7", "0", "7"}));
  // In order: the other video, the folder by its button, the folder by OkEnabled, and the first
  // video.
  EXPECT_EQ(ok, (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(d->path, avi);
  // 123456 is held to 99999, and the count of 0 typed beside it becomes 1.
  EXPECT_EQ(d->frameNumber, 99999);
  EXPECT_EQ(d->frameCount, 1);
  EXPECT_EQ(d->action, 1);
  EXPECT_EQ(shot.size(), d->size());
  EXPECT_TRUE(shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/avi-dialog.png")));
}

// Builds its own application instead of calling StartWithDialogs, because the program folder has
// to be set before the application is made.
class AviCommand : public ::testing::Test, public DialogsFixture {};

TEST_F(AviCommand, TheProgramsCommandShowsTheDialogFromItsOwnFolder) {
  // The program loads the library from its folder: here the tests' one.
  CZylarApp::Environment env = Environment();
  env.programFolder = avitest::SplitAviFolder();
  app = std::make_unique<CZylarApp>(std::move(env));
  // Before InitInstance, in the order the shared fixture uses for its dialogs.
  InstallFileDialogs(*app);
  ASSERT_TRUE(app->InitInstance({}));
  QAction* command = nullptr;
  for (QAction* top : app->MainFrame()->menuBar()->actions())
    if (QMenu* menu = top->menu())
      for (QAction* a : menu->actions())
        if (a->text().startsWith("Open or Convert AV&I File")) command = a;
  ASSERT_NE(command, nullptr);
  bool shown = false;
  std::string title;
  // The command makes the dialog itself, so there is none yet to hang a Script on. The timer fires
  // once an event loop runs, which is the dialog's, and then looks for it among the top-level
  // windows.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dlg = qobject_cast<CDlgFileOpenAvi*>(w); dlg && dlg->isVisible()) {
        shown = true;
        title = dlg->windowTitle().toStdString();
        // Ends the dialog's loop; without it the trigger below would not return.
        PressCancel(*dlg);
      }
  });
  command->trigger();
  EXPECT_TRUE(shown);
  EXPECT_EQ(title, "Open or Convert AVI File");
  // A library that could not be loaded would have left a message here.
  EXPECT_EQ(messages.Count(), 0u);
}

}  // namespace
}  // namespace filedlgtest
