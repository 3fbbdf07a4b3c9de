/*
 * Ties an image view's MDI frame to the view: it refuses some closes, turns maximising into
 * fitting the frame to the image and passes activation changes on. The handlers look the view up
 * anew and accept that there may be none.
 */
#include "docview/ChildFrame.h"

#include <QCloseEvent>
#include <QWindowStateChangeEvent>

#include "app/MainFrame.h"
#include "docview/ZylarDoc.h"
#include "docview/ZylarView.h"
#include "framework/WindowUtils.h"

namespace zf = zylar::fw;

CChildFrame::CChildFrame(QWidget* parent) : zf::CChildFrame(parent) {
  connect(this, &QMdiSubWindow::windowStateChanged, this,
          [this](Qt::WindowStates oldState, Qt::WindowStates newState) { OnWindowStateChanged(oldState, newState); });
}

CZylarView* CChildFrame::GetZylarView() const { return dynamic_cast<CZylarView*>(GetActiveView()); }

void CChildFrame::closeEvent(QCloseEvent* event) {
  CZylarView* view = GetZylarView();
  const CZylarDoc* doc = view ? view->GetDocument() : nullptr;
  // An ignored close event leaves the frame open. Without a view or document only the tool lock
  // can refuse.
  if (IsToolLocked() || (doc && doc->rawColorFrame)) {
    zf::AlertBeep(-2);
    event->ignore();
    return;
  }
  zf::CChildFrame::closeEvent(event);
}

void CChildFrame::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    // The state that is being taken back: the sub-window never sees it.
    if (m_refusingMaximise) return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    CZylarView* view = GetZylarView();
    if (view && (windowState() & Qt::WindowMaximized) && !(change->oldState() & Qt::WindowMaximized)) {
      // setWindowState sends another WindowStateChange into this method before it returns; the
      // flag ends that nested event at once, so the base class never handles it.
      m_refusingMaximise = true;
      setWindowState(change->oldState());
      m_refusingMaximise = false;
      view->ApplyFit(true);
      return;
    }
  }
  zf::CChildFrame::changeEvent(event);
}

void CChildFrame::OnWindowStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState) {
  const bool was = oldState.testFlag(Qt::WindowActive), now = newState.testFlag(Qt::WindowActive);
  CZylarView* view = GetZylarView();
  // Changes that leave the active bit alone, such as minimising an inactive frame, are not
  // activations.
  if (was == now || !view) return;
  // A frame the tool lock disabled refuses to become active.
  if (now && IsToolLocked() && !isEnabled()) return;
  // The frame's view is both the view activated and the one deactivated.
  view->OnActivateView(now, view, view);
}
