// The program's face: the splash at start-up (left out for automation,
// embedding and DDE starts, closed at its time or early by a key or a
// click, kept live while start-up runs), the version text, the About box
// with its camera line, and the hyperlink control.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTest>
#include <QThread>
#include <atomic>
#include <set>

#include "AppTestSupport.h"
#include "app/AboutDlg.h"
#include "app/AppIds.h"
#include "app/CameraBinding.h"
#include "app/Splash.h"
#include "framework/DialogItems.h"
#include "framework/Help.h"
#include "framework/Services.h"

namespace {

using namespace apptest;
namespace cmd = zylar::app::cmd;

// Searches the top-level widgets by object name rather than asking the application object, so it
// also finds a splash left behind after that object has gone. Null means that none is visible.
QWidget* SplashWindowOnScreen() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QStringLiteral("Splash") && w->isVisible()) return w;
  return nullptr;
}

// Samples every second pixel of every second row. A window that painted nothing but its background
// would give a single colour, so the size of the set tells whether something was drawn.
std::set<QRgb> ColoursOf(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  return colours;
}

TEST(Splash, ShowsAtStartUpButNotForAutomationEmbeddingOrDde) {
  {
    // The inner block destroys the fixture, and with it the application object, before the check
    // that no splash window is left.
    AppFixture f;
    f.Start();
    ASSERT_NE(f.app->Splash(), nullptr);
    CSplashWnd* window = f.app->Splash()->Window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(480, 300));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    const QImage shot = window->grab().toImage();
    shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/app-splash.png"));
    EXPECT_GT(ColoursOf(shot).size(), 20u);  // sky, stars and text
  }
  EXPECT_EQ(SplashWindowOnScreen(), nullptr);  // gone with the program
  for (const char* option : {"-automation", "-Embedding", "-dde"}) {
    SCOPED_TRACE(option);
    AppFixture f;
    f.Start({option});
    EXPECT_EQ(f.app->Splash(), nullptr);
    EXPECT_EQ(SplashWindowOnScreen(), nullptr);
  }
}

// A start that only hands its file to the running instance shows no splash.
TEST(Splash, NoneWhenTheStartHandsItsFileToTheRunningInstance) {
  AppFixture f;
  const std::string channel = f.folder + "/channel";
  // The running instance listens on a thread of its own, so that this
  // thread's start can wait for it.
  QThread thread;
  // Has no parent, as moveToThread requires. Functions invoked on it run in the event loop of that
  // thread.
  QObject context;
  context.moveToThread(&thread);
  thread.start();
  // Atomic because the command handler counts on the listening thread while the test reads on its
  // own.
  std::atomic<int> received{0};
  zf::SingleInstance* first = nullptr;
  // The blocking connection returns only after Listen() has been called, so the start below cannot
  // run too early to find the first instance.
  QMetaObject::invokeMethod(
      &context,
      [&] {
        first = new zf::SingleInstance(channel);
        first->SetCommandHandler([&](const std::string&) { ++received; });
        first->Listen();
      },
      Qt::BlockingQueuedConnection);
  CZylarApp::Environment env = f.Environment();
  // The fixture's own environment has an empty channel name; this start needs the name the first
  // instance listens on.
  env.channelName = channel;
  f.Make(env);
  // A start that hands over returns false, so the fixture's Start(), which expects true and then
  // uses the main frame, cannot be used here.
  EXPECT_FALSE(f.app->InitInstance({f.folder + "/m42.fit"}));
  EXPECT_TRUE(f.app->HandedOver());
  EXPECT_EQ(f.app->Splash(), nullptr);
  EXPECT_EQ(SplashWindowOnScreen(), nullptr);
  // Deleted on the thread that made it, and before quit(): once the event loop has ended, this
  // blocking call would never return.
  QMetaObject::invokeMethod(&context, [&] { delete first; }, Qt::BlockingQueuedConnection);
  thread.quit();
  thread.wait();
  // Read after wait(), when the handler can no longer run. The one file must have arrived as
  // exactly one command.
  EXPECT_EQ(received.load(), 1);
}

