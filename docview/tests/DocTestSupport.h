#pragma once

// What the document tests share: the QApplication, a private registry,
// recording message and beep sinks, a scripted file chooser, scripted New
// Image and save confirmation dialogs, a fake image view, small image
// fixtures and an application object started the way the program starts.

#include "QtTestApp.h"
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/FileChooser.h"
#include "app/MainFrame.h"
#include "app/ZylarApp.h"
#include "docview/DocumentSeams.h"
#include "docview/Documents.h"
#include "docview/ZylarDoc.h"
#include "engine/ImageFiles.h"
#include "engine/Utilities.h"
#include "engine/ImageStore.h"
#include "framework/DocView.h"
#include "platform/MessageSink.h"
#include "platform/TestRegistry.h"
#include "shell/ErrorReport.h"

namespace doctest {

namespace zp = zylar::platform;
namespace zf = zylar::fw;

inline QApplication& App() { return zylar::test::EnsureApplication("zylar_docview_test"); }

inline void Pump(int rounds = 3) { zylar::test::PumpEvents(rounds); }

// Answers each prompt with the next scripted list of files (empty: Cancel);
// before answering, `onPrompt` may act as the dialog's own controls do (pick
// a File Format). Records titles, flags, kinds and the proposed names.
class ScriptedChooser final : public FileChooser {
 public:
  struct Request {
    std::string proposed;
    int titleId;
    unsigned flags;
    FileDialogKind kind;
  };
  std::deque<std::vector<std::string>> answers;
  std::vector<Request> requests;
  std::function<void()> onPrompt;

  bool PromptFileNames(std::string& path, int titleId, unsigned flags, FileDialogKind kind, FileDialogContext*,
                       std::vector<std::string>& chosen) override {
    requests.push_back({path, titleId, flags, kind});
    chosen.clear();
    if (onPrompt) onPrompt();
    if (answers.empty()) return false;
    chosen = answers.front();
    answers.pop_front();
    if (chosen.empty()) return false;
    path = chosen.front();
    return true;
  }
};

// The New Image and save confirmation dialogs, answering from scripts.
class ScriptedPrompts final : public DocumentPrompts {
 public:
  struct NewImageAnswer {
    int result;
    int width, height, colour;
  };
  std::deque<NewImageAnswer> newImage;
  std::deque<int> confirmations;
  std::vector<std::string> confirmed;  // the names each confirmation showed
  std::vector<std::vector<int>> newImageShown;

  ScriptedPrompts() { SetDocumentPrompts(this); }
  ~ScriptedPrompts() override { SetDocumentPrompts(nullptr); }
  int RunNewImage(int& width, int& height, int& colour) override {
    newImageShown.push_back({width, height, colour});
    if (newImage.empty()) return zp::IDCANCEL;
    const NewImageAnswer a = newImage.front();
    newImage.pop_front();
    if (a.result == zp::IDOK) {
      width = a.width;
      height = a.height;
      colour = a.colour;
    }
    return a.result;
  }
  int RunSaveConfirmation(const std::string& name) override {
    confirmed.push_back(name);
    if (confirmations.empty()) return zp::IDCANCEL;
    const int a = confirmations.front();
    confirmations.pop_front();
    return a;
  }
};

// An image view as the document and the main frame see one: it counts its
// updates and keeps shapes by tag.
class FakeView : public zf::CView, public ZylarViewHooks, public ImageViewSeam {
 public:
  CZylarView* ZylarView() override { return nullptr; }
  CZylarDoc* ZylarDocument() override { return dynamic_cast<CZylarDoc*>(GetDocument()); }
  QWidget* ViewWidget() override { return this; }
  void OnTick() override {}
  void ActivateView(bool) override {}
  void SetNightVision(int) override {}
  void PlaceViewWithOffset(bool) override {}
  bool PlacementFlag() const override { return true; }
  void ClearPlacementFlag() override {}

