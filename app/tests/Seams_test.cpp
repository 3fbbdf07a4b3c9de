/*
 * Checks the points where the program meets code supplied from outside: the camera library, the
 * processing dialogs, the open documents and the help viewer. The fake camera library and the host
 * callback write into one shared list, so a test can compare the order of events on both sides.
 * The fake's entry points capture nothing and reach their data through a static pointer, so the
 * fixture sets that pointer before the application starts and clears it after the application has
 * gone. Tests on the plain AppFixture start with no camera library bound.
 */
#include <gtest/gtest.h>

#include <QEvent>
#include <QHelpEvent>
#include <QToolBar>
#include <QToolButton>
#include <QWhatsThis>
#include <fstream>

#include "AppTestSupport.h"
#include "app/AppIds.h"
#include "app/CalibrationSetup.h"
#include "app/CameraBinding.h"
#include "framework/Help.h"
#include "zylar/CVScript.h"

namespace {

using namespace apptest;
namespace cmd = zylar::app::cmd;

// A scripting object that counts its page activations (every other slot answers 0).
struct FakeScript final : CVScript {
  // Raised by ActivateAllPages, so it shows whether start-up got as far as the script object.
  int activations = 0;
  double Reserved00() override { return 0; }
  const char* GetLastMessage() override { return ""; }
  int Reserved02() override { return 0; }
  void Reserved03(int) override {}
  int Reserved04(int, int) override { return 0; }
  // The buffer slots hand back the caller's own pointer and write nothing, so the text in it stays
  // as the caller left it.
  char* Reserved05(char* buffer) override { return buffer; }
  char* Reserved06(char* buffer) override { return buffer; }
  char* Reserved07(char* buffer) override { return buffer; }
  int Reserved08(int, int, int, int, int) override { return 0; }
  int Reserved09() override { return 0; }
  float Reserved10() override { return 0; }
  float Reserved11() override { return 0; }
  int Reserved12() override { return 0; }
  void Reserved13() override {}
  void Reserved14(int, int) override {}
  int Reserved15(int, int) override { return 0; }
  void Reserved16() override {}
  int ActivateAllPages() override { return ++activations; }
  int Reserved18() override { return 0; }
  void Reserved19(int, int, int, int) override {}
  int Reserved20(int, int, int, int, int, int, int, int, int, int, int) override { return 0; }
  int Reserved21(int, int, int) override { return 0; }
  void Reserved22(int, int) override {}
  int* Reserved23(int* value) override { return value; }
  void Reserved24(int, int, int, int, int, int, int, int, int, int) override {}
  short Reserved25() override { return 0; }
  double Reserved26() override { return 0; }
  int Reserved27() override { return 0; }
  int Reserved28() override { return 0; }
  void Reserved29() override {}
  int Reserved30() override { return 0; }
  int Reserved31() override { return 0; }
  int Reserved32(int, int, int, int, int) override { return 0; }
  void Reserved33(int, int, int) override {}
  int Reserved34(int, int) override { return 0; }
  int Reserved35() override { return 0; }
  void Reserved36(int) override {}
  int Reserved37() override { return 0; }
  double Reserved38() override { return 0; }
  void Reserved39(int, int) override {}
  void Reserved40(short*, short*, short*, short*, short*, short*) override {}
  int Reserved41() override { return 0; }
  int Reserved42(int, int) override { return 0; }
  int Reserved43(int, int) override { return 0; }
  int Reserved44(int, int, int) override { return 0; }
  int Reserved45(int, int, int) override { return 0; }
  void Reserved46(int) override {}
  int Reserved47(int) override { return 0; }
};

// The camera library as the tests bind it: what each export was asked.
struct FakeCamera {
  // The way from the captureless entry points to the fake's data. It must point at a live object
  // while an entry point that uses it can still be called.
  static FakeCamera* current;
  // RecordingCallback's destructor appends here too, which puts library calls and the end of the
  // callback in one sequence.
  std::vector<std::string> calls;
  // The answer of ShowCCDControl; 0 plays a window that cannot be shown.
  int showResult = 1;
  // ShowCCDControl does not change this, so IsCCDControlVisible answers 0 until a test sets it.
  bool visible = false;
  HWND window = nullptr;
  void* frame = nullptr;
  CVCallback* callback = nullptr;
  FakeScript script;
  // The one event type the fake filter swallows. It lies in Qt's range for custom events, so Qt's
  // built-in events do not match it.
  QEvent::Type consumed = static_cast<QEvent::Type>(QEvent::User + 41);

