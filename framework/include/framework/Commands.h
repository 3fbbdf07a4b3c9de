#pragma once

#include <QKeySequence>
#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Export.h"

class QAction;
class QMenu;
class QWidget;

namespace zylar::fw {

// The state an update handler gives a command before it is shown or run.
class ZYLAR_FRAMEWORK_API CmdUI {
 public:
  explicit CmdUI(int id) : m_id(id) {}
  int Id() const { return m_id; }
  void Enable(bool on = true) { m_enabled = on; m_touched = true; }
  // 0 unchecked, 1 checked (2, indeterminate, shows as checked).
  void SetCheck(int check = 1) { m_check = check; m_touched = true; }
  void SetText(std::string text) { m_text = std::move(text); m_touched = true; }

  bool Enabled() const { return m_enabled; }
  std::optional<int> Check() const { return m_check; }
  const std::optional<std::string>& Text() const { return m_text; }

 private:
  int m_id;
  bool m_enabled = true;
  bool m_touched = false;
  std::optional<int> m_check;
  std::optional<std::string> m_text;
};

// Something that handles commands by number: the application, frames,
// documents and views. Handlers are registered by id or by id range, each with
// an optional update handler; a range handler receives the id.
class ZYLAR_FRAMEWORK_API CommandTarget {
 public:
  using Handler = std::function<void(int id)>;
  using UpdateHandler = std::function<void(CmdUI&)>;

  virtual ~CommandTarget() = default;

  void OnCommand(int id, std::function<void()> handler);
  void OnCommandRange(int first, int last, Handler handler);
  void OnUpdate(int id, UpdateHandler handler);
  void OnUpdateRange(int first, int last, UpdateHandler handler);

  // Runs the update handler for ui.Id(); false when this target has none.
  virtual bool RunUpdate(CmdUI& ui);
  // Runs the command handler; false when this target has none.
  virtual bool RunCommand(int id);
  bool HasCommandHandler(int id) const;
  bool HasUpdateHandler(int id) const;

 private:
  struct Range {
    int first;
    int last;
  };
  std::vector<std::pair<Range, Handler>> m_commands;
  std::vector<std::pair<Range, UpdateHandler>> m_updates;
};

// The routing of one command through the targets of the moment, in order:
// active view, its document, its child frame, the main frame, the
// application. The chain is asked anew for every command.
//
// Update: the first target with an update handler decides; when none has one,
// the command is enabled exactly when some target has a handler for it.
// Execute: the update runs first and a disabled command does not run; then the
// first target with a handler runs it.
class ZYLAR_FRAMEWORK_API CommandRouter {
 public:
  using Chain = std::function<std::vector<CommandTarget*>()>;

  void SetChain(Chain chain) { m_chain = std::move(chain); }
  // Called before every Execute (the main frame resets its last-result word).
  void SetBeforeCommand(std::function<void(int id)> hook) { m_before = std::move(hook); }
  // Called when Execute finds the command disabled and refuses it.
  void SetCommandRefused(std::function<void(int id)> hook) { m_refused = std::move(hook); }

  // Fills ui; returns whether any target handled the update or the command.
  bool Update(CmdUI& ui) const;
  // True when the command ran.
  bool Execute(int id) const;

 private:
  std::vector<CommandTarget*> Targets() const;
  Chain m_chain;
  std::function<void(int)> m_before;
  std::function<void(int)> m_refused;
};

// An accelerator as menu texts write it after "\t": modifiers "Ctrl", "Shift",
// "Alt" joined to the key by "+" or "-" ("Ctrl+O", "Ctrl-W", "Shift+F1",
// "Ctrl+Shift+F6"); keys are letters, digits, F1..F24 and the names "PgUp",
// "PgDn", "Home", "End", "Ins", "Del", "Esc", "Enter", "Tab", "Space",
// "Backspace", "Up", "Down", "Left", "Right" (case is ignored). Returns no
// value for text it does not understand.
ZYLAR_FRAMEWORK_API std::optional<QKeySequence> ParseAccelerator(std::string_view text);

// A menu text split into its label (with its "&" mnemonic, as Qt also marks
// it) and its accelerator text after "\t".
struct ZYLAR_FRAMEWORK_API MenuText {
  std::string label;
  std::string accelerator;
};
ZYLAR_FRAMEWORK_API MenuText ParseMenuText(std::string_view text);

// A command's prompt string "status prompt\ntooltip" split in two.
struct ZYLAR_FRAMEWORK_API PromptText {
  std::string prompt;
  std::string tooltip;
};
ZYLAR_FRAMEWORK_API PromptText ParsePromptText(std::string_view text);

// Binds numeric commands to QActions. Triggering an action (menu, toolbar or
// shortcut) executes its command through the router; menus refresh their
// actions before they show; Idle() refreshes every action (toolbars) and is
// run whenever the event loop is about to wait.
class ZYLAR_FRAMEWORK_API CommandActions : public QObject {
  Q_OBJECT
 public:
  explicit CommandActions(const CommandRouter& router, QObject* parent = nullptr);
  ~CommandActions() override;

  // Makes (or returns) the action of id; menuText as in ParseMenuText, prompt
  // as in ParsePromptText. An accelerator that does not parse is shown in the
  // text but binds no key.
  QAction* Bind(int id, std::string_view menuText, std::string_view prompt = {});
  QAction* Action(int id) const;
  // Refreshes the actions of menu (and its sub-menus) before it shows.
  void AttachMenu(QMenu* menu);
  // Runs the update handlers of every bound action now.
  void Idle();
  void UpdateAction(int id);
  // Turns the automatic refresh when the event loop waits on or off (on by default).
  void SetIdleUpdates(bool on);

 private:
  void Refresh(QAction* action);
  const CommandRouter& m_router;
  std::map<int, QAction*> m_actions;
  std::map<int, std::string> m_baseLabels;
  QMetaObject::Connection m_idleConnection;
  bool m_inIdle = false;
};

}  // namespace zylar::fw
