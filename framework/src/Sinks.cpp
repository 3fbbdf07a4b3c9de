/*
 * Shows Win32-style message boxes and beeps through Qt. The two free functions forward to the
 * platform layer, and InstallQtSinks registers one message sink and one beep sink with that layer.
 * Both sinks need a running application: without one, Show returns 0 and Beep returns false.
 */
#include "framework/Sinks.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

namespace zylar::fw {

int ShowMessageBox(std::string_view text, std::string_view caption, int style) {
  return zylar::platform::ShowMessageBox(std::string(text), std::string(caption), static_cast<unsigned>(style));
}

void MessageBeep(int type) { zylar::platform::MessageBeep(type); }

int QtMessageSink::Show(const zylar::platform::MessageBoxRequest& request) {
  if (!qApp) return 0;
  QMessageBox box(QApplication::activeWindow());
  box.setText(QString::fromStdString(request.text));
  box.setWindowTitle(request.caption.empty() ? QApplication::applicationDisplayName()
                                             : QString::fromStdString(request.caption));
  switch (request.style & MB_ICONMASK) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  struct Button {
    QMessageBox::StandardButton qt;
    int result;
  };
  // Order matters: the last entry serves as the escape button and as the result when the click
  // matches no entry, so Cancel, or No without a Cancel, must stay last. A lone OK box therefore
  // answers IDOK even when dismissed.
  std::vector<Button> buttons;
  switch (request.style & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_YESNOCANCEL:
      buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    default: buttons = {{QMessageBox::Ok, IDOK}}; break;
  }
  QMessageBox::StandardButtons set;
  for (const Button& b : buttons) set |= b.qt;
  box.setStandardButtons(set);
  // The default is matched by result id, not by position; an id outside the list leaves the choice
  // to Qt.
  const int def = zylar::platform::DefaultButton(request.style);
  for (const Button& b : buttons)
    if (b.result == def) box.setDefaultButton(b.qt);
  box.setEscapeButton(buttons.back().qt);
  box.exec();
  const auto clicked = box.standardButton(box.clickedButton());
  for (const Button& b : buttons)
    if (b.qt == clicked) return b.result;
  return buttons.back().result;
}

bool QtBeepSink::Beep(int) {
  if (!qApp) return false;
  QApplication::beep();
  return true;
}

void InstallQtSinks() {
  // Only addresses are registered, so the sinks are static to outlive this call.
  static QtMessageSink messages;
  static QtBeepSink beeps;
  zylar::platform::SetMessageSink(&messages);
  zylar::platform::SetBeepSink(&beeps);
}

}  // namespace zylar::fw
