/*
 * Turns the FITS header cards of an image into aligned text and shows them in a read-only page
 * inside a tool window that hides instead of being destroyed. A document comes in through the
 * window's SetDocument, which stores the scroll line of the document shown until then and passes
 * the new one to the page. The page finds the image's slot, formats its cards and scrolls to the
 * line stored in that document's headerFirstLine. The page is made only when the window is
 * created, so Create has to come before any SetDocument. Position and visibility are kept in the
 * settings table.
 */
#include "docshell/FitsHeaderWindow.h"

#include <QKeyEvent>
#include <QMoveEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <climits>

#include "app/AppIds.h"
#include "app/MainFrame.h"
#include "docview/ZylarDoc.h"
#include "engine/FitsHeader.h"
#include "fits/Fits.h"
#include "framework/DialogItems.h"
#include "framework/Strings.h"
#include "framework/WindowUtils.h"
#include "platform/MessageSink.h"
#include "shell/Settings.h"

namespace zf = zylar::fw;
namespace zp = zylar::platform;
namespace row = zylar::app::row;

namespace {

constexpr int kCaption = 61278;     // "FITS Header"
constexpr int kCaptionFor = 61279;  // "FITS Header for "
constexpr int kViewTab = 62066;     // "View"
constexpr std::size_t kCardLength = 80;
// Marks a position that has not been stored yet; ShowAtPosition replaces it with a default.
constexpr int kPositionUnset = INT_MAX;

std::string Text(int id) { return std::string(zf::LoadText(id)); }

// The window's size in dialog units, mapped as its template would be.
QSize DialogSize(const QWidget* dialog, int cx, int cy) {
  zf::CRect r{0, 0, cx, cy};
  zf::MapDialogRect(dialog, &r);
  return QSize(r.Width(), r.Height());
}

}  // namespace

// Control bytes are replaced before anything is trimmed, so a CR or LF inside a card cannot break
// the line. "EXPTIME =   2.5" becomes "EXPTIME ", tab, "= 2.5"; "COMMENT dark" becomes "COMMENT",
// tab, three blanks, "dark", because the blank it is split at is kept in front of the two of the
// separator.
std::string FormatHeaderCard(const std::string& raw) {
  std::string card = raw.substr(0, std::min(raw.size(), kCardLength));
  for (char& c : card) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) c = '?';
  }
  // The library pads every card to 80 characters; the padding is no part of
  // the card.
  const std::size_t end = card.find_last_not_of(' ');
  // A card of blanks only gives npos and is emptied whole.
  card.erase(end == std::string::npos ? 0 : end + 1);
  const std::size_t start = card.find_first_not_of(' ');
  card.erase(0, start == std::string::npos ? card.size() : start);

  std::string separator = " ";
  std::size_t split = card.find('=');
  if (split == std::string::npos) {
    split = card.find(' ');
    separator = "  ";
  }
  std::string key;
  std::string value;
  // A single word such as "END" has nothing to split at, so it goes into the value column behind a
  // tab.
  if (split == std::string::npos) {
    key = "\t";
    value = card;
  } else {
    key = card.substr(0, split) + "\t" + card[split];
    value = card.substr(split + 1);
  }
  const std::size_t first = value.find_first_not_of(' ');
  value.erase(0, first == std::string::npos ? value.size() : first);
  return key + separator + value;
}

std::string FormatHeaderCards(const std::vector<std::string>& cards) {
  std::string text;
  for (const std::string& card : cards) text += FormatHeaderCard(card) + "\r\n";
  return text;
}

// ---------------------------------------------------------------------------
// CDlgEditFITSHeaderView

CDlgEditFITSHeaderView::CDlgEditFITSHeaderView(QWidget* parent) : CDialog(kTemplateId, parent) {
  // Drops the dialog's own window flags so that the page can be embedded in the tab.
  setWindowFlags(Qt::Widget);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_edit = new QPlainTextEdit(this);
  m_edit->setReadOnly(true);
  m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_edit->setWordWrapMode(QTextOption::NoWrap);
  m_edit->setObjectName(QStringLiteral("HeaderText"));
  AddControl(kHeaderText, m_edit, zf::ControlKind::Edit);
  layout->addWidget(m_edit);
}

bool CDlgEditFITSHeaderView::OnInitDialog() {
  CDialog::OnInitDialog();
  ShowText(std::string());
  return true;
}

void CDlgEditFITSHeaderView::keyPressEvent(QKeyEvent* event) {
  // Esc belongs to the window the page sits in.
  if (event->key() == Qt::Key_Escape) {
    // An ignored key event passes on to the parent widget, and so up to the window.
    event->ignore();
    return;
  }
  CDialog::keyPressEvent(event);
}

