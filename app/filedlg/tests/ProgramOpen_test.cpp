// File > Open of the running program: the menu command shows the shared open
// dialog with its File Format list, and the file chosen there is opened.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "FileDialogTestSupport.h"

namespace filedlgtest {
namespace {

using namespace filedlg_id;

// Runs File > Open from the menu action to the opened file. The action is found by the start of
// its text in the menus of the main window, and a null result means no menu has it. A Script then
// picks a file in the shared dialog and accepts it, after which the application's list of opened
// paths must hold that file alone.
QAction* MenuAction(QMenuBar* bar, const QString& text) {
  for (QAction* top : bar->actions())
    if (QMenu* menu = top->menu())
      for (QAction* a : menu->actions())
        if (a->text().startsWith(text)) return a;
  return nullptr;
}

class ProgramOpen : public ::testing::Test, public DialogsFixture {};

TEST_F(ProgramOpen, FileOpenShowsTheDialogAndOpensTheChosenFile) {
  CMainFrame& frame = StartWithDialogs();
  const std::string a = File("m31.fit");
  // The "&" that marks the shortcut letter is part of the action's text and has to be given.
  QAction* open = MenuAction(frame.menuBar(), "&Open...");
  ASSERT_NE(open, nullptr);
  CSharedFileDialog& d = *dialogs->OpenDialog();
  std::vector<std::string> formats;
  bool shown = false;
  std::string title;
  // In place before the trigger, which returns only after the dialog has closed.
  Script script(d, {[&] { return PickFiles(d, {a}); },
                    [&] {
                      shown = d.isVisible() && d.FileDialog()->isVisible();
                      formats = Entries(d, kFormat);
                      title = d.windowTitle().toStdString();
                      PressAccept(d);
                      return true;
                    }});
  open->trigger();
  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(shown);
  EXPECT_EQ(title, "Open");
  EXPECT_EQ(formats, (std::vector<std::string>{"FITS", "TIFF", "JPEG", "PNG", "BMP"}));
  EXPECT_EQ(apptest::OpenedPaths(), std::vector<std::string>{a});
  EXPECT_FALSE(IsToolLocked());
}

}  // namespace
}  // namespace filedlgtest
