#pragma once

// The program's version text, the About box (CAboutDlg) and the hyperlink
// static control it shows (CStaticLink). User-interface thread only.

#include <QColor>
#include <QLabel>
#include <string>

#include "framework/Dialog.h"

// The version the build gives the program (build-time constants, in place
// of a version resource): major and minor (the most significant word of the
// file version), the build (the high half of the least significant word),
// whether it is a pre-release special build, and the legal notice.
struct ProgramVersion {
  int major = 0;
  int minor = 0;
  int build = 0;
  bool specialBuild = false;
  std::string legalCopyright;
};
const ProgramVersion& BuildProgramVersion();

// The version line of v: string 61236 ("Zylar QX Parvo Edition Version
// %1.2f") with major + minor / 100; a special build appends ".%02i" of the
// build ("... Version 2.04.07").
std::string FormatProgramVersionText(const ProgramVersion& v);
// The version times 100 (2.04 is 204): the unit in which the program's and
// the camera library's versions are compared, so that rounding never makes
// two equal versions differ.
int VersionHundredths(const ProgramVersion& v);
// The legal notice lines: the build's copyright, then string 61242.
std::string FormatLegalNotice(const ProgramVersion& v);

// The camera line of the About box: string 61243 ("Camera Control DLL not
// loaded\n") when CCDGetVer is not bound (cameraVersion < 0); nothing when
// the library's version (times 100) equals the program's; else string 61237
// ("Camera Control DLL Version %1.2f\n") with cameraVersion / 100.
std::string CameraVersionLine(int programHundredths, int cameraVersion);

// Opens text through the program's URL opener (framework/Help.h); nothing
// and false for an empty text. True when it was handed on.
bool ShellOpen(const std::string& text);

// A static control that behaves like a hyperlink: its text underlined in the
// link colour (blue until it was opened, then purple), the pointing cursor,
// and a left click that opens the link text (or, when that is empty, the
// control's own text; when both are empty a click does nothing). A link that
// cannot be opened beeps (MB_OK) and keeps its colour.
class CStaticLink : public QLabel {
  Q_OBJECT
 public:
  static const QColor kUnvisited;  // RGB (0, 0, 255)
  static const QColor kVisited;    // RGB (128, 0, 128)

  explicit CStaticLink(const std::string& link = std::string(), QWidget* parent = nullptr);
  void SetLink(const std::string& link) { m_link = link; }
  const std::string& Link() const { return m_link; }
  QColor CurrentColour() const { return m_colour; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void ApplyColour();

  std::string m_link;
  QColor m_colour;
};

// The About box (dialog 144, "About Zylar QX"): control 1417 the version
// line, a line break, the camera line and the legal notice; 2269 "For
// information or technical support, contact"; 2492 the link to our
// documentation, the README installed beside the program as a file URL
// (string 29088 names it); OK (1).
class CAboutDlg : public zylar::fw::CDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 144;
  static constexpr int kVersionText = 1417;
  static constexpr int kContactText = 2269;
  static constexpr int kLink = 2492;

  explicit CAboutDlg(QWidget* parent = nullptr);
  CStaticLink* LinkControl() const { return m_link; }

 protected:
  bool OnInitDialog() override;

 private:
  CStaticLink* m_link = nullptr;
};