void CDlgEditFITSHeaderView::ShowText(const std::string& text) {
  // Text() returns this copy with its CR LF ends; only the edit gets the converted text.
  m_text = text;
  // The edit shows each CR LF as one line break.
  QString shown = QString::fromLatin1(text.data(), static_cast<int>(text.size()));
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // The last line end would otherwise show as an extra empty line.
  if (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
  m_edit->setPlainText(shown);
}

std::string CDlgEditFITSHeaderView::Text() const { return m_text; }

// The scroll bar of a plain text edit counts lines, not pixels, and with wrapping off each card is
// one line, so its value is the index of the top card.
int CDlgEditFITSHeaderView::FirstVisibleLine() const { return m_edit->verticalScrollBar()->value(); }

void CDlgEditFITSHeaderView::SetDocument(CZylarDoc* document) {
  if (document && IPR_FindImageSlot(document->image)) {
    m_edit->setEnabled(true);
  } else {
    // Emptied here because FillHeaderText returns early for null and leaves the text alone.
    ShowText(std::string());
    m_edit->setEnabled(false);
    document = nullptr;
  }
  FillHeaderText(document);
}

void CDlgEditFITSHeaderView::FillHeaderText(CZylarDoc* document) {
  m_document = document;
  if (!document) return;
  const ImageSlot* slot = IPR_FindImageSlot(document->image);
  // An image without keywords shows none, not the header shown before.
  if (!slot || !slot->header) {
    ShowText(std::string());
    return;
  }
  const FITSHEADER* mirror = slot->header->GetFitsHeader();
  std::string text;
  if (mirror) {
    // The edit takes its tab distance in pixels, so the 45 dialog units are mapped first.
    zf::CRect stop{0, 0, kTabStopUnits, 0};
    zf::MapDialogRect(this, &stop);
    m_edit->setTabStopDistance(stop.Width());
    text = FormatHeaderCards(fits_header_cards(mirror));
  }
  ShowText(text);
  QScrollBar* bar = m_edit->verticalScrollBar();
  bar->setValue(bar->minimum());
  bar->setValue(std::min(bar->maximum(), bar->value() + document->headerFirstLine));
}

// ---------------------------------------------------------------------------
// CDlgEditFITSHeaderMain

CDlgEditFITSHeaderMain::CDlgEditFITSHeaderMain(QWidget* owner) : CDialog(kTemplateId, owner) {
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromStdString(Text(kCaption)));
  setObjectName(QStringLiteral("FitsHeader"));
  auto* layout = new QVBoxLayout(this);
  m_tabs = new QTabWidget(this);
  AddControl(kTabs, m_tabs, zf::ControlKind::Other);
  layout->addWidget(m_tabs, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(AddButton(zp::IDCANCEL, "Close"));
  layout->addLayout(buttons);
  resize(DialogSize(this, 260, 220));
}

CDlgEditFITSHeaderMain::~CDlgEditFITSHeaderMain() { m_document = nullptr; }

bool CDlgEditFITSHeaderMain::OnInitDialog() {
  CDialog::OnInitDialog();
  m_page = new CDlgEditFITSHeaderView(m_tabs);
  m_page->Create();
  m_tabs->addTab(m_page, QString::fromStdString(Text(kViewTab)));
  m_page->setFocus();
  return true;
}

bool CDlgEditFITSHeaderMain::SetDocument(CZylarDoc* document) {
  if (!IsCreated() || !m_page) return false;
  // Must run before the page gets the new document, which moves the scroll bar. Setting the same
  // document again therefore refreshes its cards and keeps the reader's place.
  if (m_document) {
    // A document closed meanwhile is never touched.
    if (DocumentExists(m_document)) m_document->headerFirstLine = m_page->FirstVisibleLine();
    else m_document = nullptr;
  }
  const std::string caption = document ? Text(kCaptionFor) + document->GetTitle() : Text(kCaption);
  setWindowTitle(QString::fromStdString(caption));
  m_document = document;
  m_page->SetDocument(document);
  return true;
}

void CDlgEditFITSHeaderMain::ShowAtPosition(bool show) {
  int w = 0, h = 0, c = 0, maxX = 0, maxY = 0;
  zf::GetScreenSizeLimits(&w, &h, &c, &maxX, &maxY);
  int x = GetSettingInt(row::kFitsX);
  int y = GetSettingInt(row::kFitsY);
  // The default is filled in before the clamp, which would otherwise turn the unset mark into the
  // far edge. With a screen width of 1920 and a caption height of 30, x becomes 960 + 60 = 1020.
  if (x == kPositionUnset) x = w / 2 + 2 * c;
  if (y == kPositionUnset) y = h / 2 + 2 * c;
  x = std::clamp(x, 0, maxX);
  y = std::clamp(y, 0, maxY);
  zf::SetWindowPlacementPos(this, x, y, show ? INT_MAX : zf::SW_HIDE);
  if (show) this->show();
  else hide();
}

// The window object and its document stay, so SetDocument keeps working while it is hidden.
void CDlgEditFITSHeaderMain::OnCancel() {
  SetSettingBool(row::kFitsShown, 0);
  ShowAtPosition(false);
  if (CMainFrame* frame = GetMainFrame()) frame->UpdateToolbarButtons();
}

// Stores the position on every move while there is a main frame, so a position that ShowAtPosition
// pulled back replaces the stored one too.
void CDlgEditFITSHeaderMain::moveEvent(QMoveEvent* event) {
  CDialog::moveEvent(event);
  if (!GetMainFrame()) return;
  const zf::CRect r = zf::GetWindowRectScreen(this);
  SetSettingInt(row::kFitsX, r.left);
  SetSettingInt(row::kFitsY, r.top);
}
