#pragma once

// What the tests of the align window and the combine driver share: the
// program's documents and views in an offscreen main frame, images made by
// value, the view's click as the working view sends it, and a way to act
// inside the align dialog while StartCombine waits in its loop.

#include <QCoreApplication>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/ProcTestSupport.h"
#include "app/ProcessingRegistry.h"
#include "combine/CombineDriver.h"
#include "combine/DlgProcAlign.h"
#include "framework/ProfileValues.h"

namespace aligntest {

using namespace proctest;

inline ViewToolEvent Click(CZylarDoc* doc, int x, int y) {
  ViewToolEvent e;
  e.type = ViewToolEvent::kClick;
  e.x = x;
  e.y = y;
  e.document = doc;
  e.view = ViewOfDoc(doc);
  e.inside = 1;
  return e;
}

struct AlignFixture : ProcFixture {
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  ~AlignFixture() { *alive = false; }

  CDlgProcAlign* Dialog() const { return dynamic_cast<CDlgProcAlign*>(frame->RegisteredToolDialog()); }

  // A framed mono image of w x h whose pixels are value (x, y).
  CZylarDoc* Image(const char* title, int w, int h, const std::function<float(int, int)>& value) {
    CZylarDoc* doc = DocOf(w, h, false, [value](int, int x, int y) { return value(x, y); }, title);
    Activate(doc);
    return doc;
  }

  // Runs StartCombine; script acts from inside the align dialog's loop,
  // which Cancel closes afterwards if the script left it open.
  void Combine(const CombineList& list, int mode, std::function<void(CDlgProcAlign&)> script, int kind = 0) {
    auto flag = alive;
    CMainFrame* f = frame;
    auto ran = std::make_shared<bool>(false);
    Later([flag, f] { return *flag && dynamic_cast<CDlgProcAlign*>(f->RegisteredToolDialog()) != nullptr; },
          [flag, f, script, ran] {
            auto* d = dynamic_cast<CDlgProcAlign*>(f->RegisteredToolDialog());
            *ran = true;
            script(*d);
            if (*flag && d == dynamic_cast<CDlgProcAlign*>(f->RegisteredToolDialog()) && !d->IsEnding())
              d->Click(zf::IDCANCEL);
          });
    combine::StartCombine(frame, list, mode, kind);
    Pump();
    scriptRan = *ran;
  }
  bool scriptRan = false;

  static CombineList Images(std::initializer_list<CZylarDoc*> docs) {
    CombineList list;
    for (CZylarDoc* d : docs) list.images.push_back(d->image);
    return list;
  }
};

// The working document while the dialog is open.
inline CZylarDoc* Working(CDlgProcAlign& d) { return d.m_pDocument; }

}  // namespace aligntest
