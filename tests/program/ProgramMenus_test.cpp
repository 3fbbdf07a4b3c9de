// Every command of the main menu in the program as main() wires it: with a
// monochrome and then a colour image open, each is enabled exactly where its
// kind of image and the program's state allow it; none is left disabled for
// want of a registered window.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <map>
#include <string>

#include "ProcTestSupport.h"
#include "ProgramWiring.h"
#include "app/ProcessingRegistry.h"

namespace {

using namespace proctest;

// The menus' commands by their texts (without the accelerator), as they show
// when each menu opens.
std::map<std::string, bool> MenuStates(CMainFrame& frame) {
  std::map<std::string, bool> states;
  for (QAction* top : frame.menuBar()->actions()) {
    QMenu* menu = top->menu();
    if (!menu) continue;
    emit menu->aboutToShow();
    for (QAction* a : menu->actions())
      if (!a->isSeparator() && !a->menu())
        states[a->text().section(QLatin1Char('\t'), 0, 0).toStdString()] = a->isEnabled();
    emit menu->aboutToHide();
  }
  return states;
}

struct Expected {
  const char* text;
  bool mono;    // a monochrome image active
  bool colour;  // a colour image active
};

// The program's own installation over the fixture's application object,
// started the way main() starts it.
struct ProgramFixture : DocFixture {
  CMainFrame* frame = nullptr;
  ProgramFixture() : DocFixture(false) {
    Make();
    InstallProgramServices();
    InstallProgramDialogs(*app);
    EXPECT_TRUE(app->InitInstance({}));
    Pump();
    frame = app->MainFrame();
  }
  CZylarDoc* Image(bool colour, const char* title) {
    CZylarDoc* doc = DocOf(40, 30, colour, Ramp, title);
    Pump();
    return doc;
  }
};

TEST(ProgramMenus, WithAnImageOpenEveryCommandIsEnabledWhereItShouldBe) {
  ProgramFixture f;
  ASSERT_NE(f.frame, nullptr);
  const Expected table[] = {
      {"&New", true, true},
      {"&Open...", true, true},
      {"Open or Convert AV&I File...", true, true},
      {"&Close", true, true},
      {"&Save", true, true},
      {"Save &As...", true, true},
      {"Save A&ll", true, true},
      {"Clos&e All", true, true},
      {"Page Set&up...", true, true},
      {"&Print...", true, true},
      {"Print Pre&view", true, true},
      {"E&xit", true, true},
      {"&Undo", false, false},  // nothing done yet
      {"&Redo", false, false},
      {"&Flip", true, true},
      {"&Mirror", true, true},
      {"Cr&op...", true, true},
      {"Make Pi&xels Square", true, true},
      {"&Toolbar", true, true},
      {"&Status Bar", true, true},
      {"C&ustomize...", true, true},
      {"Zoom I&n", true, true},
      {"Zoom &Out", true, true},
      {"&Fit To Image", true, true},
      {"&Screen Stretch Window", true, true},
      {"&FITS Header Window", true, true},
      {"Night &Vision", true, true},
      {"S&ettings...", true, true},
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
      {"&New Window", true, true},
      {"&Cascade", true, true},
      {"Tile &Horizontally", true, true},
      {"&Tile Vertically", true, true},
      {"&Arrange Icons", true, true},
      {"&Restore All", true, true},
      {"&Help Topics", true, true},
      {"What's &This?", true, true},
      {"&About Zylar QX Parvo...", true, true},
  };
  f.Image(false, "mono");
  std::map<std::string, bool> mono = MenuStates(*f.frame);
  f.Image(true, "colour");
  std::map<std::string, bool> colour = MenuStates(*f.frame);
  for (const Expected& e : table) {
    ASSERT_EQ(mono.count(e.text), 1u) << e.text << " is not in the main menu";
    EXPECT_EQ(mono[e.text], e.mono) << e.text << " with a monochrome image";
    EXPECT_EQ(colour[e.text], e.colour) << e.text << " with a colour image";
    mono.erase(e.text);
  }
  // What the table leaves out: the recent-file list's place, and the camera
  // window, whose command needs the camera library beside the program.
  mono.erase("Recent File");
  mono.erase("&Camera Control Window");
  for (const auto& [text, enabled] : mono) ADD_FAILURE() << text << " is in the menu but not in the table";
  // Without their registrations the windows' commands are what goes off.
  TheProcessingRegistry().Clear();
  std::map<std::string, bool> bare = MenuStates(*f.frame);
  for (const char* text : {"Open or Convert AV&I File...", "S&ettings...", "Setup C&alibrate...", "Cr&op...",
                           "C&ombine...", "Combine From &Disk...", "&Filter...", "&Stretch...", "Color &Balance...",
                           "&Combine Color...", "&Batch Process..."})
    EXPECT_FALSE(bare[text]) << text;
  EXPECT_TRUE(bare["&Flip"]);
}

}  // namespace