  // Builds the table of exports. Three of them log their calls (InitCCDControl, ShutdownCCDDLL and
  // ShowCCDControl); the others answer quietly, so exact comparisons of the log are not disturbed
  // by polling.
  zylar::CameraControlEntryPoints Entries() {
    zylar::CameraControlEntryPoints e;
    e.InitCCDControl = [](HWND w, void* f, CVCallback* c) {
      current->calls.push_back("InitCCDControl");
      current->window = w;
      current->frame = f;
      current->callback = c;
    };
    e.ShutdownCCDDLL = [] {
      current->calls.push_back("ShutdownCCDDLL");
      // The host deletes the callback after this call, so the pointer is dropped here.
      current->callback = nullptr;
    };
    e.IsCCDControlVisible = [] { return current->visible ? 1 : 0; };
    e.ShowCCDControl = [](int show) {
      current->calls.push_back("ShowCCDControl " + std::to_string(show));
      return current->showResult;
    };
    e.PreGetCCDImage = [](int, ImageDescriptor*, char*) { return 0; };
    e.GetCCDImage = [](int, float*, int, int) {};
    e.CCDSubframeAdjust = [](CCDRect) {};
    e.CCDIsActive = [] { return 0; };
    e.CCDAbortSequence = [] {};
    e.CCDGetVer = [] { return 204; };
    // 1 takes the event away from its receiver, 0 lets it through.
    e.FilterDLLMsg = [](CCDMessage* m) {
      return static_cast<QEvent*>(m->event)->type() == current->consumed ? 1 : 0;
    };
    e.CCDScript = []() -> CVScript* { return &current->script; };
    e.GetCCDBuffer = []() -> unsigned short* { return nullptr; };
    e.SetCalValid = [](bool) {};
    e.DoColorSynthesis = [](int, int, float*, float*, float*, float*) { return false; };
    return e;
  }
};
FakeCamera* FakeCamera::current = nullptr;

// The host callback; its end is recorded with what the library had been told.
struct RecordingCallback final : CVCallback {
  // Null means that a callback's end is not recorded. It has to be cleared before the vector it
  // points to is destroyed.
  static std::vector<std::string>* log;
  void Notify(int, int) override {}
  bool Reserved1(int, int, int, int) override { return false; }
  std::uint8_t Reserved2() override { return 0; }
  int Reserved3(int) override { return 0; }
  bool Reserved4(int, int, int) override { return false; }
  int Reserved5() override { return 0; }
  bool Query(int, int) override { return false; }
  bool GuiderNotify(int, void*) override { return false; }
  bool Reserved8(int, int) override { return false; }
  int Reserved9(int) override { return 0; }
  void ShowHelp(int) override {}
  void Reserved11(int) override {}
  bool SetNightVision(int) override { return false; }
  int Reserved13() override { return 273; }
  ~RecordingCallback() override {
    if (log) log->push_back("callback deleted");
  }
};
std::vector<std::string>* RecordingCallback::log = nullptr;

// Installs a callback factory and a library binder that start-up uses, so both have to be in place
// before Start is called.
struct CameraFixture : AppFixture {
  FakeCamera camera;
  CameraFixture() {
    FakeCamera::current = &camera;
    RecordingCallback::log = &camera.calls;
    SetCameraCallbackFactory([] { return std::make_unique<RecordingCallback>(); });
    // Plays the loading of the library: the entry table is filled first, then InitCCDControl is
    // called through it, and true reports success. The lambda holds this fixture's address, so the
    // destructor has to remove it.
    SetCameraLibraryBinder([this](QWidget* window, CMainFrame* frame, CVCallback* callback) {
      CameraBinding().entry = camera.Entries();
      CameraBinding().entry.InitCCDControl(reinterpret_cast<HWND>(window), frame, callback);
      return true;
    });
  }
  // The application must end first: its shut-down still calls entry points through
  // FakeCamera::current, and the callback's end is logged into camera.calls. Left to the base
  // class, app would be destroyed after the camera member. A test may have called ExitInstance
  // already, so that call has to bear being repeated.
  ~CameraFixture() {
    if (app) {
      app->ExitInstance();
      app.reset();
    }
    SetCameraCallbackFactory({});
    SetCameraLibraryBinder({});
    RecordingCallback::log = nullptr;
    FakeCamera::current = nullptr;
  }
};

TEST(CameraSeam, StartupBindsShowsTheWindowAndActivatesItsPages) {
  CameraFixture f;
  CMainFrame& frame = f.Start();
  EXPECT_TRUE(f.app->IsCameraLibraryLoaded());
  EXPECT_EQ(f.camera.calls, (std::vector<std::string>{"InitCCDControl", "ShowCCDControl 1"}));
  // The frame is converted to QWidget before the cast, as the binder does it, because a base class
  // part may lie at another address than the whole object.
  EXPECT_EQ(f.camera.window, reinterpret_cast<HWND>(static_cast<QWidget*>(&frame)));
  EXPECT_EQ(f.camera.frame, &frame);
  EXPECT_EQ(f.camera.callback, CameraBinding().callback.get());
  EXPECT_NE(f.camera.callback, nullptr);
  EXPECT_EQ(f.camera.script.activations, 1);
  EXPECT_EQ(GetSettingBool(zylar::app::row::kCameraShown), 1);
}

// The exit order: the callback outlives the library's shut-down.
TEST(CameraSeam, TheCallbackIsDeletedOnlyAfterTheLibraryShutDown) {
  CameraFixture f;
  f.Start();
  // The window is closed before ExitInstance, the order of a normal exit.
  EXPECT_TRUE(f.app->MainFrame()->close());
  f.app->ExitInstance();
  // Just the last two entries matter here; those from start-up and closing come before them.
  const std::vector<std::string> tail(f.camera.calls.end() - 2, f.camera.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"ShutdownCCDDLL", "callback deleted"}));
  EXPECT_FALSE(CameraBinding().IsBound());
  EXPECT_EQ(CameraBinding().callback, nullptr);
}

