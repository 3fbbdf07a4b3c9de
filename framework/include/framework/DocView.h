#pragma once

#include <QMdiSubWindow>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/Commands.h"
#include "framework/Export.h"

class QMdiArea;

namespace zylar::fw {

class CDocTemplate;
class CView;
class CChildFrame;

// The recent-file list kept in the application profile (GetAppProfile,
// framework/ProfileValues.h): section "Recent File List", values
// "File1".."File8" (REG_SZ), newest first.
class ZYLAR_FRAMEWORK_API RecentFileList {
 public:
  static constexpr const char* kSection = "Recent File List";
  explicit RecentFileList(int size = 8) : m_size(size) {}
  int Size() const { return m_size; }
  // The entry at index (empty when there is none).
  std::string operator[](int index) const;
  int Count() const { return static_cast<int>(m_entries.size()); }
  // Moves path to the top (a path already in the list moves up), dropping the
  // oldest beyond the size, and saves the list.
  void Add(const std::string& path);
  void Remove(int index);
  void Load();
  void Save() const;

 private:
  int m_size;
  std::vector<std::string> m_entries;
};

// The base of documents. A document holds its title, path and modified flag
// and its views; the template makes it, with or without a frame.
class ZYLAR_FRAMEWORK_API CDocument : public CommandTarget {
 public:
  CDocument();
  ~CDocument() override;

  const std::string& GetTitle() const { return m_title; }
  void SetTitle(const std::string& title);
  const std::string& GetPathName() const { return m_path; }
  // Sets the path and the title (the file name); adds the path to the
  // template's recent-file list when asked.
  void SetPathName(const std::string& path, bool addToRecent = true);
  bool IsModified() const { return m_modified; }
  void SetModifiedFlag(bool modified = true) { m_modified = modified; }
  CDocTemplate* GetDocTemplate() const { return m_template; }
  bool AutoDelete() const { return m_autoDelete; }
  void SetAutoDelete(bool on) { m_autoDelete = on; }

  const std::vector<CView*>& Views() const { return m_views; }
  void AddView(CView* view);
  void RemoveView(CView* view);
  // OnUpdate of every view but sender, with the hint and object.
  void UpdateAllViews(CView* sender, long hint = 0, void* object = nullptr);

  virtual bool OnNewDocument();
  // Documents that read and write files override these two; the defaults
  // refuse (nothing is read or written).
  virtual bool OnOpenDocument(const std::string& path);
  virtual bool OnSaveDocument(const std::string& path);
  // Closes the views' frames; the template then forgets the document.
  virtual void OnCloseDocument();
  // Asks to save a modified document (Yes saves, No discards, Cancel keeps it
  // open: false).
  virtual bool SaveModified();
  // Save: a path that is empty, missing or read-only becomes Save As.
  bool DoFileSave();
  // path empty: prompt for a name (the template's save prompt); replace: the
  // document takes the saved name as its path.
  virtual bool DoSave(const std::string& path, bool replace = true);

 private:
  friend class CDocTemplate;
  std::string m_title;
  std::string m_path;
  bool m_modified = false;
  bool m_autoDelete = true;
  CDocTemplate* m_template = nullptr;
  std::vector<CView*> m_views;
};

// The base of views: a widget showing part of its document.
class ZYLAR_FRAMEWORK_API CView : public QWidget, public CommandTarget {
  Q_OBJECT
 public:
  explicit CView(QWidget* parent = nullptr);
  ~CView() override;
  CDocument* GetDocument() const { return m_document; }
  CChildFrame* GetParentFrame() const;
  virtual void OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }
  // The default repaints the whole view.
  virtual void OnUpdate(CView* sender, long hint, void* object);

 private:
  friend class CDocument;
  CDocument* m_document = nullptr;
};

// The frame of one view in the MDI area.
class ZYLAR_FRAMEWORK_API CChildFrame : public QMdiSubWindow, public CommandTarget {
  Q_OBJECT
 public:
  explicit CChildFrame(QWidget* parent = nullptr);
  CView* GetActiveView() const { return m_view; }
  void SetView(CView* view);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  CView* m_view = nullptr;
};

// Makes documents, their frames and views, keeps the open documents and the
// untitled counter and owns the recent-file list.
class ZYLAR_FRAMEWORK_API CDocTemplate {
 public:
  using DocumentFactory = std::function<std::unique_ptr<CDocument>()>;
  using ViewFactory = std::function<CView*()>;
  using FrameFactory = std::function<CChildFrame*()>;
  // Returns the chosen name, or nothing when the user cancelled.
  using SavePrompt = std::function<std::optional<std::string>(CDocument& doc, const std::string& proposed)>;

  CDocTemplate(std::string untitledBase, DocumentFactory document, FrameFactory frame, ViewFactory view);
  ~CDocTemplate();

  void SetMdiArea(QMdiArea* area) { m_area = area; }
  void SetSavePrompt(SavePrompt prompt) { m_savePrompt = std::move(prompt); }
  const SavePrompt& GetSavePrompt() const { return m_savePrompt; }
  RecentFileList& RecentFiles() { return m_recent; }

  // path empty: a new document (OnNewDocument) with an untitled name; else an
  // open one (OnOpenDocument), or the document already open with that path.
  // With a frame and view unless withFrame is false. Null on failure.
  CDocument* OpenDocumentFile(const std::string& path, bool withFrame = true);
  // A new document without a frame opened from path for a command's own
  // use: never the document already open with that path, and the path is
  // not added to the recent-file list. Null on failure.
  CDocument* OpenHiddenDocument(const std::string& path);
  // A new frame and view for doc (null when no frame could be made).
  CChildFrame* CreateNewFrame(CDocument* doc);
  void CloseDocument(CDocument* doc);
  // SaveModified for each; false (and nothing closed) when one refuses.
  bool SaveAllModified();
  void CloseAllDocuments();
  std::vector<CDocument*> Documents() const;
  int UntitledCount() const { return m_untitled; }
  void DecrementUntitledCount() {
    if (m_untitled > 0) --m_untitled;
  }

 private:
  CDocument* Open(const std::string& path, bool withFrame, bool hidden);

  std::string m_untitledBase;
  DocumentFactory m_makeDocument;
  FrameFactory m_makeFrame;
  ViewFactory m_makeView;
  SavePrompt m_savePrompt;
  QMdiArea* m_area = nullptr;
  RecentFileList m_recent;
  std::vector<std::unique_ptr<CDocument>> m_documents;
  int m_untitled = 0;
};

}  // namespace zylar::fw