  int updates = 0;
  int zoomRefreshes = 0;
  int selectionChecks = 0;
  std::vector<int> lineTags;  // the tags of the line shapes it holds
  int otherShapes = 0;
  void OnUpdate(zf::CView*, long, void*) override { ++updates; }
  void RefreshZoomKeepingFit() override { ++zoomRefreshes; }
  void ValidateSelection() override { ++selectionChecks; }
  int ShapeCount() const override { return static_cast<int>(lineTags.size()) + otherShapes; }
  bool RemoveLineShape(int tag) override {
    for (auto it = lineTags.begin(); it != lineTags.end(); ++it)
      if (*it == tag) {
        lineTags.erase(it);
        return true;
      }
    return false;
  }
};

inline FakeView* ViewOf(const zf::CDocument* doc) {
  return doc && !doc->Views().empty() ? dynamic_cast<FakeView*>(doc->Views().front()) : nullptr;
}

// A folder with a space, a dot and a non-ASCII letter in its name.
inline std::string TempFolder(const std::string& stem) {
  const std::filesystem::path root = std::filesystem::path(ZYLAR_TEST_TMP) /
                                     (stem + "-" + std::to_string(::getpid()) + " ü.d");
  std::filesystem::create_directories(root);
  return root.string();
}

inline std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An engine image filled by value(plane, x, y).
inline ImageHandle MakeImage(int width, int height, bool colour, const std::function<float(int, int, int)>& value) {
  const int size[2] = {width, height};
  ImageHandle h = nullptr;
  if (IPR_NewImage(size, colour ? 1 : 0, &h) != IPR_OK) return nullptr;
  ImageSlot* s = IPR_FindImageSlot(h);
  float* planes[3] = {colour ? s->redPlane : s->monoPlane, s->greenPlane, s->bluePlane};
  for (int p = 0; p < (colour ? 3 : 1); ++p)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) planes[p][static_cast<std::size_t>(y) * width + x] = value(p, x, y);
  return h;
}

// Plane p (0 mono or red, 1 green, 2 blue) of an image, row by row.
inline std::vector<float> Pixels(ImageHandle h, int p = 0) {
  const ImageSlot* s = IPR_FindImageSlot(h);
  if (!s) return {};
  const float* plane = p == 0 ? (s->colour ? s->redPlane : s->monoPlane) : p == 1 ? s->greenPlane : s->bluePlane;
  if (!plane) return {};
  return std::vector<float>(plane, plane + static_cast<std::size_t>(s->width) * s->height);
}

// Saves an image through the engine; the path written.
inline std::string SaveImage(ImageHandle h, const std::string& path, int format, int sampleType = 1) {
  FileOptions options;
  options.name = path;
  options.format = format;
  options.sampleType = sampleType;
  std::string written;
  EXPECT_EQ(IPR_SaveImageFile(h, &options, &written), IPR_OK) << path;
  return written;
}

// An image made by value written to path in format; the path written.
inline std::string WriteImageFile(const std::string& path, int width, int height,
                                  const std::function<float(int, int, int)>& value, int format, int sampleType = 1) {
  ImageHandle h = MakeImage(width, height, false, value);
  const std::string written = SaveImage(h, path, format, sampleType);
  IPR_DeleteImage(&h);
  return written;
}

// A FITS file written card by card: the header cards (each padded to 80
// characters, END added) and 16-bit big-endian data, in 2880-byte blocks.
inline void WriteFitsCards(std::ofstream& out, const std::vector<std::string>& cards) {
  std::string header;
  for (const std::string& c : cards) header += (c + std::string(80, ' ')).substr(0, 80);
  header += (std::string("END") + std::string(80, ' ')).substr(0, 80);
  header.resize((header.size() + 2879) / 2880 * 2880, ' ');
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
}
inline void WriteFitsData16(std::ofstream& out, const std::vector<std::int16_t>& values) {
  std::string data;
  for (std::int16_t v : values) {
    const auto u = static_cast<std::uint16_t>(v);
    data.push_back(static_cast<char>(u >> 8));
    data.push_back(static_cast<char>(u & 0xFF));
  }
  data.resize((data.size() + 2879) / 2880 * 2880, '\0');
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}
inline std::string Card(const std::string& key, const std::string& value) {
  std::string k = (key + "        ").substr(0, 8);
  std::string v = std::string(20 > value.size() ? 20 - value.size() : 0, ' ') + value;
  return k + "= " + v;
}

// Limits the size of the files this process writes while it lives, so that a
// save fails part way (the write reports an error instead of a signal).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    m_ok = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
    m_previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = m_old;
    lim.rlim_cur = bytes;
    m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_previous);
  }
  bool ok() const { return m_ok; }

 private:
  rlimit m_old{};
  void (*m_previous)(int) = SIG_DFL;
  bool m_ok = false;
};

// Takes every free slot of the image table, so that the next image cannot
// be had; gives them back at the end.
class SlotsTaken {
 public:
  SlotsTaken() {
    for (int i = 0; i < kImageSlotCount; ++i)
      if (!ImageTable[i].key && !ImageTable[i].inUse) {
        ImageTable[i].inUse = 1;
        ImageTable[i].key = reinterpret_cast<ImageHandle>(static_cast<std::uintptr_t>(0x7FFF0000u + i));
        m_taken.push_back(i);
      }
  }
  ~SlotsTaken() {
    for (int i : m_taken) IPR_InitSlot(&ImageTable[i]);
  }