// Loaded and bound differ: after the unload IsCameraLibraryLoaded still answers true, while
// IsBound gives the present state. Activation of the pages has to wait for a successful show, so
// its count stays 0.
TEST(CameraSeam, AWindowThatCannotBeShownUnloadsTheLibrary) {
  CameraFixture f;
  f.camera.showResult = 0;
  f.Start();
  EXPECT_TRUE(f.app->IsCameraLibraryLoaded());
  EXPECT_FALSE(CameraBinding().IsBound());
  EXPECT_EQ(f.camera.calls, (std::vector<std::string>{"InitCCDControl", "ShowCCDControl 1", "ShutdownCCDDLL"}));
  EXPECT_EQ(f.camera.script.activations, 0);
  // Without the library the frame asks nothing of it.
  f.app->MainFrame()->ShowCameraWindow(true);
  EXPECT_EQ(f.camera.calls.size(), 3u);
}

TEST(CameraSeam, TheLibrarySeesEveryEventFirst) {
  CameraFixture f;
  f.Start();
  // Lists the types of the events that got past the library's filter.
  struct Receiver : QObject {
    std::vector<int> seen;
    bool event(QEvent* e) override {
      seen.push_back(static_cast<int>(e->type()));
      return true;
    }
  } receiver;
  QEvent consumed(f.camera.consumed);
  QEvent passed(static_cast<QEvent::Type>(QEvent::User + 42));
  QCoreApplication::sendEvent(&receiver, &consumed);
  QCoreApplication::sendEvent(&receiver, &passed);
  EXPECT_EQ(receiver.seen, std::vector<int>{QEvent::User + 42});
  UnloadCameraControl();
  // The same event that was swallowed before now arrives, so the list grows from one entry to two.
  QCoreApplication::sendEvent(&receiver, &consumed);
  EXPECT_EQ(receiver.seen.size(), 2u);
}

