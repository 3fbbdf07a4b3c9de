/*
 * Implements a document, view and frame framework on top of Qt's MDI windows. CDocTemplate owns
 * the documents and builds each one, with its frame and view, from factories; documents and views
 * point at each other without owning, and AddView and RemoveView keep both sides in step. Closing
 * a document's last frame asks about unsaved changes and then passes through the template, which
 * detaches the views, schedules the frames for deletion and drops the document. RecentFileList
 * keeps the latest paths in the application profile and is updated when a document receives its
 * path.
 */
#include "framework/DocView.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "framework/Format.h"
#include "framework/ProfileValues.h"
#include "framework/Sinks.h"
#include "framework/Strings.h"
#include "platform/Profile.h"

namespace zylar::fw {

std::string RecentFileList::operator[](int index) const {
  return (index >= 0 && index < Count()) ? m_entries[static_cast<std::size_t>(index)] : std::string();
}

// Puts the path first and removes its earlier occurrence, so adding B to A, B, C gives B, A, C.
// Paths are compared as exact strings. The oldest entries fall off beyond m_size, and the list is
// stored at once.
void RecentFileList::Add(const std::string& path) {
  if (path.empty()) return;
  m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), path), m_entries.end());
  m_entries.insert(m_entries.begin(), path);
  if (Count() > m_size) m_entries.resize(static_cast<std::size_t>(m_size));
  Save();
}

void RecentFileList::Remove(int index) {
  if (index < 0 || index >= Count()) return;
  m_entries.erase(m_entries.begin() + index);
  Save();
}

void RecentFileList::Load() {
  m_entries.clear();
  const auto& profile = GetAppProfile();
  for (int i = 0; i < m_size; ++i) {
    std::string p = profile.GetProfileString(kSection, FormatPrintf("File%d", i + 1), "");
    // Gaps are closed up: if only File1 and File3 are stored, they load as indexes 0 and 1.
    if (!p.empty()) m_entries.push_back(p);
  }
}

void RecentFileList::Save() const {
  auto& profile = GetAppProfile();
  for (int i = 0; i < m_size; ++i) {
    const std::string name = FormatPrintf("File%d", i + 1);
    if (i < Count()) profile.WriteProfileString(kSection, name, m_entries[static_cast<std::size_t>(i)]);
    else profile.DeleteProfileEntry(kSection, name);
  }
}

CDocument::CDocument() = default;

CDocument::~CDocument() {
  // Views can outlive the document. Clearing their back pointers keeps ~CView from calling
  // RemoveView on a destroyed document.
  for (CView* v : m_views) v->m_document = nullptr;
}

void CDocument::SetTitle(const std::string& title) {
  m_title = title;
  for (CView* v : m_views)
    if (CChildFrame* f = v->GetParentFrame()) f->setWindowTitle(QString::fromStdString(title));
}

void CDocument::SetPathName(const std::string& path, bool addToRecent) {
  m_path = path;
  SetTitle(std::filesystem::path(path).filename().generic_string());
  if (addToRecent && m_template) m_template->RecentFiles().Add(path);
}

// A view belongs to at most one document, so it is first taken from its former one. Adding it
// twice has no effect.
void CDocument::AddView(CView* view) {
  if (!view || std::find(m_views.begin(), m_views.end(), view) != m_views.end()) return;
  if (view->m_document) view->m_document->RemoveView(view);
  m_views.push_back(view);
  view->m_document = this;
}

void CDocument::RemoveView(CView* view) {
  auto it = std::find(m_views.begin(), m_views.end(), view);
  if (it == m_views.end()) return;
  m_views.erase(it);
  view->m_document = nullptr;
}

void CDocument::UpdateAllViews(CView* sender, long hint, void* object) {
  // Iterates over a copy, because an OnUpdate handler may add or remove views and so invalidate
  // iterators into m_views.
  const std::vector<CView*> views = m_views;
  for (CView* v : views)
    if (v != sender) v->OnUpdate(sender, hint, object);
}

bool CDocument::OnNewDocument() {
  m_path.clear();
  m_modified = false;
  return true;
}

// The base class can neither load nor store anything; a derived document must override these two
// for opening and saving to succeed.
bool CDocument::OnOpenDocument(const std::string&) { return false; }

bool CDocument::OnSaveDocument(const std::string&) { return false; }

