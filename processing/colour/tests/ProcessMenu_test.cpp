// The main menu's image commands in the program with every processing part
// installed the way the program installs them: with an image open each one
// is enabled where its kind of image allows it, none is left disabled for
// want of a registered dialog.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <map>
#include <string>

#include "ProcTestSupport.h"
#include "combine/BatchImagePicker.h"
#include "combine/CombineDriver.h"
#include "processing/DlgColoCombine.h"
#include "processing/Install.h"

namespace {

using namespace proctest;

// Every command of the main menu by its text, as the menus show them when
// they open.
std::map<std::string, bool> MenuStates(CMainFrame& frame) {
  std::map<std::string, bool> states;
  for (QAction* top : frame.menuBar()->actions()) {
    QMenu* menu = top->menu();
    if (!menu) continue;
    emit menu->aboutToShow();
    for (QAction* a : menu->actions())
      if (!a->isSeparator() && !a->menu()) states[a->text().toStdString()] = a->isEnabled();
    emit menu->aboutToHide();
  }
  return states;
}

struct Expected {
  const char* text;
  bool mono;    // with a monochrome image active
  bool colour;  // with a colour image active
};

TEST(ProcessMenu, WithAnImageOpenEveryImageCommandIsEnabledWhereItsKindOfImageAllowsIt) {
  ProcFixture f;
  InstallProcessingDialogs();
  InstallCombineColor();
  combine::InstallCombineDriver();
  combine::InstallBatchImagePicker();
  const Expected table[] = {
      {"&Flip", true, true},
      {"&Mirror", true, true},
      {"Cr&op...", true, true},
      {"Make Pi&xels Square", true, true},
      {"Setup C&alibrate...", true, true},
      {"&Calibrate", true, true},
      {"Create &Master Frames", false, false},  // never offered
      {"C&ombine...", true, true},
      {"Combine From &Disk...", true, true},
      {"&Filter...", true, true},
      {"&Stretch...", true, true},
      {"Color &Balance...", false, true},
      {"&Combine Color...", true, true},
      {"Convert &Raw to Color...", true, false},
      {"&Batch Process...", true, true},
  };
  CZylarDoc* mono = f.Doc(40, 30, false, "mono");
  std::map<std::string, bool> monoStates = MenuStates(*f.frame);
  CZylarDoc* colour = f.Doc(40, 30, true, "colour");
  std::map<std::string, bool> colourStates = MenuStates(*f.frame);
  for (const Expected& e : table) {
    ASSERT_EQ(monoStates.count(e.text), 1u) << e.text << " is not in the main menu";
    EXPECT_EQ(monoStates[e.text], e.mono) << e.text << " with a monochrome image";
    EXPECT_EQ(colourStates[e.text], e.colour) << e.text << " with a colour image";
  }
  (void)mono;
  (void)colour;
  // Without the registrations the dialogs' commands are what is disabled.
  TheProcessingRegistry().Clear();
  std::map<std::string, bool> bare = MenuStates(*f.frame);
  for (const char* text : {"Cr&op...", "&Filter...", "&Stretch...", "Color &Balance...", "&Combine Color...",
                           "C&ombine...", "&Batch Process..."})
    EXPECT_FALSE(bare[text]) << text;
}

}  // namespace
