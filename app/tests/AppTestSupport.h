#pragma once

// What the application tests share: the QApplication, a private registry,
// recording message and beep sinks, scripted file choosers, fake documents
// and views that stand for the image document and view, recording timers,
// and an application object set up the way the program sets it up.

#include "QtTestApp.h"
#include <QApplication>
#include <QCoreApplication>
#include <QMdiArea>
#include <QTimer>
#include <QTimerEvent>
#include <cfloat>
#include <climits>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/MainFrame.h"
#include "app/ProcessingRegistry.h"
#include "app/ZylarApp.h"
#include "framework/DocView.h"
#include "framework/Timers.h"
#include "platform/MessageSink.h"
#include "platform/Registry.h"
#include "platform/TestRegistry.h"
#include "shell/ErrorReport.h"

namespace apptest {

namespace zp = zylar::platform;
namespace zf = zylar::fw;

inline QApplication& App() { return zylar::test::EnsureApplication("zylar_app_test"); }

// Runs posted events and deferred work.
inline void Pump(int rounds = 3) { zylar::test::PumpEvents(rounds); }

// A chooser that answers from a script: each prompt takes the next list of
// files (an empty list is Cancel) and records the request.
class ScriptedChooser final : public FileChooser {
 public:
  struct Request {
    int titleId;
    unsigned flags;
    FileDialogKind kind;
  };
  std::deque<std::vector<std::string>> answers;
  std::vector<Request> requests;
  bool createResult = true;
  int destroyed = 0;

  bool CreateFileDialogs(bool) override { return createResult; }
  void DestroyFileDialogs() override { ++destroyed; }
  bool PromptFileNames(std::string& path, int titleId, unsigned flags, FileDialogKind kind, FileDialogContext*,
                       std::vector<std::string>& chosen) override {
    requests.push_back({titleId, flags, kind});
    chosen.clear();
    if (answers.empty()) return false;
    chosen = answers.front();
    answers.pop_front();
    if (chosen.empty()) return false;
    path = chosen.front();
    return true;
  }
};

// What a fake document does when it opens a path: 1 opens, any other code is
// reported through the program's reporter with the path and the open fails.
inline std::map<std::string, ImageStatus>& OpenResults() {
  static std::map<std::string, ImageStatus> results;
  return results;
}
inline std::vector<std::string>& OpenedPaths() {
  static std::vector<std::string> opened;
  return opened;
}

class FakeDoc : public zf::CDocument, public ImageDocumentSeam {
 public:
  int width = 640;
  int height = 480;
  float contrast = 1.5f;
  std::vector<int> changes;
  bool OnOpenDocument(const std::string& path) override {
    const auto it = OpenResults().find(path);
    const ImageStatus code = it == OpenResults().end() ? 1 : it->second;
    if (code != 1) {
      ReportError(code, -1, path.c_str());
      return false;
    }
    OpenedPaths().push_back(path);
    return true;
  }
  int ImageWidth() const override { return width; }
  int ImageHeight() const override { return height; }
  float ContrastValue() const override { return contrast; }
  void ImageChanged(int kind, int, int, bool) override { changes.push_back(kind); }
};

class FakeView : public zf::CView, public ImageViewSeam {
 public:
  int ticks = 0;
  std::vector<int> activations;  // 1 activate, 0 deactivate
  std::vector<int> nightModes;
  std::vector<int> placements;  // fixed size flag of each cascade placement
  bool placementFlag = true;
  CZylarView* ZylarView() override { return reinterpret_cast<CZylarView*>(this); }
  CZylarDoc* ZylarDocument() override { return reinterpret_cast<CZylarDoc*>(GetDocument()); }
  QWidget* ViewWidget() override { return this; }
  void OnTick() override { ++ticks; }
  void ActivateView(bool activate) override { activations.push_back(activate ? 1 : 0); }
  void SetNightVision(int mode) override { nightModes.push_back(mode); }
  void PlaceViewWithOffset(bool fixedSize) override { placements.push_back(fixedSize ? 1 : 0); }
  bool PlacementFlag() const override { return placementFlag; }
  void ClearPlacementFlag() override { placementFlag = false; }
};

// Timers that the test fires by hand; every one SetTimer made is kept.
class RecordedTimers {
 public:
  RecordedTimers() {
    zf::SetTimerFactory([this] {
      auto timer = std::make_unique<QTimer>();
      timer->setTimerType(Qt::VeryCoarseTimer);
      m_made.emplace_back(timer.get());
      return timer;
    });
  }
  ~RecordedTimers() { zf::SetTimerFactory({}); }
  // The newest live timer with that interval, or null.
  QTimer* Find(int intervalMs) const {
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it)
      if (*it && (*it)->isActive() && (*it)->interval() == intervalMs) return *it;
    return nullptr;
  }
  // Delivers one timeout now; false when there is no such timer.
  bool Fire(int intervalMs) const {
    QTimer* t = Find(intervalMs);
    if (!t) return false;
    QTimerEvent e(t->timerId());
    QCoreApplication::sendEvent(t, &e);
    return true;
  }