// Detaches the views and disposes of their frames without asking about changes. The list is copied
// because RemoveView shrinks m_views during the loop.
void CDocument::OnCloseDocument() {
  const std::vector<CView*> views = m_views;
  for (CView* v : views) {
    RemoveView(v);
    if (CChildFrame* f = v->GetParentFrame()) {
      // With its view cleared, the frame no longer leads to this document if it receives another
      // close event.
      f->SetView(nullptr);
      // Deletion is deferred because this can run inside the frame's own closeEvent. Hiding makes
      // the window vanish at once, and the view goes with the frame as its child widget.
      f->deleteLater();
      f->hide();
    } else {
      v->deleteLater();
    }
  }
}

// True means that the caller may go on and close: nothing was modified, the user chose No, or the
// save succeeded. Cancel and a failed or abandoned save return false.
bool CDocument::SaveModified() {
  if (!m_modified) return true;
  std::string name = m_path.empty() ? m_title : std::filesystem::path(m_path).filename().generic_string();
  if (name.empty()) name = std::string(LoadText(text_id::kUntitled));
  switch (ShowMessageBox(FormatPositional(LoadText(text_id::kAskToSave), name), {}, MB_YESNOCANCEL | MB_ICONWARNING)) {
    case IDCANCEL: return false;
    case IDYES: return DoFileSave();
    default: return true;
  }
}

bool CDocument::DoFileSave() {
  std::error_code ec;
  // A path that is missing or not writable is passed on as empty, which makes DoSave ask for a
  // name. The error_code overload of exists reports failure without throwing.
  const bool usable = !m_path.empty() && std::filesystem::exists(m_path, ec) && ::access(m_path.c_str(), W_OK) == 0;
  return DoSave(usable ? m_path : std::string(), true);
}

// An empty path asks through the template's prompt, suggesting the current path or, without one,
// the title. With replace false the file is written but the document keeps its path and title, as
// when saving a copy.
bool CDocument::DoSave(const std::string& path, bool replace) {
  std::string name = path;
  if (name.empty()) {
    if (!m_template || !m_template->GetSavePrompt()) return false;
    auto chosen = m_template->GetSavePrompt()(*this, m_path.empty() ? m_title : m_path);
    if (!chosen || chosen->empty()) return false;
    name = *chosen;
  }
  if (!OnSaveDocument(name)) return false;
  if (replace) SetPathName(name);
  return true;
}

CView::CView(QWidget* parent) : QWidget(parent) {}

CView::~CView() {
  if (m_document) m_document->RemoveView(this);
}

CChildFrame* CView::GetParentFrame() const {
  for (QWidget* p = parentWidget(); p; p = p->parentWidget())
    if (auto* f = qobject_cast<CChildFrame*>(p)) return f;
  return nullptr;
}

void CView::OnUpdate(CView*, long, void*) { update(); }

// Qt must not delete the frame on close by itself; closeEvent and OnCloseDocument decide when that
// happens.
CChildFrame::CChildFrame(QWidget* parent) : QMdiSubWindow(parent) { setAttribute(Qt::WA_DeleteOnClose, false); }

void CChildFrame::SetView(CView* view) {
  m_view = view;
  if (view) setWidget(view);
}

void CChildFrame::closeEvent(QCloseEvent* event) {
  CDocument* doc = m_view ? m_view->GetDocument() : nullptr;
  if (!doc || !doc->GetDocTemplate()) {
    QMdiSubWindow::closeEvent(event);
    return;
  }
  // The last frame of a document closes the document, after asking to save.
  if (doc->Views().size() <= 1) {
    if (!doc->SaveModified()) {
      event->ignore();
      return;
    }
    // The event is ignored even though the close goes ahead: CloseDocument has the frame hidden
    // and scheduled for deletion. The document may be gone after that call, so nothing here uses
    // it again.
    event->ignore();
    doc->GetDocTemplate()->CloseDocument(doc);
    return;
  }
  CView* v = m_view;
  // Other frames still show the document, so only this view is detached and the document stays
  // open.
  doc->RemoveView(v);
  QMdiSubWindow::closeEvent(event);
  deleteLater();
}

