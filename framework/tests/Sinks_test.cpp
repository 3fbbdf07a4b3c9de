#include "framework/Sinks.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <string>

#include "TestSupport.h"

namespace {

using namespace zylar::fw;

// Answers the next message box that opens: acts on it as soon as it is shown
// (from inside its own loop, so nothing waits on a person) and notes what it
// showed. A box still open after two seconds is closed, so the test fails
// instead of waiting.
struct BoxAnswer {
  std::function<void(QMessageBox*)> act;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  std::string title;
  bool seen = false;
  QTimer timer;
  int ticks = 0;

  explicit BoxAnswer(std::function<void(QMessageBox*)> a) : act(std::move(a)) {
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box && box->isVisible() && !seen) {
        seen = true;
        icon = box->icon();
        buttons = box->standardButtons();
        title = box->windowTitle().toStdString();
        act(box);
      } else if (box && ++ticks > 400) {
        box->done(0);
      }
    });
    timer.start();
  }
};

void Press(QMessageBox* box, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(box->focusWidget() ? box->focusWidget() : box, &press);
}

// Each style shows its icon and buttons and answers with the Windows result
// values: OK 1, Cancel 2, Yes 6, No 7; Enter takes the default button, Esc
// the cancelling one.
TEST(QtMessageSink, ButtonsIconsAndResultValues) {
  zylar::fw::test::App();
  using SB = QMessageBox::StandardButton;
  struct Case {
    int style;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon;
    std::function<void(QMessageBox*)> act;
    int result;
  };
  auto click = [](SB b) { return [b](QMessageBox* box) { box->button(b)->click(); }; };
  auto key = [](int k) { return [k](QMessageBox* box) { Press(box, k); }; };
  const Case cases[] = {
      {MB_OK, SB::Ok, QMessageBox::NoIcon, click(SB::Ok), IDOK},
      {MB_OK | MB_ICONERROR, SB::Ok, QMessageBox::Critical, key(Qt::Key_Escape), IDOK},
      {MB_OKCANCEL | MB_ICONWARNING, SB::Ok | SB::Cancel, QMessageBox::Warning, click(SB::Ok), IDOK},
      {MB_OKCANCEL | MB_ICONWARNING, SB::Ok | SB::Cancel, QMessageBox::Warning, click(SB::Cancel), IDCANCEL},
      {MB_OKCANCEL, SB::Ok | SB::Cancel, QMessageBox::NoIcon, key(Qt::Key_Escape), IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, SB::Yes | SB::No, QMessageBox::Question, click(SB::Yes), IDYES},
      {MB_YESNO | MB_ICONQUESTION, SB::Yes | SB::No, QMessageBox::Question, click(SB::No), IDNO},
      {MB_YESNO, SB::Yes | SB::No, QMessageBox::NoIcon, key(Qt::Key_Return), IDYES},
      {MB_YESNO | static_cast<int>(zylar::platform::MB_DEFBUTTON2), SB::Yes | SB::No, QMessageBox::NoIcon,
       key(Qt::Key_Return), IDNO},
      {MB_YESNOCANCEL | MB_ICONINFORMATION, SB::Yes | SB::No | SB::Cancel, QMessageBox::Information,
       click(SB::No), IDNO},
      {MB_YESNOCANCEL, SB::Yes | SB::No | SB::Cancel, QMessageBox::NoIcon, key(Qt::Key_Escape), IDCANCEL},
      {MB_YESNOCANCEL | static_cast<int>(zylar::platform::MB_DEFBUTTON3), SB::Yes | SB::No | SB::Cancel,
       QMessageBox::NoIcon, key(Qt::Key_Return), IDCANCEL},
  };
  QtMessageSink sink;
  int row = 0;
  for (const Case& c : cases) {
    BoxAnswer answer(c.act);
    zylar::platform::MessageBoxRequest request;
    request.text = "Save changes to M42.fit?";
    request.caption = "Zylar";
    request.style = static_cast<unsigned>(c.style);
    EXPECT_EQ(sink.Show(request), c.result) << "row " << row;
    EXPECT_TRUE(answer.seen) << "row " << row;
    EXPECT_EQ(answer.buttons, c.buttons) << "row " << row;
    EXPECT_EQ(answer.icon, c.icon) << "row " << row;
    EXPECT_EQ(answer.title, "Zylar") << "row " << row;
    ++row;
  }
}

}  // namespace