 private:
  std::vector<QPointer<QTimer>> m_made;
};

inline std::string TempFolder(const std::string& stem) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                     (stem + "-" + std::to_string(::getpid()) + " ä.d");
  std::filesystem::create_directories(root);
  return root.string();
}

// The registry, the sinks and the document factories for one case; makes
// the application object on demand.
class AppFixture {
 public:
  zp::ScopedTestRegistry registry;
  zp::RecordingMessageSink messages;
  zp::RecordingBeepSink beeps;
  zp::ScopedSinks sinks{messages, beeps};
  ScriptedChooser* chooser = nullptr;
  std::unique_ptr<CZylarApp> app;
  std::string folder;

  explicit AppFixture(bool withDocuments = true) {
    App();
    folder = TempFolder("zylar-app");
    if (withDocuments) {
      CZylarApp::SetDocumentFactories([] { return std::make_unique<FakeDoc>(); },
                                      [] { return new zf::CChildFrame; }, [] { return new FakeView; });
    } else {
      CZylarApp::SetDocumentFactories({}, {}, {});
    }
    OpenResults().clear();
    OpenedPaths().clear();
    TheProcessingRegistry().Clear();
    SetLastProcessingResult(0);
  }
  ~AppFixture() {
    if (app) {
      if (app->MainFrame()) app->MainFrame()->DestroyWindow();
      app->ExitInstance();
      app.reset();
    }
    TheProcessingRegistry().Clear();
    CZylarApp::SetDocumentFactories({}, {}, {});
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  CZylarApp::Environment Environment() const {
    CZylarApp::Environment env;
    env.programFolder = folder;
    env.channelName.clear();
    env.startDetached = [](const std::string&, const std::string&) { return true; };
    return env;
  }
  CZylarApp& Make(CZylarApp::Environment env) {
    app = std::make_unique<CZylarApp>(std::move(env));
    auto scripted = std::make_unique<ScriptedChooser>();
    chooser = scripted.get();
    app->SetFileChooser(std::move(scripted));
    return *app;
  }
  CZylarApp& Make() { return Make(Environment()); }
  // Made and started; the main frame exists.
  CMainFrame& Start(const std::vector<std::string>& args = {}) {
    Make();
    const bool started = app->InitInstance(args);
    EXPECT_TRUE(started);
    Pump();
    return *app->MainFrame();
  }
  // Opens a fake document with a window.
  FakeDoc* OpenFake(const std::string& path) {
    return dynamic_cast<FakeDoc*>(app->OpenDocumentFile(path, true));
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& r : messages.Shown()) out.push_back(r.text);
    return out;
  }
};

inline FakeView* ViewOf(zf::CDocument* doc) {
  return doc && !doc->Views().empty() ? dynamic_cast<FakeView*>(doc->Views().front()) : nullptr;
}

inline QMdiSubWindow* FrameOf(zf::CDocument* doc) {
  FakeView* v = ViewOf(doc);
  return v ? v->GetParentFrame() : nullptr;
}

// Writes a value of the settings table's key as the registry holds it.
inline void StoreSettingWord(const char* name, std::uint32_t value) {
  zp::RegKey key = zp::kNoKey;
  ASSERT_EQ(zp::RegCreateKey(zp::HKEY_CURRENT_USER, "Software\\Halvane\\Zylar QX Parvo\\CurrentVersion", &key),
            zp::ERROR_SUCCESS);
  zp::RegSetDword(key, name, value);
  zp::RegCloseKey(key);
}

inline std::uint32_t StoredSettingWord(const char* name) {
  zp::RegKey key = zp::kNoKey;
  if (zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Halvane\\Zylar QX Parvo\\CurrentVersion", &key) !=
      zp::ERROR_SUCCESS)
    return 0xDEADBEEF;
  std::uint32_t v = 0xDEADBEEF, size = 4, type = 0;
  zp::RegQueryValue(key, name, &type, &v, &size);
  zp::RegCloseKey(key);
  return v;
}

}  // namespace apptest
