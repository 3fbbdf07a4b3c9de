/*
 * Lets the user choose paper and margins with a live sample page, and holds the replaceable
 * functions that run the print dialogs. The record ZylarPageSetupDlg keeps the layout, the paper
 * size and the margins, the last two in thousandths of an inch. DoModal builds a window that edits
 * a copy of the record, and accepting the window writes the copy back. The sample paints through
 * the record's own OnDrawPage, so it follows each edit. Dialogs are run through
 * CurrentPrintRunners, which lets a caller substitute them.
 */
#include "docview/PageSetup.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QVBoxLayout>
#include <cmath>
#include <utility>
#include <vector>

#include "docview/ZylarView.h"
#include "platform/FpMask.h"

namespace zf = zylar::fw;

namespace {

// Each of these blocks in a modal loop until the user closes the dialog.
PrintRunners RealRunners() {
  PrintRunners r;
  r.printDialog = [](QPrinter& printer, int maxPage, QWidget* parent) {
    QPrintDialog dialog(&printer, parent);
    // An unknown or empty page count still needs a valid range, so anything below 1 becomes the
    // range 1 to 1.
    dialog.setMinMax(1, maxPage > 0 ? maxPage : 1);
    return dialog.exec() == QDialog::Accepted;
  };
  r.preview = [](QPrintPreviewDialog& preview) { preview.exec(); };
  r.pageSetup = [](QDialog& window) { return window.exec() == QDialog::Accepted; };
  return r;
}

// The paper of layout in thousandths of an inch, as it lies (orientation
// applied).
zf::CSize PaperOf(const QPageLayout& layout) {
  // Letter paper, 8.5 by 11 inches, gives 8500 x 11000 in portrait and 11000 x 8500 in landscape.
  const QRectF inches = layout.fullRect(QPageLayout::Inch);
  return {static_cast<std::int32_t>(std::lround(inches.width() * 1000.0)),
          static_cast<std::int32_t>(std::lround(inches.height() * 1000.0))};
}

// The sample page: the paper's shape, centred, with the dialog record's
// drawing on it.
class SamplePage : public QWidget {
 public:
  SamplePage(ZylarPageSetupDlg& record, QWidget* parent) : QWidget(parent), m_record(record) {
    setObjectName("samplePage");
    setMinimumSize(220, 220);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const zf::CSize paper = m_record.PaperSize();
    QRect page = rect().adjusted(8, 8, -8, -8);
    if (paper.cx > 0 && paper.cy > 0) {
      // Only the proportions of the paper matter here. A 220 x 220 widget leaves 204 x 204 inside
      // the border; Letter portrait (8500 x 11000) fits as 157 x 204 and starts at x = 8 + 47 / 2
      // = 31.
      const QSize fitted = QSize(paper.cx, paper.cy).scaled(page.size(), Qt::KeepAspectRatio);
      page = QRect(page.left() + (page.width() - fitted.width()) / 2,
                   page.top() + (page.height() - fitted.height()) / 2, fitted.width(), fitted.height());
    }
    painter.fillRect(page, Qt::white);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    m_record.OnDrawPage(painter, ZylarPageSetupDlg::kDrawFullPage, zf::CRect::FromQRect(page));
  }

