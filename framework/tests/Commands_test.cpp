/*
 * Exercises command routing and the menu actions built on top of it. Handlers are registered by id
 * on CommandTarget objects, and a CommandRouter looks through the targets its chain callback
 * returns, first to last. The update handler is asked before a command runs, and its answer can
 * refuse the command. CommandActions puts QAction objects in front of the same router, so a
 * trigger, a menu about to show and an idle pass all end in those handlers. The parser tests need
 * no application object, whereas the tests that create actions call App() first.
 */
#include "framework/Commands.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <string>
#include <vector>

namespace {

using namespace zylar::fw;

// QApplication keeps a reference to argc and uses argv for its whole life, so both are static like
// the object itself. Qt allows one application object per process, hence a shared instance created
// on first use.
QApplication& App() {
  static int argc = 1;
  static char name[] = "commands_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// Five empty targets joined to a router in the order view, document, child, main, app. The
// callback captures this, so a Chain must stay where it was built. It reads haveView when it is
// called, which lets a test drop the first three targets between two commands.
struct Chain {
  CommandTarget view, document, child, main, app;
  CommandRouter router;
  bool haveView = true;
  Chain() {
    router.SetChain([this] {
      std::vector<CommandTarget*> t;
      if (haveView) t = {&view, &document, &child};
      t.push_back(&main);
      t.push_back(&app);
      return t;
    });
  }
};

TEST(CommandRouter, RoutesViewDocumentChildMainApplication) {
  Chain c;
  std::vector<std::string> ran;
  c.app.OnCommand(100, [&] { ran.push_back("app"); });
  c.main.OnCommand(100, [&] { ran.push_back("main"); });
  c.document.OnCommand(100, [&] { ran.push_back("document"); });
  EXPECT_TRUE(c.router.Execute(100));
  EXPECT_EQ(ran, std::vector<std::string>{"document"});
  // The view registers last yet wins, because position in the chain decides and not the order of
  // registration.
  c.view.OnCommand(100, [&] { ran.push_back("view"); });
  c.router.Execute(100);
  EXPECT_EQ(ran.back(), "view");
  c.haveView = false;  // no active view: the frame comes first
  c.router.Execute(100);
  EXPECT_EQ(ran.back(), "main");
}

TEST(CommandRouter, UpdateRunsBeforeEveryCommandAndADisabledOneNeverRuns) {
  Chain c;
  std::vector<std::string> events;
  bool enabled = false;
  int refused = 0, before = 0;
  c.router.SetBeforeCommand([&](int) { ++before; });
  c.router.SetCommandRefused([&](int id) { ++refused; EXPECT_EQ(id, 7); });
  c.app.OnCommand(7, [&] { events.push_back("run"); });
  // The update handler sits on main and the command handler on app, so the two are looked up
  // separately: main can disable a command that it doesn't implement.
  c.main.OnUpdate(7, [&](CmdUI& ui) {
    events.push_back("update");
    ui.Enable(enabled);
  });
  EXPECT_FALSE(c.router.Execute(7));
  EXPECT_EQ(events, std::vector<std::string>{"update"});
  EXPECT_EQ(refused, 1);
  enabled = true;
  EXPECT_TRUE(c.router.Execute(7));
  EXPECT_EQ(events, (std::vector<std::string>{"update", "update", "run"}));
  // Two Execute calls, one refused and one run, give 2: the before hook counts refused commands
  // too.
  EXPECT_EQ(before, 2);
}

TEST(CommandRouter, CommandWithNeitherHandlerIsDisabled) {
  Chain c;
  CmdUI none(55);
  EXPECT_FALSE(c.router.Update(none));
  EXPECT_FALSE(none.Enabled());
  c.child.OnCommand(56, [] {});
  // With a command handler and no update handler, the command counts as enabled.
  CmdUI handled(56);
  EXPECT_TRUE(c.router.Update(handled));
  EXPECT_TRUE(handled.Enabled());
  // The first update handler decides even when a later target has the command.
  c.view.OnUpdate(56, [](CmdUI& ui) { ui.Enable(false); ui.SetCheck(1); });
  CmdUI viewSays(56);
  c.router.Update(viewSays);
  EXPECT_FALSE(viewSays.Enabled());
  EXPECT_EQ(viewSays.Check(), 1);
}

TEST(CommandRouter, RangesPassTheirId) {
  Chain c;
  int got = -1;
  c.app.OnCommandRange(57616, 57631, [&](int id) { got = id - 57616; });
  // The handler gets the full id, so 57619 - 57616 = 3 is the offset in the range. 57632 lies one
  // past the last id and finds no handler.
  EXPECT_TRUE(c.router.Execute(57619));
  EXPECT_EQ(got, 3);
  EXPECT_FALSE(c.router.Execute(57632));
}

TEST(ParseAccelerator, MenuTextAccelerators) {
  struct Case { const char* text; QKeySequence key; };
  const Case cases[] = {
      {"Ctrl+O", QKeySequence(Qt::CTRL | Qt::Key_O)},
      {"Ctrl-W", QKeySequence(Qt::CTRL | Qt::Key_W)},
      {"PgUp", QKeySequence(Qt::Key_PageUp)},
      {"PgDn", QKeySequence(Qt::Key_PageDown)},
      {"Shift+F1", QKeySequence(Qt::SHIFT | Qt::Key_F1)},
      {"Ctrl+Shift+F6", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F6)},
      {"ctrl+h", QKeySequence(Qt::CTRL | Qt::Key_H)},
      {"Alt+Del", QKeySequence(Qt::ALT | Qt::Key_Delete)},
      {"Ctrl++", QKeySequence(Qt::CTRL | Qt::Key_Plus)},
      {"F12", QKeySequence(Qt::Key_F12)},
  };
  // In "Ctrl++" the first plus separates and the second is the key, so a plain split at each plus
  // would lose it.
  for (const Case& c : cases) {
    auto k = ParseAccelerator(c.text);
    ASSERT_TRUE(k.has_value()) << c.text;
    EXPECT_EQ(*k, c.key) << c.text;
  }
  for (const char* bad : {"", "Ctrl+", "Hyper+X", "F25", "Ctrl+Foo"})
    EXPECT_FALSE(ParseAccelerator(bad).has_value()) << bad;
}

TEST(ParseMenuText, SplitsLabelAcceleratorPromptAndTooltip) {
  auto m = ParseMenuText("&Open...\tCtrl+O");
  EXPECT_EQ(m.label, "&Open...");
  EXPECT_EQ(m.accelerator, "Ctrl+O");
  EXPECT_EQ(ParseMenuText("Night &Vision").accelerator, "");
  auto p = ParsePromptText("Zoom in by increasing the zoom factor\nZoom In");
  EXPECT_EQ(p.prompt, "Zoom in by increasing the zoom factor");
  EXPECT_EQ(p.tooltip, "Zoom In");
}

TEST(CommandActions, ActionsCarryTextsAndRunThroughTheRouter) {
  App();
  Chain c;
  int runs = 0;
  bool enabled = true;
  c.main.OnCommand(32780, [&] { ++runs; });
  c.main.OnUpdate(32780, [&](CmdUI& ui) {
    ui.Enable(enabled);
    // The check mark follows the parity of runs: one run gives 1 % 2 = 1, checked.
    ui.SetCheck(runs % 2);
  });
  CommandActions actions(c.router);
  actions.SetIdleUpdates(false);
  QAction* a = actions.Bind(32780, "&Screen Stretch Window\tCtrl+H", "Show the window\nScreen Stretch");
  EXPECT_EQ(a->text(), "&Screen Stretch Window");
  EXPECT_EQ(a->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
  EXPECT_EQ(a->statusTip(), "Show the window");
  EXPECT_EQ(a->toolTip(), "Screen Stretch");
  a->trigger();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(a->isChecked());
  // Disabled between refreshes: the trigger still asks first and refuses.
  enabled = false;
  // Switched on by hand because Qt ignores triggers of a disabled action; the refusal must come
  // from the update handler.
  a->setEnabled(true);
  a->activate(QAction::Trigger);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(a->isEnabled());
  // A menu refreshes its actions before it shows.
  enabled = true;
  QMenu menu;
  menu.addAction(a);
  actions.AttachMenu(&menu);
  // Emitting the signal directly runs the refresh without opening a menu on screen.
  emit menu.aboutToShow();
  EXPECT_TRUE(a->isEnabled());
  // An unknown command is disabled at the next idle refresh.
  QAction* none = actions.Bind(1234, "Nothing");
  actions.Idle();
  EXPECT_FALSE(none->isEnabled());
}

TEST(CommandActions, HandlerTextReplacesTheLabel) {
  App();
  Chain c;
  c.app.OnCommand(57616, [] {});
  c.app.OnUpdate(57616, [](CmdUI& ui) { ui.SetText("&1 M42.fit"); });
  CommandActions actions(c.router);
  actions.SetIdleUpdates(false);
  // The handlers are registered before Bind, and the replaced text is there as soon as Bind
  // returns, with no idle pass in between.
  QAction* a = actions.Bind(57616, "Recent File");
  EXPECT_EQ(a->text(), "&1 M42.fit");
}

}  // namespace
