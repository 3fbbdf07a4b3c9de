#pragma once

// The FITS Header window: a modeless tool window of the main frame that
// shows, read-only, the header cards of one image document, one card per
// line with the keyword and its value aligned at a tab stop, and returns to
// the line the user had scrolled to in each document. Its position (rows int
// 53 and 54) and whether it is shown (bool 27) live in the settings table.
// User-interface thread only.

#include <string>
#include <vector>

#include "app/Seams.h"
#include "framework/Dialog.h"

class CZylarDoc;
class QPlainTextEdit;
class QTabWidget;

// The page inside the window's tab (dialog 338, no caption): one
// multi-line, read-only edit (2003) without line wrapping and with one tab
// stop at 45 dialog units.
class CDlgEditFITSHeaderView : public zylar::fw::CDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 338;
  static constexpr int kHeaderText = 2003;
  static constexpr int kTabStopUnits = 45;

  explicit CDlgEditFITSHeaderView(QWidget* parent = nullptr);

  // Enables the edit for a document whose image exists; otherwise the text
  // is emptied, the edit disabled and no document shown. Then the text is
  // filled.
  void SetDocument(CZylarDoc* document);
  // The cards of the document's keyword store, scrolled down to the
  // document's remembered line. A document whose image has no keyword store
  // shows an empty text.
  void FillHeaderText(CZylarDoc* document);

  CZylarDoc* Document() const { return m_document; }
  std::string Text() const;
  QPlainTextEdit* Edit() const { return m_edit; }
  // The first line the edit shows.
  int FirstVisibleLine() const;

 protected:
  bool OnInitDialog() override;
  // The page leaves Esc and the close box to the window.
  void OnCancel() override {}
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ShowText(const std::string& text);

  QPlainTextEdit* m_edit = nullptr;
  std::string m_text;
  CZylarDoc* m_document = nullptr;
};

// The window (dialog 250 "FITS Header"): a Close button (2) and a tab
// control (1991) with the one tab "View" holding the page.
class CDlgEditFITSHeaderMain : public zylar::fw::CDialog, public FitsHeaderSeam, public PlacedToolWindow {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 250;
  static constexpr int kTabs = 1991;

  // owner: the main frame, above which the window stays.
  explicit CDlgEditFITSHeaderMain(QWidget* owner);
  ~CDlgEditFITSHeaderMain() override;

  // Points the window at a document (null for none): the line the previous
  // document showed is kept in its headerFirstLine while it is still open;
  // the caption becomes "FITS Header", or "FITS Header for " and the
  // document's title. False when the window does not exist.
  bool SetDocument(CZylarDoc* document) override;
  CZylarDoc* Document() const { return m_document; }
  CDlgEditFITSHeaderView* Page() const { return m_page; }

  // Moves the window to its remembered position (unset: half the screen
  // plus two caption heights), pulled back inside the screen less three
  // caption heights, and shows or hides it.
  void ShowAtPosition(bool show) override;

 protected:
  bool OnInitDialog() override;
  // Close, Esc and the close box: bool 27 = 0 and the window hides; it is
  // not destroyed.
  void OnCancel() override;
  void moveEvent(QMoveEvent* event) override;

 private:
  QTabWidget* m_tabs = nullptr;
  CDlgEditFITSHeaderView* m_page = nullptr;
  CZylarDoc* m_document = nullptr;
};

// One header card as the window shows it: the card cut to 80 characters,
// without its padding and the blanks in front; a tab before the first "="
// (or, without one, before the first blank, with two blanks in front of the
// value; without either, at the start); the value without the blanks in
// front. Bytes outside printable ASCII (NUL and control bytes, bytes from
// 0x80 up) show as '?', so each card stays one line.
std::string FormatHeaderCard(const std::string& card);
// The lines of a card list, each ending in CR LF.
std::string FormatHeaderCards(const std::vector<std::string>& cards);