 private:
  std::vector<int> m_taken;
};

// The registry, sinks, prompts and the application object of one case,
// started with the image documents and fake views.
class DocFixture {
 public:
  zp::ScopedTestRegistry registry;
  zp::RecordingMessageSink messages;
  zp::RecordingBeepSink beeps;
  zp::ScopedSinks sinks{messages, beeps};
  ScriptedPrompts prompts;
  ScriptedChooser* chooser = nullptr;
  std::unique_ptr<CZylarApp> app;
  std::string folder;

  // withFakeViews false: the program's own registration.
  explicit DocFixture(bool withFakeViews = true) {
    App();
    folder = TempFolder("zylar-doc");
    RegisterDocumentClasses();
    if (withFakeViews)
      CZylarApp::SetDocumentFactories([] { return std::make_unique<CZylarDoc>(); },
                                      [] { return new zf::CChildFrame; }, [] { return new FakeView; });
    ResetNewDocumentMode();
    SetLastProcessingResult(0);
    TheSaveAllState() = SaveAllState{};
    TheFileOptions() = FileOptionRecords{};
  }
  ~DocFixture() {
    if (app) {
      if (app->MainFrame()) app->MainFrame()->DestroyWindow();
      app->ExitInstance();
      app.reset();
    }
    Pump();
    CZylarApp::SetDocumentFactories({}, {}, {});
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  CZylarApp& Make() {
    CZylarApp::Environment env;
    env.programFolder = folder;
    env.channelName.clear();
    env.startDetached = [](const std::string&, const std::string&) { return true; };
    app = std::make_unique<CZylarApp>(std::move(env));
    auto scripted = std::make_unique<ScriptedChooser>();
    chooser = scripted.get();
    app->SetFileChooser(std::move(scripted));
    return *app;
  }
  CMainFrame& Start(const std::vector<std::string>& args = {}) {
    Make();
    EXPECT_TRUE(app->InitInstance(args));
    Pump();
    return *app->MainFrame();
  }
  zf::CDocTemplate& Template() { return *app->GetDocTemplate(); }

  // A framed document under the resting request (256 x 256 mono).
  CZylarDoc* NewDoc() { return dynamic_cast<CZylarDoc*>(app->NewDocument(true)); }
  // A framed document adopting an image made by value.
  CZylarDoc* DocOf(int width, int height, bool colour, const std::function<float(int, int, int)>& value,
                   const char* title = nullptr) {
    ImageHandle h = MakeImage(width, height, colour, value);
    CZylarDoc* doc = NewDocumentFromImage(h, width, height, colour ? 1 : 0, title, true);
    if (doc) doc->ImageChanged(4, 1, 0, false);
    return doc;
  }
  CZylarDoc* Open(const std::string& path) {
    return dynamic_cast<CZylarDoc*>(app->OpenImageFile(path));
  }
  std::string Path(const std::string& name) const { return folder + "/" + name; }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& r : messages.Shown()) out.push_back(r.text);
    return out;
  }
  // The last report's text contains "[location]" with this number.
  bool LastReportAt(int location) const {
    return messages.Count() > 0 && messages.Last().text.find("[" + std::to_string(location) + "]") != std::string::npos;
  }
  // Runs a command the way a menu does.
  bool Run(int id) { return app->MainFrame()->ExecuteCommand(id); }
  // The active window's document becomes doc.
  void Activate(CZylarDoc* doc) {
    if (auto* frame = ViewOf(doc) ? ViewOf(doc)->GetParentFrame() : nullptr) {
      app->MainFrame()->MdiArea()->setActiveSubWindow(frame);
      Pump();
    }
  }
};

// The display bitmap's colour of source column x, row y counted from the
// top, read straight from the document's bytes.
inline zf::COLORREF DibPixel(const CZylarDoc* doc, int x, int y) {
  const BitmapInfoHeader& h = doc->displayInfo->bmiHeader;
  const int stride = ((h.biWidth * h.biBitCount + 31) / 32) * 4;
  const int memRow = h.biHeight > 0 ? h.biHeight - 1 - y : y;
  const std::uint8_t* row = doc->displayBits + static_cast<std::size_t>(memRow) * stride;
  if (h.biBitCount == 8) {
    const RgbQuad& q = doc->displayInfo->bmiColors.colors[row[x]];
    return zf::RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  return zf::RGB(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
}

}  // namespace doctest