TEST(Splash, AKeyOrAButtonClosesItBeforeItsTime) {
  struct Case {
    const char* name;
    bool key;
    Qt::MouseButton button;
  } cases[] = {{"left click", false, Qt::LeftButton},
               {"right click", false, Qt::RightButton},
               {"middle click", false, Qt::MiddleButton},
               {"key", true, Qt::NoButton}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be in place before Start(), or the splash's 4000 ms timer is made without being
    // recorded and Find(4000) returns null.
    RecordedTimers timers;
    AppFixture f;
    f.Start();
    ASSERT_NE(f.app->Splash(), nullptr);
    // A QPointer turns null when its widget is deleted, which tells a destroyed window from one
    // that is merely hidden.
    QPointer<CSplashWnd> window = f.app->Splash()->Window();
    ASSERT_NE(timers.Find(4000), nullptr);
    if (c.key) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
      QCoreApplication::sendEvent(window, &press);
      EXPECT_TRUE(press.isAccepted());
    } else {
      QTest::mousePress(window, c.button, Qt::NoModifier, QPoint(20, 20));
    }
    // Lets a deferred deletion run before the window is tested for null.
    Pump();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(f.app->Splash(), nullptr);
    // Find() counts active timers only, so null here means that the timer was stopped or deleted
    // along with the splash.
    EXPECT_EQ(timers.Find(4000), nullptr);
  }
}

// Start-up lets the splash's events through between its steps: a click
// that reaches the splash as soon as it shows has closed it before
// start-up returns, before the test's own event loop ran.
TEST(Splash, StartUpKeepsItLive) {
  // Watches the events of the whole application, since the splash window does not exist yet when
  // the filter is installed. It returns false so that each event still reaches its target.
  struct ClickOnShow : QObject {
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Show && watched->objectName() == QStringLiteral("Splash")) {
        auto* w = static_cast<QWidget*>(watched);
        // Posted rather than sent, so the show event finishes first and the click waits in the
        // queue until start-up processes events. The queue takes ownership of the event, hence the
        // new.
        QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
                                                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
      }
      return false;
    }
  } clicker;
  AppFixture f;
  qApp->installEventFilter(&clicker);
  // Make() and InitInstance() stand in for Start(), whose Pump() would deliver the click itself
  // and hide a start-up that never lets events through.
  f.Make();
  ASSERT_TRUE(f.app->InitInstance({}));
  qApp->removeEventFilter(&clicker);
  EXPECT_EQ(SplashWindowOnScreen(), nullptr);
}

TEST(Splash, TheTimeEndsItEvenWithoutAMainWindowUnlessItIsToWaitForOne) {
  AppFixture f;  // sinks and registry; no program started
  RecordedTimers timers;
  zf::SetMainWindow(nullptr);
  CommandLineInfo plain;
  // Start() receives the address of this pointer. It is set while the splash lives and null again
  // once it ends, by its timer or by a plain delete, so the test follows the splash through it.
  CSplash* slot = nullptr;
  ASSERT_NE(CSplash::Start(493, 4000, CSplash::kCloseOnInput | CSplash::kCloseAtDuration, plain, &slot), nullptr);
  ASSERT_NE(slot, nullptr);
  EXPECT_TRUE(timers.Fire(4000));
  Pump();
  EXPECT_EQ(slot, nullptr);
  // Without flag 4 it waits for the main window, 100 ms at a time.
  ASSERT_NE(CSplash::Start(493, 4000, CSplash::kCloseOnInput, plain, &slot), nullptr);
  // The time is up but there is no main window, so the splash stays and a 100 ms timer takes over.
  // The first 100 ms timeout changes nothing; the second, after a main window is set, ends the
  // splash.
  EXPECT_TRUE(timers.Fire(4000));
  Pump();
  ASSERT_NE(slot, nullptr);
  EXPECT_TRUE(timers.Fire(100));
  Pump();
  ASSERT_NE(slot, nullptr);
  QWidget main;
  // The widget is never shown: being registered as the main window is enough to end the wait.
  zf::SetMainWindow(&main);
  EXPECT_TRUE(timers.Fire(100));
  Pump();
  EXPECT_EQ(slot, nullptr);
  // Cleared while the local widget still exists, so that no later code is left with a pointer to a
  // destroyed window.
  zf::SetMainWindow(nullptr);
  // Flag 2 shows it whatever the command line; a missing bitmap shows nothing.
  CommandLineInfo automated;
  // The same call is made twice with this command line: without flag 2 it returns null and leaves
  // the slot null, with it the splash appears.
  automated.runAutomated = true;
  EXPECT_EQ(CSplash::Start(493, 4000, 5, automated, &slot), nullptr);
  CSplash* shown = CSplash::Start(493, -1, 5 | CSplash::kIgnoreCommandLine, automated, &slot);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(timers.Find(4000), nullptr);  // -1: no timer, it stays until closed
  delete shown;
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(CSplash::Start(999, 4000, 5, plain, &slot), nullptr);
  EXPECT_EQ(slot, nullptr);
}

