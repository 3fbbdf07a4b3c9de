#include "framework/Sinks.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace zylar::fw {

namespace {

MessageHandler& Messages() {
  static MessageHandler handler;
  return handler;
}

BeepHandler& Beeps() {
  static BeepHandler handler;
  return handler;
}

}  // namespace

void SetMessageHandler(MessageHandler handler) { Messages() = std::move(handler); }
void SetBeepHandler(BeepHandler handler) { Beeps() = std::move(handler); }

int ShowMessageBox(std::string_view text, std::string_view caption, int style) {
  if (Messages()) return Messages()(text, caption, style);
  return QtMessageBox(text, caption, style);
}

void MessageBeep(int type) {
  if (Beeps()) {
    Beeps()(type);
    return;
  }
  QtBeep(type);
}

int QtMessageBox(std::string_view text, std::string_view caption, int style) {
  if (!qApp) return 0;
  QMessageBox box(QApplication::activeWindow());
  box.setText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
  box.setWindowTitle(caption.empty() ? QApplication::applicationDisplayName()
                                     : QString::fromUtf8(caption.data(), static_cast<int>(caption.size())));
  switch (style & MB_ICONMASK) {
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
  std::vector<Button> buttons;
  switch (style & MB_TYPEMASK) {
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
  box.setDefaultButton(buttons.front().qt);
  box.setEscapeButton(buttons.back().qt);
  box.exec();
  const auto clicked = box.standardButton(box.clickedButton());
  for (const Button& b : buttons)
    if (b.qt == clicked) return b.result;
  return buttons.back().result;
}

void QtBeep(int) {
  if (qApp) QApplication::beep();
}

}  // namespace zylar::fw