CDocTemplate::CDocTemplate(std::string untitledBase, DocumentFactory document, FrameFactory frame, ViewFactory view)
    : m_untitledBase(std::move(untitledBase)),
      m_makeDocument(std::move(document)),
      m_makeFrame(std::move(frame)),
      m_makeView(std::move(view)) {}

CDocTemplate::~CDocTemplate() {
  // Views are detached while the documents are still alive; the owning list destroys them
  // afterwards.
  for (auto& d : m_documents) d->OnCloseDocument();
}

// Returns null if a factory is absent or yields nothing, without leaving a half-built frame or an
// attached view. The frame isn't shown here.
CChildFrame* CDocTemplate::CreateNewFrame(CDocument* doc) {
  if (!doc || !m_makeFrame || !m_makeView) return nullptr;
  CChildFrame* frame = m_makeFrame();
  if (!frame) return nullptr;
  CView* view = m_makeView();
  if (!view) {
    delete frame;
    return nullptr;
  }
  frame->SetView(view);
  doc->AddView(view);
  frame->setWindowTitle(QString::fromStdString(doc->GetTitle()));
  if (m_area) m_area->addSubWindow(frame);
  return frame;
}

CDocument* CDocTemplate::OpenDocumentFile(const std::string& path, bool withFrame) {
  return Open(path, withFrame, false);
}

CDocument* CDocTemplate::OpenHiddenDocument(const std::string& path) {
  return path.empty() ? nullptr : Open(path, false, true);
}

// Shared path for new, opened and hidden documents; an empty path means a new untitled one. A path
// that is already open returns the existing document and creates no frame. Hidden documents skip
// that search, so they are separate instances, and they stay out of the recent list.
CDocument* CDocTemplate::Open(const std::string& path, bool withFrame, bool hidden) {
  if (!path.empty() && !hidden) {
    for (auto& d : m_documents)
      if (d->GetPathName() == path) return d.get();
  }
  if (!m_makeDocument) return nullptr;
  std::unique_ptr<CDocument> doc = m_makeDocument();
  if (!doc) return nullptr;
  // Set before loading, since SetPathName reaches the recent files through the template.
  doc->m_template = this;
  CDocument* raw = doc.get();
  m_documents.push_back(std::move(doc));
  CChildFrame* frame = nullptr;
  if (withFrame) {
    frame = CreateNewFrame(raw);
    if (!frame) {
      // A failed CreateNewFrame has attached no view, so removing the document just added is
      // enough to undo the work.
      m_documents.pop_back();
      return nullptr;
    }
  }
  bool ok;
  if (path.empty()) {
    raw->SetTitle(FormatPrintf("%s%d", m_untitledBase, ++m_untitled));
    ok = raw->OnNewDocument();
  } else {
    ok = raw->OnOpenDocument(path);
    if (ok) raw->SetPathName(path, !hidden);
  }
  if (!ok) {
    CloseDocument(raw);
    return nullptr;
  }
  if (frame) {
    // Views get their first update only after the document has loaded, and the frame is shown
    // last, so it doesn't appear without content.
    for (CView* v : raw->Views()) v->OnInitialUpdate();
    frame->show();
  }
  return raw;
}

void CDocTemplate::CloseDocument(CDocument* doc) {
  auto it = std::find_if(m_documents.begin(), m_documents.end(), [doc](const auto& d) { return d.get() == doc; });
  if (it == m_documents.end()) return;
  doc->OnCloseDocument();
  if (doc->AutoDelete()) {
    m_documents.erase(it);
  } else {
    // A document without AutoDelete is released before its slot is erased; from then on the caller
    // owns it and must delete it.
    it->release();
    m_documents.erase(it);
  }
}

// Stops at the first document whose prompt is cancelled or whose save fails; those handled earlier
// stay saved.
bool CDocTemplate::SaveAllModified() {
  for (auto& d : m_documents)
    if (!d->SaveModified()) return false;
  return true;
}

// Closes without asking, so SaveAllModified should come first if changes matter.
void CDocTemplate::CloseAllDocuments() {
  while (!m_documents.empty()) CloseDocument(m_documents.back().get());
}

// The pointers are borrowed, and each is valid only until its document is closed and destroyed.
std::vector<CDocument*> CDocTemplate::Documents() const {
  std::vector<CDocument*> out;
  for (auto& d : m_documents) out.push_back(d.get());
  return out;
}

}  // namespace zylar::fw