TEST(VersionText, SpecialBuildsShowTheBuildAndVersionsCompareInHundredths) {
  // The minor number is padded to two digits, so 2 and 4 give 2.04. The third number, 7, appears
  // as .07 only when the flag after it is true.
  EXPECT_EQ(FormatProgramVersionText({2, 4, 7, false, ""}), "Zylar QX Parvo Edition Version 2.04");
  EXPECT_EQ(FormatProgramVersionText({2, 4, 7, true, ""}), "Zylar QX Parvo Edition Version 2.04.07");
  EXPECT_EQ(FormatProgramVersionText({3, 10, 0, false, ""}), "Zylar QX Parvo Edition Version 3.10");
  const ProgramVersion& built = BuildProgramVersion();
  EXPECT_EQ(GetProgramVersionText(), FormatProgramVersionText(built));
  EXPECT_EQ(FormatLegalNotice({2, 0, 0, false, "Copyright line"}),
            "Copyright line\nZylar QX Parvo uses Qt, libpng, libjpeg, libtiff, libusb and GStreamer under their own "
            "licences.");
  // Versions are compared as hundredths: 205 is written 2.05 and 2000 is written 20.00. Equal
  // versions give no line, an older library is named just as a newer one is, and -1 stands for no
  // library.
  struct Case {
    int program;
    int camera;
    const char* line;
  } cases[] = {{204, 204, ""},
               {204, 205, "Camera Control DLL Version 2.05\n"},
               {200, 199, "Camera Control DLL Version 1.99\n"},
               {200, 2000, "Camera Control DLL Version 20.00\n"},
               {204, -1, "Camera Control DLL not loaded\n"}};
  for (const Case& c : cases) EXPECT_EQ(CameraVersionLine(c.program, c.camera), c.line) << c.camera;
}