 private:
  ZylarPageSetupDlg& m_record;
};

// Edits m_working, a copy of the record, so that Cancel needs no undo. The sample is given the
// copy and therefore shows changes that have not been accepted yet.
class PageSetupWindow : public QDialog {
 public:
  PageSetupWindow(ZylarPageSetupDlg& record, QWidget* parent)
      : QDialog(parent), m_record(record), m_working(record) {
    setWindowTitle("Page Setup");
    auto* sample = new SamplePage(m_working, this);
    m_paper = new QComboBox(this);
    m_paper->setObjectName("paper");
    const QPageSize current = m_working.Layout().pageSize();
    for (QPageSize::PageSizeId id : {QPageSize::A4, QPageSize::Letter, QPageSize::Legal, QPageSize::A3, QPageSize::A5})
      m_sizes.emplace_back(id);
    int index = -1;
    for (std::size_t i = 0; i < m_sizes.size(); ++i)
      if (m_sizes[i].isEquivalentTo(current)) index = static_cast<int>(i);
    // A paper outside the standard five is appended instead of being replaced by one of them.
    // Entries of m_sizes and of the combo box share their index, which the change handler relies
    // on.
    if (index < 0) {
      m_sizes.push_back(current);
      index = static_cast<int>(m_sizes.size()) - 1;
    }
    for (const QPageSize& size : m_sizes) m_paper->addItem(size.name());
    m_paper->setCurrentIndex(index);
    connect(m_paper, &QComboBox::currentIndexChanged, this, [this, sample](int i) {
      QPageLayout layout = m_working.Layout();
      if (i < 0 || i >= static_cast<int>(m_sizes.size())) return;
      layout.setPageSize(m_sizes[static_cast<std::size_t>(i)]);
      m_working.SetLayout(layout);
      sample->update();
    });

    auto* form = new QFormLayout;
    form->addRow("Paper:", m_paper);
    const zf::CRect m = m_working.Margins();
    const std::pair<const char*, int> margins[] = {
        {"marginLeft", m.left}, {"marginTop", m.top}, {"marginRight", m.right}, {"marginBottom", m.bottom}};
    const char* labels[] = {"Left (in):", "Top (in):", "Right (in):", "Bottom (in):"};
    for (int i = 0; i < 4; ++i) {
      auto* spin = new QDoubleSpinBox(this);
      spin->setObjectName(margins[i].first);
      spin->setDecimals(3);
      spin->setRange(0.0, 10.0);
      spin->setSingleStep(0.05);
      // Set before the signal is connected: the handler reads all four spin boxes through
      // MarginsShown, and the later ones are still null while this loop runs.
      spin->setValue(margins[i].second / 1000.0);
      connect(spin, &QDoubleSpinBox::valueChanged, this, [this, sample] {
        m_working.SetMargins(MarginsShown());
        sample->update();
      });
      m_spins[i] = spin;
      form->addRow(labels[i], spin);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addWidget(sample, 1);
    row->addLayout(form);
    auto* top = new QVBoxLayout(this);
    top->addLayout(row);
    top->addWidget(buttons);
    connect(this, &QDialog::accepted, this, [this] {
      // The assignment replaces the whole record, including its view, so the record's current view
      // is read first and put back afterwards.
      CZylarView* view = m_record.View();
      m_record = m_working;
      m_record.SetView(view);
    });
  }

 private:
  zf::CRect MarginsShown() const {
    // Rounds because decimal inches are seldom exact in binary: 1.005 * 1000 comes out just below
    // 1005, and truncation would lose a thousandth.
    auto thousandths = [this](int i) { return static_cast<std::int32_t>(std::lround(m_spins[i]->value() * 1000.0)); };
    return zf::CRect(thousandths(0), thousandths(1), thousandths(2), thousandths(3));
  }

  ZylarPageSetupDlg& m_record;
  ZylarPageSetupDlg m_working;
  QComboBox* m_paper = nullptr;
  std::vector<QPageSize> m_sizes;
  QDoubleSpinBox* m_spins[4] = {};
};

}  // namespace

// ---------------------------------------------------------------------------
// The dialog record

ZylarPageSetupDlg::ZylarPageSetupDlg()
    : m_layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Inch) {
  zylar::platform::MaskFloatingPointExceptions();
}

// Margins live in m_margins, so those carried by the layout are cleared. m_paper has to follow
// each layout change because GetPageRect divides by it.
void ZylarPageSetupDlg::SetLayout(const QPageLayout& layout) {
  m_layout = layout;
  m_layout.setMargins(QMarginsF(0, 0, 0, 0));
  m_paper = PaperOf(m_layout);
}

