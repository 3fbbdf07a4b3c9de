#pragma once

// What the processing dialog tests share: the program's own documents,
// frames and views in an offscreen main frame (the document tests'
// fixture), the real Screen Stretch window, and a way to act from inside a
// dialog's modal loop.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <deque>
#include <functional>
#include <string>

#include "DocTestSupport.h"
#include "app/AppIds.h"
#include "app/MainFrame.h"
#include "docview/ViewHist.h"
#include "docview/ZylarDoc.h"
#include "docview/ZylarView.h"
#include "engine/FitsHeader.h"
#include "framework/WindowUtils.h"
#include "processing/DlgTemplate.h"

namespace proctest {

using namespace doctest;

inline CZylarView* ViewOfDoc(const zf::CDocument* doc) {
  return doc && !doc->Views().empty() ? dynamic_cast<CZylarView*>(doc->Views().front()) : nullptr;
}

// Pixel value x + 1000 y (+ 100000 for the green and 200000 for the blue plane).
inline float Ramp(int plane, int x, int y) { return static_cast<float>(plane * 100000 + y * 1000 + x); }

// The pixels Ramp gives an image of that size.
inline std::vector<float> RampPixels(int width, int height) {
  ImageHandle h = MakeImage(width, height, false, Ramp);
  std::vector<float> out = Pixels(h);
  IPR_DeleteImage(&h);
  return out;
}

// A dialog class with a script for its modal loop: each idle of the loop
// runs the next step; when the steps are used up and the dialog is still
// open, Cancel closes it, so that a test never waits for a user.
template <typename Dialog>
class Scripted : public Dialog {
 public:
  using Dialog::Dialog;
  std::deque<std::function<void(Scripted&)>> steps;
  int idles = 0;
  void OnDialogIdle() override {
    Dialog::OnDialogIdle();
    ++idles;
    if (this->IsEnding()) return;
    if (steps.empty()) {
      this->Click(zf::IDCANCEL);
      return;
    }
    auto step = std::move(steps.front());
    steps.pop_front();
    step(*this);
  }
};

// Runs fn from the event loop once ready() holds (a dialog's loop is
// running), asking again on each later pass of the loop, at most 200 times.
inline void Later(std::function<bool()> ready, std::function<void()> fn, int tries = 200) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [ready, fn, tries] {
        if (ready()) fn();
        else if (tries > 0) Later(ready, fn, tries - 1);
      },
      Qt::QueuedConnection);
}

// The program's documents and views, the Screen Stretch window, a main
// frame of a known size.
struct ProcFixture : DocFixture {
  CMainFrame* frame = nullptr;

  ProcFixture() : DocFixture(false) {
    // Scroll bars of 16 pixels, as the picture-area rule expects.
    zf::SetSystemMetricsProvider([](int index) {
      return index == zf::SM_CXVSCROLL || index == zf::SM_CYHSCROLL ? 16 : INT_MIN;
    });
    CDlgViewHist::InstallInMainFrame();
    frame = &Start();
    frame->resize(1000, 800);
    Pump();
  }
  ~ProcFixture() {
    if (app && app->MainFrame()) app->MainFrame()->DestroyWindow();
    CMainFrame::SetScreenStretchFactory(nullptr);
    zf::SetSystemMetricsProvider({});
  }

  // The active window's document becomes doc (the program's own views).
  void Activate(CZylarDoc* doc) {
    if (CZylarView* v = ViewOfDoc(doc))
      if (QMdiSubWindow* w = v->GetParentFrame()) {
        frame->MdiArea()->setActiveSubWindow(w);
        Pump();
      }
  }
  CZylarDoc* Doc(int width, int height, bool colour = false, const char* title = nullptr) {
    CZylarDoc* doc = DocOf(width, height, colour, Ramp, title);
    Activate(doc);
    Pump();
    return doc;
  }
  // The tool lock, the registration and the key forwarding are all gone.
  void ExpectReleased(const char* where) const {
    EXPECT_EQ(frame->GetToolLock().Depth(), 0) << where;
    EXPECT_EQ(frame->RegisteredToolDialog(), nullptr) << where;
    EXPECT_FALSE(frame->IsProcessingDialogOpen()) << where;
    EXPECT_FALSE(frame->IsToolLocked()) << where;
  }
};

// A view event of type at image point (x, y) on doc's view.
inline ViewToolEvent ViewEvent(CZylarDoc* doc, int type, int x, int y) {
  ViewToolEvent e;
  e.type = type;
  e.x = x;
  e.y = y;
  e.document = doc;
  e.view = ViewOfDoc(doc);
  e.inside = 1;
  return e;
}

// The HISTORY lines of an image's header that hold text.
inline int HistoryCount(ImageHandle image, const std::string& text) {
  const ImageSlot* slot = IPR_FindImageSlot(image);
  if (!slot || !slot->header) return 0;
  const char* all = slot->header->GetString(18);
  if (!all) return 0;
  int n = 0;
  for (std::string s = all; !s.empty();) {
    const auto at = s.find(text);
    if (at == std::string::npos) break;
    ++n;
    s = s.substr(at + text.size());
  }
  return n;
}

}  // namespace proctest