TEST(CameraSeam, WithoutABinderTheProgramRunsWithoutCamera) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  EXPECT_FALSE(f.app->IsCameraLibraryLoaded());
  EXPECT_EQ(CameraBinding().callback, nullptr);
  zf::CmdUI ui(cmd::kCameraWindow);
  // The router writes the command's state into ui, which is how a menu entry would learn that it
  // is disabled.
  frame.Router().Update(ui);
  EXPECT_FALSE(ui.Enabled());
}

TEST(ProcessingSeam, RegisteredDialogsRunUnregisteredOnesDoNot) {
  AppFixture f;
  ProcessingRegistry& registry = TheProcessingRegistry();
  int result = 0;
  EXPECT_FALSE(registry.RunDialog(32786, nullptr, &result));
  std::vector<CZylarDoc*> targets;
  registry.RegisterDialog(32786, [&](CZylarDoc* t) {
    targets.push_back(t);
    return 3;
  });
  // No document stands behind this pointer. It is just a non-null address to recognise again, and
  // the handler stores it without looking inside.
  CZylarDoc* doc = reinterpret_cast<CZylarDoc*>(&result);
  EXPECT_TRUE(registry.RunDialog(32786, doc, &result));
  EXPECT_EQ(result, 3);
  // A second registration under the same id replaces the first: the result becomes 1, and targets
  // keeps its single entry from the earlier run.
  registry.RegisterDialog(32786, [&](CZylarDoc*) { return 1; });
  EXPECT_TRUE(registry.RunDialog(32786, nullptr, &result));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(targets, std::vector<CZylarDoc*>{doc});
  // Registering an empty handler withdraws the dialog.
  registry.RegisterDialog(32786, nullptr);
  EXPECT_FALSE(registry.HasDialog(32786));
  EXPECT_FALSE(registry.HasCombineDriver());
  CalibrationSetup setup;
  EXPECT_FALSE(registry.RunCalibrationSetup(setup));
}

TEST(DocumentSeam, EveryDocumentIsUpdatedWithTheKind) {
  AppFixture f;
  f.Start();
  FakeDoc* a = f.OpenFake("/d/a.fit");
  FakeDoc* b = f.OpenFake("/d/b.fit");
  // The kind is passed through unchanged, and both documents receive it exactly once.
  UpdateAllDocuments(4);
  EXPECT_EQ(a->changes, std::vector<int>{4});
  EXPECT_EQ(b->changes, std::vector<int>{4});
}

TEST(ContextHelp, AClickInWhatsThisModeShowsTheCommandsHelpPage) {
  AppFixture f;
  std::filesystem::create_directories(f.folder + "/help");
  std::ofstream(f.folder + "/help/open.html") << "<html></html>";
  // A line of the map holds a context number and a page name. The number for a command is 0x10000
  // plus its id, the sum that the click below has to arrive at.
  std::ofstream(f.folder + "/help/context.map") << (std::to_string(0x10000 + cmd::kOpen) + " open.html\n");
  std::vector<std::string> urls;
  zf::SetUrlOpener([&](const std::string& url) {
    urls.push_back(url);
    return true;
  });
  CMainFrame& frame = f.Start();
  ASSERT_TRUE(frame.ExecuteCommand(cmd::kContextHelp));
  EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
  auto* button = qobject_cast<QToolButton*>(frame.ToolBar()->widgetForAction(frame.ToolbarAction(cmd::kOpen)));
  ASSERT_NE(button, nullptr);
  // Qt wants the position twice, relative to the button and on the screen.
  QHelpEvent help(QEvent::WhatsThis, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
  // Handling this one event both opens the page and leaves the What's This mode.
  QCoreApplication::sendEvent(button, &help);
  EXPECT_FALSE(QWhatsThis::inWhatsThisMode());
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_NE(urls[0].find("open.html"), std::string::npos);
  // The opener refers to the local urls, which is destroyed before the fixture, so it is removed
  // here.
  zf::SetUrlOpener({});
}

}  // namespace