// Scales the margins by the share of the paper they take, whatever unit rect is in. With paper
// 8500 wide, a left margin of 1000 moves the left edge of an 850 wide rectangle in by 100. Needs
// m_paper, which SetLayout and DoModal fill. Margins wider than the paper give an inverted
// rectangle.
zf::CRect ZylarPageSetupDlg::GetPageRect(const zf::CRect& rect) const {
  zf::CRect r = rect;
  const int w = rect.Width(), h = rect.Height();
  r.left += zf::MulDiv(w, m_margins.left, m_paper.cx);
  r.right -= zf::MulDiv(w, m_margins.right, m_paper.cx);
  r.top += zf::MulDiv(h, m_margins.top, m_paper.cy);
  r.bottom -= zf::MulDiv(h, m_margins.bottom, m_paper.cy);
  zylar::platform::MaskFloatingPointExceptions();
  return r;
}

bool ZylarPageSetupDlg::OnDrawPage(QPainter& painter, unsigned, const zf::CRect& rect) {
  const zf::CRect r = GetPageRect(rect);
  // The frame covers the rectangle's pixels as GDI's does (right and bottom
  // exclusive).
  if (!r.IsRectEmpty()) painter.drawRect(QRect(r.left, r.top, r.Width() - 1, r.Height() - 1));
  // The clip to the margins must not outlast this call, as the painter belongs to the caller;
  // restore below removes it.
  painter.save();
  painter.setClipRect(r.ToQRect());
  if (m_view) {
    const zf::CRect client = m_view->GetClientRect();
    m_view->DrawImageForPageSetup(painter, PrintMapping(client, r));
  }
  painter.restore();
  zylar::platform::MaskFloatingPointExceptions();
  return true;
}

bool ZylarPageSetupDlg::DoModal(QWidget* parent) {
  // The dialog shows the paper from its first run on.
  m_paper = PaperOf(m_layout);
  // Created after m_paper is filled, since the window copies the record in its constructor and the
  // sample draws from that copy.
  QDialog* window = CreatePageSetupWindow(*this, parent);
  const bool ok = CurrentPrintRunners().pageSetup(*window);
  delete window;
  zylar::platform::MaskFloatingPointExceptions();
  return ok;
}

// The caller owns the window; DoModal deletes it after the run even when a parent was given.
QDialog* CreatePageSetupWindow(ZylarPageSetupDlg& record, QWidget* parent) {
  return new PageSetupWindow(record, parent);
}

// Maps the client area into the page rectangle with one scale for both axes, so the picture keeps
// its proportions. The window extents are set before the viewport's, the order GDI asks for in its
// isotropic mode.
zf::Mapping PrintMapping(const zf::CRect& window, const zf::CRect& page) {
  zf::Mapping m;
  m.SetMapMode(zf::Mapping::kIsotropic);
  m.SetWindowExt(window.Width(), window.Height());
  m.SetViewportExt(page.Width(), page.Height());
  m.SetViewportOrg(page.left, page.top);
  return m;
}

// ---------------------------------------------------------------------------
// Runners

PrintRunners& CurrentPrintRunners() {
  // Built on the first call, so use during static initialisation works as well. Callers get a
  // reference and see later replacements.
  static PrintRunners runners = RealRunners();
  return runners;
}

// Replaces only the runners that are set; an empty one leaves the current function in place, so a
// single dialog can be swapped alone.
void SetPrintRunners(PrintRunners runners) {
  PrintRunners& current = CurrentPrintRunners();
  if (runners.printDialog) current.printDialog = std::move(runners.printDialog);
  if (runners.preview) current.preview = std::move(runners.preview);
  if (runners.pageSetup) current.pageSetup = std::move(runners.pageSetup);
}

void ResetPrintRunners() { CurrentPrintRunners() = RealRunners(); }