// The About box as the program opens it: Help > About, with the camera line
// of the library bound at the time.
TEST(AboutBox, HelpAboutInTheRunningProgramShowsTheVersionAndTheCameraLine) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  // Found by its menu text and then triggered, so the test takes the same path as a user and also
  // proves that the menu entry is connected.
  QAction* about = nullptr;
  for (QAction* top : frame.menuBar()->actions())
    if (QMenu* menu = top->menu())
      for (QAction* a : menu->actions())
        if (a->text().startsWith(QStringLiteral("&About"))) about = a;
  ASSERT_NE(about, nullptr);
  ASSERT_TRUE(about->isEnabled());
  const std::string version = GetProgramVersionText();
  const std::string legal = FormatLegalNotice(BuildProgramVersion());
  struct Case {
    const char* name;
    int (*getVer)();
    std::string line;
  } cases[] = {{"not bound", nullptr, "Camera Control DLL not loaded\n"},
               {"same version", [] { return VersionHundredths(BuildProgramVersion()); }, ""},
               {"another version", [] { return 311; }, "Camera Control DLL Version 3.11\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only this one entry point is replaced, so no library has to be loaded; null is what the
    // About box reads as not loaded.
    CameraBinding().entry.CCDGetVer = c.getVer;
    std::string text;
    std::string link;
    QImage shot;
    // Queued before trigger(), which does not return until the dialog closes. The timer fires in
    // the dialog's own event loop, copies what is needed while the dialog exists, and clicks OK to
    // let trigger() return.
    QTimer::singleShot(0, &frame, [&] {
      auto* dialog = frame.findChild<CAboutDlg*>();
      ASSERT_NE(dialog, nullptr);
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_EQ(dialog->windowTitle(), "About Zylar QX");
      text = dialog->GetDlgItemText(CAboutDlg::kVersionText);
      link = dialog->LinkControl()->Link();
      EXPECT_EQ(dialog->GetDlgItemText(CAboutDlg::kContactText), "For information or technical support, contact");
      shot = dialog->grab().toImage();
      dialog->Click(zp::IDOK);
    });
    about->trigger();
    // The camera line brings its own line break, so when it is empty the legal notice follows
    // directly under the version.
    EXPECT_EQ(text, version + "\n" + c.line + legal);
    EXPECT_EQ(link, QUrl::fromLocalFile(QString::fromStdString(f.folder + "/README.md")).toString().toStdString());
    // Also fails when the timer function found no dialog, since the image then stays null.
    ASSERT_FALSE(shot.isNull());
    if (std::string(c.name) == "another version")
      shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/app-about.png"));
    EXPECT_GT(ColoursOf(shot).size(), 3u);
  }
  CameraBinding().entry.CCDGetVer = nullptr;
}

TEST(StaticLink, AClickOpensTheLinkOrBeepsAndAnEmptyLinkDoesNothing) {
  AppFixture f;
  std::vector<std::string> urls;
  // Captured by reference, so each case can decide what the opener answers.
  bool opens = true;
  zf::SetUrlOpener([&](const std::string& url) {
    urls.push_back(url);
    return opens;
  });
  struct Case {
    const char* name;
    std::string link;
    QString text;
    bool opens;
    std::vector<std::string> urls;
    bool beep;
    QColor colour;
  } cases[] = {
      {"empty link and text", "", "", true, {}, false, CStaticLink::kUnvisited},
      {"link", "file:///opt/zylar/README.md", "README", true, {"file:///opt/zylar/README.md"}, false,
       CStaticLink::kVisited},
      {"the text stands for an empty link", "", "https://example.invalid/", true, {"https://example.invalid/"}, false,
       CStaticLink::kVisited},
      {"a link that cannot be opened", "file:///none", "x", false, {"file:///none"}, true, CStaticLink::kUnvisited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    urls.clear();
    f.beeps.Clear();
    opens = c.opens;
    CStaticLink link(c.link);
    link.setText(c.text);
    link.resize(200, 20);
    // A new link starts in the unvisited colour, so a visited colour after the click can only come
    // from the click.
    EXPECT_EQ(link.CurrentColour(), CStaticLink::kUnvisited);
    EXPECT_TRUE(link.font().underline());
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(urls, c.urls);
    // A failed opening gives exactly one beep. An empty link with empty text gives none, because
    // the opener is not even called.
    EXPECT_EQ(f.beeps.Beeps(), c.beep ? std::vector<int>{static_cast<int>(zp::MB_OK)} : std::vector<int>{});
    // The colour changes only when the opener reports success: the case that returns false records
    // its address but stays unvisited.
    EXPECT_EQ(link.CurrentColour(), c.colour);
    EXPECT_EQ(link.palette().color(QPalette::WindowText), c.colour);
    // Other buttons open nothing.
    urls.clear();
    QTest::mouseClick(&link, Qt::RightButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_TRUE(urls.empty());
  }
  // The opener refers to local variables of this test, so it has to be removed before they go out
  // of scope.
  zf::SetUrlOpener({});
}

}  // namespace
