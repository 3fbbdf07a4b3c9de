/*
 * Exercises the video settings dialogs from the device upwards, with fakes at the edges: FakeV4l2
 * answers for the device, Target for the host's capture graph, and scripted runners for popup
 * menus, file choices and modal pages. A test drives a page or menu by its control ids, then
 * compares what the fakes recorded, such as files.set for control writes or target.log for the
 * order of graph calls. MenuTest and SetupTest install their fakes through free functions and take
 * them out again in TearDown, since the hooks point at members of the fixture. The layout tests
 * also save screenshots to ShotFolder.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <cstdlib>
#include <string>
#include <vector>

#include "CameraSetupDlg.h"
#include "FakeV4l2.h"
#include "V4l2Device.h"
#include "VideoDevicePages.h"
#include "VideoSettingsMenu.h"
#include "framework/DialogItems.h"
#include "framework/PopupMenu.h"
#include "platform/MessageSink.h"

namespace zv = zylar::video;
namespace zf = zylar::fw;
namespace zp = zylar::platform;
using zv::test::FakeV4l2;

namespace {

QApplication& App() {
  // QApplication takes argc by reference and needs argc and argv for its whole life, so both are
  // static; plain locals would dangle after the first call.
  static int argc = 1;
  static char name[] = "video_settings_test";
  static char* argv[] = {name, nullptr};
  // Runs once per process. If an application already exists the pointer stays null, and the
  // instance is fetched from Qt below either way. Nothing deletes the object, so it lasts until
  // the process ends.
  static QApplication* app = qApp ? nullptr : new QApplication(argc, argv);
  (void)app;
  return *static_cast<QApplication*>(QCoreApplication::instance());
}

// The environment variable wins; without it the folder compiled in as ZYLAR_TEST_TMP is used.
std::string ShotFolder() {
  const char* dir = std::getenv("ZYLAR_SHOT_DIR");
  return dir ? dir : std::string(ZYLAR_TEST_TMP);
}

// Checks children at any depth, because findChildren searches recursively. isVisible is true only
// when the ancestors are shown as well, so the window itself must be shown for the check to cover
// anything.
void ExpectEveryControlInside(const QWidget& window) {
  for (const QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    // mapTo gives the position in window coordinates; a nested control's own geometry would be
    // relative to its parent and could look fine while it sticks out of the window.
    const QRect r(w->mapTo(&window, QPoint(0, 0)), w->size());
    EXPECT_TRUE(window.rect().contains(r)) << w->metaObject()->className() << " " << w->objectName().toStdString();
  }
}

}  // namespace

// ---- the device's controls and formats ----

TEST(V4l2Device, ListsTheEnabledControlsWithValuesAndEveryFormatWithItsFastestRate) {
  FakeV4l2 files;
  zv::test::MakeWebcam(files);
  zv::V4l2Device device(files, "/dev/video0");
  ASSERT_TRUE(device.Open());
  const auto controls = device.Controls();
  ASSERT_EQ(controls.size(), 3u);
  EXPECT_EQ(controls[0].name, "Brightness");
  EXPECT_EQ(controls[0].kind, zv::V4l2Control::Kind::kInteger);
  EXPECT_EQ(controls[0].value, 100);
  EXPECT_EQ(controls[0].maximum, 255);
  EXPECT_EQ(controls[1].kind, zv::V4l2Control::Kind::kBoolean);
  EXPECT_EQ(controls[2].kind, zv::V4l2Control::Kind::kMenu);
  ASSERT_EQ(controls[2].menu.size(), 3u);
  EXPECT_EQ(controls[2].menu[1].second, "50 Hz");
  const auto formats = device.Formats();
  ASSERT_EQ(formats.size(), 3u);
  EXPECT_EQ(zv::FormatText(formats[0]), "640 x 480, 30.00 frames/s, YUYV");
  // Frame times are in units of 100 ns: 10,000,000 / 30 gives 333333 after truncation.
  EXPECT_EQ(formats[0].frameTime, 333333);
  EXPECT_EQ(zv::FormatText(formats[1]), "320 x 240, 30.00 frames/s, YUYV");
  EXPECT_EQ(zv::FormatText(formats[2]), "1280 x 720, 10.00 frames/s, MJPG");
  // The id belongs to Brightness, as files.set shows below. 50 fits under the maximum of 255 and
  // is written; 999 and the unknown id are refused and leave no entry in files.set.
  EXPECT_TRUE(device.SetControl(0x00980900, 50));
  EXPECT_FALSE(device.SetControl(0x00980900, 999));  // outside the device's range
  EXPECT_FALSE(device.SetControl(0x12345678, 1));
  EXPECT_EQ(files.set, std::vector<std::string>{"Brightness=50"});
  // A device that fails to open can still be asked for controls and formats: both lists come back
  // empty, and the error text names the path.
  zv::V4l2Device missing(files, "/dev/video7");
  EXPECT_FALSE(missing.Open());
  EXPECT_NE(missing.LastError().find("/dev/video7"), std::string::npos);
  EXPECT_TRUE(missing.Controls().empty());
  EXPECT_TRUE(missing.Formats().empty());
}

TEST(VideoDevicePages, TheControlsPageSendsOnlyWhatWasChanged) {
  App();
  FakeV4l2 files;
  zv::test::MakeWebcam(files);
  zv::V4l2Device device(files, "/dev/video0");
  ASSERT_TRUE(device.Open());
  zv::CVideoControlsPage page(device, device.Controls());
  ASSERT_TRUE(page.Create());
  // Control ids count up from IDC_CONTROL_FIRST in the order of device.Controls(): +0 brightness,
  // +1 white balance, +2 power line frequency.
  page.Item<QSpinBox>(zv::IDC_CONTROL_FIRST)->setValue(140);
  page.Click(zv::IDC_APPLY);
  EXPECT_EQ(files.set, std::vector<std::string>{"Brightness=140"});
  page.Click(zv::IDC_CONTROL_FIRST + 1);  // automatic white balance off
  page.UserSelect(zv::IDC_CONTROL_FIRST + 2, 2);
  // OK sends the two later changes but not the brightness again, since Apply has already sent 140;
  // a repeat would show up as a fourth entry.
  page.Click(zf::IDOK);
  EXPECT_EQ(files.set, (std::vector<std::string>{"Brightness=140", "White Balance, Automatic=0",
                                                 "Power Line Frequency=2"}));
  EXPECT_EQ(page.Result(), zf::IDOK);
}

// ---- the menu ----

namespace {

// Stands in for the host. The graph calls and the format store append to one log, so a test can
// check their order as well as their presence.
struct Target final : zv::VideoSettingsTarget {
  std::string CaptureDevicePath() const override { return device; }
  void SuspendGraph() override { log.push_back("suspend"); }
  // The logged size is read at the moment of resuming, which tells whether a new format was stored
  // before or after the graph came back.
  void ResumeGraph() override {
    log.push_back("resume " + std::to_string(width) + "x" + std::to_string(height));
  }
  void LoadCaptureFormat(int* w, int* h, std::int64_t* t) const override {
    *w = width;
    *h = height;
    *t = frameTime;
  }
  void StoreCaptureFormat(int w, int h, std::int64_t t) override {
    width = w;
    height = h;
    frameTime = t;
    log.push_back("store format");
  }
  std::string AviPath() const override { return aviPath; }
  std::string AviFile() const override { return aviFile; }
  // Splits at the last slash: "/data/Video/m42.avi" becomes "/data/Video" and "m42.avi", which the
  // next file request then starts from. The path must contain a slash; with none, npos + 1 wraps
  // to 0 and both parts would hold the whole text.
  void StoreAviOutput(const std::string& path) override {
    stored.push_back(path);
    const std::size_t slash = path.rfind('/');
    aviPath = path.substr(0, slash);
    aviFile = path.substr(slash + 1);
  }
  std::vector<std::string> stored;
  std::string device = "/dev/video0";
  int width = 640, height = 480;
  std::int64_t frameTime = 0;
  std::string aviPath, aviFile;
  std::vector<std::string> log;
};

// Records the request first, then answers. An empty answer plays a cancelled dialog: it returns
// false and leaves *path untouched.
struct ScriptedChooser final : zv::AviFileChooser {
  bool Choose(QWidget*, const zv::AviFileRequest& request, std::string* path) override {
    requests.push_back(request);
    if (answer.empty()) return false;
    *path = answer;
    return true;
  }
  std::vector<zv::AviFileRequest> requests;
  std::string answer;
};

// The host's Expose page as far as the menu cares: a numbered page with its Setup button 123.
struct HostPage {
  HostPage() : page(3130) {
    page.AddButton(zv::IDC_EXPOSE_SETUP, "Setup")->setGeometry(200, 40, 60, 24);
    page.resize(300, 200);
    page.Create();
  }
  zf::CDialog page;
};

struct MenuTest : ::testing::Test {
  void SetUp() override {
    // Comes before the tests build any page, because Qt aborts when a widget is created without a
    // QApplication.
    App();
    zv::test::MakeWebcam(files);
    zf::SetPopupMenuRunner(&menus);
    zv::SetAviFileChooser(&chooser);
    zp::SetMessageSink(&messages);
  }
  // The hooks hold addresses of fixture members, which are gone after the test. The page runner is
  // reset here too, although only some tests set it, because such a runner may capture that test's
  // locals by reference.
  void TearDown() override {
    zf::SetPopupMenuRunner(nullptr);
    zv::SetAviFileChooser(nullptr);
    zv::SetPageRunner({});
    zp::SetMessageSink(nullptr);
  }
  // Reduces the i-th shown menu to id and text, so comparisons ignore the other fields of an
  // entry. at() throws if no such menu was shown, which gtest reports as a failure.
  std::vector<std::pair<int, std::string>> Shown(std::size_t i = 0) const {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& e : menus.shown.at(i).entries) out.emplace_back(e.id, e.text);
    return out;
  }
  FakeV4l2 files;
  Target target;
  zf::ScriptedPopupMenuRunner menus;
  ScriptedChooser chooser;
  zp::RecordingMessageSink messages;
};

}  // namespace

// Ids are handed out without gaps to the entries that are present, so one command's id can change:
// the filter entry is 5001 with the AVI entry before it and 5000 without. Command() gives the
// current id, or -1 for an entry left out.
TEST_F(MenuTest, EntriesFollowTheirOrderWithCommandsFrom5000) {
  HostPage host;
  struct Case {
    bool avi;
    bool device;
    std::vector<std::pair<int, std::string>> entries;
  } cases[] = {
      {true, true, {{5000, "Output File..."}, {5001, "Video Capture Filter..."}, {5002, "Video Capture Pin..."}}},
      {false, true, {{5000, "Video Capture Filter..."}, {5001, "Video Capture Pin..."}}},
      {true, false, {{5000, "Output File..."}}},
      {false, false, {}},
  };
  for (const Case& c : cases) {
    menus.shown.clear();
    // An empty device path removes both capture entries.
    target.device = c.device ? "/dev/video0" : "";
    zv::CVideoSettingsMenu menu(target, &host.page, c.avi, files);
    menu.Run();
    // The menu is shown once even in the last case, where it has no entries at all.
    ASSERT_EQ(menus.shown.size(), 1u);
    EXPECT_EQ(Shown(), c.entries);
    EXPECT_EQ(menu.Command(zv::kOutputFile), c.avi ? 5000 : -1);
    // The menu drops from the button's top-right corner.
    QWidget* button = host.page.GetDlgItem(zv::IDC_EXPOSE_SETUP);
    EXPECT_EQ(menus.shown[0].globalPos, button->mapToGlobal(QPoint(button->width(), 0)));
  }
  // A device without controls has no filter entry.
  files.controls.clear();
  menus.shown.clear();
  zv::CVideoSettingsMenu menu(target, &host.page, false, files);
  // The last case above left the path empty. It is set after the menu was built, so the pin entry
  // can only appear if Run reads the path from the target itself.
  target.device = "/dev/video0";
  menu.Run();
  EXPECT_EQ(Shown(), (std::vector<std::pair<int, std::string>>{{5000, "Video Capture Pin..."}}));
}

TEST_F(MenuTest, WithoutTheHostsButtonItSaysNotAvailable) {
  // This page has no Setup button for the menu to drop from, so a warning replaces the menu.
  zf::CDialog bare(3234);
  bare.Create();
  zv::CVideoSettingsMenu menu(target, &bare, true, files);
  menu.Run();
  EXPECT_TRUE(menus.shown.empty());
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_EQ(messages.Last().text, "Not Available");
  EXPECT_EQ(messages.Last().caption, "DirectShow Video Driver");
  // The mask keeps just the icon bits, so the message's button style plays no part here.
  EXPECT_EQ(messages.Last().style & zf::MB_ICONMASK, zf::MB_ICONWARNING);
}

TEST_F(MenuTest, TheGuiderSettingsButtonsOfTheMainWindowServeToo) {
  QWidget mainWindow;
  zf::CDialog settings(3233, &mainWindow);
  settings.AddButton(zv::IDC_GUIDER_SETUP_2, "Setup");
  settings.Create();
  zf::SetMainWindow(&mainWindow);
  // Has no button of its own, which sends the search on to the dialogs under the main window.
  zf::CDialog bare(3234);
  zv::CVideoSettingsMenu menu(target, &bare, false, files);
  EXPECT_EQ(menu.FindHostButton(), settings.GetDlgItem(zv::IDC_GUIDER_SETUP_2));
  // Added second, yet found from now on: IDC_GUIDER_SETUP goes before IDC_GUIDER_SETUP_2 whatever
  // the order of creation.
  settings.AddButton(zv::IDC_GUIDER_SETUP, "Setup");
  EXPECT_EQ(menu.FindHostButton(), settings.GetDlgItem(zv::IDC_GUIDER_SETUP));
  // mainWindow is a local, so the global pointer to it must be cleared before the test returns.
  zf::SetMainWindow(nullptr);
}

TEST_F(MenuTest, OutputFileStartsFromTheStoredFolderAndStoresTheChosenPath) {
  HostPage host;
  menus.picks = {"Output File..."};
  chooser.answer = "/data/Video/m42.avi";
  zv::CVideoSettingsMenu menu(target, &host.page, true, files);
  menu.Run();
  ASSERT_EQ(chooser.requests.size(), 1u);
  EXPECT_EQ(chooser.requests[0].title, "Select Output File");
  EXPECT_EQ(chooser.requests[0].filter, "Windows video file (*.avi)|*.avi||");
  EXPECT_EQ(chooser.requests[0].defaultExtension, "avi");
  // With nothing stored yet, the request offers a default name and an empty folder.
  EXPECT_EQ(chooser.requests[0].file, "capture.avi");
  EXPECT_EQ(chooser.requests[0].folder, "");
  EXPECT_EQ(target.stored, std::vector<std::string>{"/data/Video/m42.avi"});
  // The next choice starts there; a cancel changes nothing.
  menus.picks = {"Output File..."};
  chooser.answer.clear();
  menu.Run();
  EXPECT_EQ(chooser.requests[1].folder, "/data/Video");
  EXPECT_EQ(chooser.requests[1].file, "m42.avi");
  EXPECT_EQ(target.stored.size(), 1u);
}

TEST_F(MenuTest, ThePinPageStoresTheChosenFormatAndTheGraphIsRebuiltWithIt) {
  HostPage host;
  menus.picks = {"Video Capture Pin..."};
  std::vector<std::string> listed;
  // Takes the place of the modal loop: it creates the page, works it as a user would and returns
  // the page's result to the menu.
  zv::SetPageRunner([&](zf::CDialog& page) {
    EXPECT_TRUE(page.Create());
    for (int i = 0; i < page.GetCount(zv::IDC_FORMAT_LIST); ++i) listed.push_back(page.GetLBText(zv::IDC_FORMAT_LIST, i));
    // The row is found although the target's stored frame time is 0 and that of row 0 is 333333.
    EXPECT_EQ(page.GetCurSel(zv::IDC_FORMAT_LIST), 0);  // the stored 640 x 480
    page.UserSelect(zv::IDC_FORMAT_LIST, 1);
    page.Click(zf::IDOK);
    return page.Result();
  });
  zv::CVideoSettingsMenu menu(target, &host.page, false, files);
  menu.Run();
  EXPECT_EQ(listed.size(), 3u);
  EXPECT_EQ(target.width, 320);
  EXPECT_EQ(target.height, 240);
  EXPECT_EQ(target.frameTime, 333333);
  // "resume 320x240" proves that the store came before the resume; the other way round the entry
  // would read 640x480.
  EXPECT_EQ(target.log, (std::vector<std::string>{"suspend", "store format", "resume 320x240"}));
  // Cancelled: nothing stored, the graph resumes as it was.
  target.log.clear();
  menus.picks = {"Video Capture Pin..."};
  zv::SetPageRunner([](zf::CDialog& page) {
    page.Create();
    page.Click(zf::IDCANCEL);
    return page.Result();
  });
  menu.Run();
  // The suspend is paired with a resume after a cancel too. The size is still 320x240 from the
  // first run.
  EXPECT_EQ(target.log, (std::vector<std::string>{"suspend", "resume 320x240"}));
}

// ---- "Camera Setup" ----

namespace {
struct SetupTest : ::testing::Test {
  void SetUp() override {
    App();
    zp::SetMessageSink(&messages);
  }
  void TearDown() override { zp::SetMessageSink(nullptr); }
  zp::RecordingMessageSink messages;
  std::vector<zv::CameraSetupValues> stored;
  std::unique_ptr<zv::CCameraSetupDlg> Open(const zv::CameraSetupValues& values = {}) {
    // The callback writes into the fixture's own list, so the dialog must not outlive the fixture;
    // the tests hold it in a local.
    auto d = std::make_unique<zv::CCameraSetupDlg>(values, [this](const zv::CameraSetupValues& v) { stored.push_back(v); });
    EXPECT_TRUE(d->Create());
    return d;
  }
  // Gives the checked row for each of the 8 bits. The radio ids lie row by row, 8 to a row, so row
  // 2, bit 0 is IDC_BIT_FIRST + 16. Rows are 0 high, 1 low during integration, 2 amplifier, 3
  // always low.
  static std::vector<int> Rows(const zv::CCameraSetupDlg& d) {
    std::vector<int> rows;
    for (int bit = 0; bit < 8; ++bit) {
      // Stays -1 when no button of the column is checked, which matches no expected row.
      int checked = -1;
      for (int row = 0; row < 4; ++row) {
        if (d.IsDlgButtonChecked(zv::IDC_BIT_FIRST + 8 * row + bit)) checked = row;
      }
      rows.push_back(checked);
    }
    return rows;
  }
};
}  // namespace

TEST_F(SetupTest, RadioRowsSetTheMasks) {
  auto d = Open();
  // The defaults: bits 0, 1 low during integration, 2 amplifier, 3 high, 4-7 low.
  EXPECT_EQ(Rows(*d), (std::vector<int>{1, 1, 2, 0, 3, 3, 3, 3}));
  // The cases build on each other, starting from the default masks 0x08, 0x03 and 0x04. The first
  // click clears bit 3 from the high mask, the second sets bit 7 there, the third moves bit 7 to
  // the integration mask (0x83), and the last moves bit 0 from there to the amplifier mask (0x82
  // and 0x05).
  struct Case {
    int row, bit;
    int high, integ, amp;
  } cases[] = {
      {3, 3, 0x00, 0x03, 0x04},  // "Always Low" for bit 3
      {0, 7, 0x80, 0x03, 0x04},
      {1, 7, 0x00, 0x83, 0x04},
      {2, 0, 0x00, 0x82, 0x05},
  };
  for (const Case& c : cases) {
    d->Click(zv::IDC_BIT_FIRST + 8 * c.row + c.bit);
    EXPECT_EQ(d->Values().highBits, c.high) << c.row << " " << c.bit;
    EXPECT_EQ(d->Values().integControl, c.integ);
    EXPECT_EQ(d->Values().ampControl, c.amp);
    EXPECT_EQ(d->RowOfBit(c.bit), c.row);
  }
  d->Click(zv::IDC_DEFAULTS);
  EXPECT_EQ(Rows(*d), (std::vector<int>{1, 1, 2, 0, 3, 3, 3, 3}));
  EXPECT_EQ(d->Values().highBits, 8);
  EXPECT_EQ(d->Values().integControl, 3);
  EXPECT_EQ(d->Values().ampControl, 4);
}

TEST_F(SetupTest, OkStoresAllSevenAndABadNumberKeepsItOpen) {
  zv::CameraSetupValues values;
  values.highBits = 0x10;
  values.integControl = 0x01;
  values.ampControl = 0x20;
  values.pixW = 7.4;
  auto d = Open(values);
  // 0x10 is bit 4 in row 0, 0x01 is bit 0 in row 1 and 0x20 is bit 5 in row 2; a bit set in none
  // of the masks falls to row 3.
  EXPECT_EQ(Rows(*d), (std::vector<int>{1, 3, 3, 3, 0, 2, 3, 3}));
  EXPECT_EQ(d->GetDlgItemText(zv::IDC_PIX_W), "7.4");
  // One unreadable number blocks OK as a whole: nothing is stored and the dialog stays open, so
  // the same dialog can be corrected and confirmed below.
  d->SetDlgItemText(zv::IDC_AMP_WARMUP, "twenty");
  d->Click(zf::IDOK);
  EXPECT_TRUE(stored.empty());
  EXPECT_FALSE(d->IsEnding());
  EXPECT_EQ(messages.Count(), 1u);  // the framework's own message
  d->SetDlgItemText(zv::IDC_AMP_WARMUP, "20");
  d->SetDlgItemText(zv::IDC_READOUT_DELAY, "15");
  d->SetDlgItemText(zv::IDC_PIX_H, "8.6");
  // Row 1, bit 1 adds 0x02 to the integration mask, which goes from 0x01 to 0x03.
  d->Click(zv::IDC_BIT_FIRST + 8 * 1 + 1);
  d->Click(zf::IDOK);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].highBits, 0x10);
  EXPECT_EQ(stored[0].integControl, 0x03);
  EXPECT_EQ(stored[0].ampControl, 0x20);
  EXPECT_EQ(stored[0].ampWarmup, 20);
  EXPECT_EQ(stored[0].readoutDelay, 15);
  EXPECT_DOUBLE_EQ(stored[0].pixW, 7.4);
  EXPECT_DOUBLE_EQ(stored[0].pixH, 8.6);
  std::uint8_t high = 0, integ = 0, amp = 0;
  int warm = 0, delay = 0;
  d->GetSettings(&high, &integ, &amp, &warm, &delay);
  // 0x10 | 0x03 | 0x20 = 0x33. GetSettings still answers after OK, because the dialog object
  // outlives its closing.
  EXPECT_EQ(high | integ | amp, 0x33);
  EXPECT_EQ(warm, 20);
  EXPECT_EQ(delay, 15);
}

TEST_F(SetupTest, Dialog2003KeepsItsSizeAndEveryControlInside) {
  auto d = Open();
  // Lets pending show and layout events run before sizes are measured.
  QApplication::processEvents();
  // The size is in dialog units; MapDialogRect turns it into pixels for this dialog, so the test
  // holds no fixed pixel size.
  zf::CRect units(0, 0, 228, 177);
  zf::MapDialogRect(d.get(), &units);
  EXPECT_GE(d->width(), units.Width());
  EXPECT_GE(d->height(), units.Height());
  EXPECT_EQ(d->windowTitle().toStdString(), "Camera Setup");
  for (int id = zv::IDC_BIT_FIRST; id <= zv::IDC_BIT_LAST; ++id) ASSERT_NE(d->GetDlgItem(id), nullptr) << id;
  ExpectEveryControlInside(*d);
  const QImage shot = d->grab().toImage();
  EXPECT_GT(shot.width(), 300);
  EXPECT_TRUE(shot.save(QString::fromStdString(ShotFolder() + "/camera-setup-2003.png")));
}

TEST_F(MenuTest, TheDevicePagesOpenFromTheMenuWithEveryControlInside) {
  HostPage host;
  std::vector<std::string> titles;
  zv::SetPageRunner([&](zf::CDialog& page) {
    EXPECT_TRUE(page.Create());
    QApplication::processEvents();
    titles.push_back(page.windowTitle().toStdString());
    ExpectEveryControlInside(page);
    const QImage shot = page.grab().toImage();
    EXPECT_GT(shot.width(), 100);
    EXPECT_TRUE(shot.save(QString::fromStdString(ShotFolder() + "/video-page-" + std::to_string(page.TemplateId()) +
                                                 ".png")));
    page.Click(zf::IDCANCEL);
    return page.Result();
  });
  // Each Run uses up one pick, so the first opens the filter page and the second the pin page,
  // both through the runner above.
  menus.picks = {"Video Capture Filter...", "Video Capture Pin..."};
  zv::CVideoSettingsMenu menu(target, &host.page, false, files);
  menu.Run();
  menu.Run();
  EXPECT_EQ(titles, (std::vector<std::string>{"Video Capture Filter", "Video Capture Pin"}));
  EXPECT_TRUE(files.set.empty());  // cancelled: nothing sent
}
