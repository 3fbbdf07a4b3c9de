/*
 * Builds the about box: program version, camera library version, legal notice and a link to the
 * documentation. The formatting functions work on a ProgramVersion passed to them, and the dialog
 * hands them the one built from the compile-time macros. The constructor lays out the controls
 * with an empty version text and an empty link; OnInitDialog fills both in, because the camera's
 * version and the program's folder are looked up at run time. A click on the link goes through
 * ShellOpen, and its result decides whether the link takes its visited colour.
 */
#include "app/AboutDlg.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

#include "app/CameraBinding.h"
#include "app/ZylarApp.h"
#include "framework/DialogItems.h"
#include "framework/Format.h"
#include "framework/Help.h"
#include "framework/Strings.h"
#include "platform/MessageSink.h"

#ifndef ZYLAR_VERSION_MAJOR
#error "the build sets the program's version"
#endif

namespace zf = zylar::fw;
namespace zp = zylar::platform;

namespace {

constexpr int kVersionFormat = 61236;
constexpr int kCameraVersionFormat = 61237;
constexpr int kLegalNotice = 61242;
constexpr int kCameraNotLoaded = 61243;
constexpr int kDocumentation = 29088;

std::string Text(int id) { return std::string(zf::LoadText(id)); }

}  // namespace

const ProgramVersion& BuildProgramVersion() {
  // Filled once from the build's macros on the first call; later calls return the same object, so
  // callers may keep the reference.
  static const ProgramVersion version{ZYLAR_VERSION_MAJOR, ZYLAR_VERSION_MINOR, ZYLAR_VERSION_BUILD,
                                      ZYLAR_SPECIAL_BUILD != 0, ZYLAR_LEGAL_COPYRIGHT};
  return version;
}

// Puts major and minor on one integer scale so that they compare directly with the camera
// library's number: 2 and 5 give 205. This holds while minor stays below 100; a minor of 100 would
// read as the next major.
int VersionHundredths(const ProgramVersion& v) { return v.major * 100 + v.minor; }

std::string FormatProgramVersionText(const ProgramVersion& v) {
  // The divisor is a double on purpose: 5 / 100 in integers would be 0, while 2 + 5 / 100.0 gives
  // 2.05.
  const double number = v.major + v.minor / 100.0;
  std::string format = Text(kVersionFormat);
  if (!v.specialBuild) return zf::FormatPrintf(format, number);
  // The suffix is added to the format, not to the result, so the loaded text must consume exactly
  // one floating-point argument before the build number. Build 7 appears as ".07".
  format += ".%02i";
  return zf::FormatPrintf(format, number, v.build);
}

std::string FormatLegalNotice(const ProgramVersion& v) {
  std::string notice = v.legalCopyright;
  const std::string more = Text(kLegalNotice);
  // The line break is added between two texts, so a missing part leaves no blank row.
  if (!notice.empty() && !more.empty()) notice += "\n";
  return notice + more;
}

std::string CameraVersionLine(int programHundredths, int cameraVersion) {
  // The negative case comes first because OnInitDialog passes -1 when the library has no version
  // entry. Equal versions give no line at all; with program 205 and camera 203 the text is
  // formatted from 2.03.
  if (cameraVersion < 0) return Text(kCameraNotLoaded);
  if (cameraVersion == programHundredths) return std::string();
  return zf::FormatPrintf(Text(kCameraVersionFormat), cameraVersion / 100.0);
}

bool ShellOpen(const std::string& text) { return !text.empty() && zf::OpenUrl(text); }

// ---------------------------------------------------------------------------
// CStaticLink

const QColor CStaticLink::kUnvisited(0, 0, 255);
const QColor CStaticLink::kVisited(128, 0, 128);

CStaticLink::CStaticLink(const std::string& link, QWidget* parent)
    : QLabel(parent), m_link(link), m_colour(kUnvisited) {
  // font() hands out a copy, so the change takes effect through setFont.
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  setCursor(Qt::PointingHandCursor);
  setAutoFillBackground(false);
  ApplyColour();
}

void CStaticLink::ApplyColour() {
  // QLabel draws its text in the WindowText role, so recolouring the link means replacing that one
  // palette entry.
  QPalette p = palette();
  p.setColor(QPalette::WindowText, m_colour);
  setPalette(p);
}

void CStaticLink::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QLabel::mousePressEvent(event);
    return;
  }
  event->accept();
  // Without a link the label's own text becomes the target, and it is stored, so later clicks use
  // it too until SetLink gives another.
  if (m_link.empty()) m_link = text().toStdString();
  if (m_link.empty()) return;
  // A failed open beeps and returns before the colour changes, so the link still looks unvisited.
  if (!ShellOpen(m_link)) {
    zp::MessageBeep(static_cast<int>(zp::MB_OK));
    return;
  }
  m_colour = kVisited;
  ApplyColour();
  update();
}

// ---------------------------------------------------------------------------
// CAboutDlg

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(kTemplateId, parent) {
  setWindowTitle(QStringLiteral("About Zylar QX"));
  auto* grid = new QGridLayout(this);
  // The program's icon: a small telescope's view, a star in a ring.
  QPixmap icon(32, 32);
  icon.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is handed to the label; a pixmap should
    // not be used elsewhere while a painter is active on it.
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(16, 24, 64));
    p.setPen(QPen(QColor(200, 200, 220), 2));
    p.drawEllipse(2, 2, 28, 28);
    p.setBrush(QColor(255, 240, 180));
    p.setPen(Qt::NoPen);
    p.drawEllipse(13, 13, 6, 6);
  }
  auto* picture = new QLabel(this);
  picture->setPixmap(icon);
  grid->addWidget(picture, 0, 0, 3, 1, Qt::AlignTop);
  QLabel* version = AddStatic(kVersionText, "");
  version->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(version, 0, 1);
  grid->addWidget(AddStatic(kContactText, "For information or technical support, contact"), 1, 1);
  m_link = new CStaticLink(std::string(), this);
  m_link->setText(QStringLiteral("the Zylar QX Parvo documentation (README)"));
  AddControl(kLink, m_link, zf::ControlKind::Static);
  grid->addWidget(m_link, 2, 1);
  QPushButton* ok = AddButton(zp::IDOK, "OK");
  ok->setDefault(true);
  grid->addWidget(ok, 0, 2, Qt::AlignTop);
}

bool CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  const ProgramVersion& v = BuildProgramVersion();
  const CameraLibraryBinding& camera = CameraBinding();
  // An unbound library leaves this entry null, and -1 selects the "not loaded" text in
  // CameraVersionLine.
  const int cameraVersion = camera.entry.CCDGetVer ? camera.entry.CCDGetVer() : -1;
  // The newline belongs to the program's version. When the camera line is empty the notice
  // therefore follows directly on the next row.
  const std::string text = GetProgramVersionText() + "\n" + CameraVersionLine(VersionHundredths(v), cameraVersion) +
                           FormatLegalNotice(v);
  zf::SetDlgItemTextChecked(this, kVersionText, text);
  // Our documentation is the README installed beside the program.
  const std::string folder = GetApp() ? GetApp()->ProgramFolder() : std::string();
  const std::string name = Text(kDocumentation);
  // Both the folder and the file name are needed to form the path. The file URL form lets the same
  // opener handle a local file.
  m_link->SetLink(folder.empty() || name.empty()
                      ? std::string()
                      : QUrl::fromLocalFile(QString::fromStdString(folder + "/" + name)).toString().toStdString());
  return true;
}
