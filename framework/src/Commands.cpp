/*
 * Routes numbered commands to the targets that handle them and keeps the QActions for those
 * commands in step with the program state. Targets hold handlers by id range, and the router asks
 * a chain of targets in order, first for an update that decides whether a command is enabled, then
 * for the command itself. Triggering an action goes through the router's Execute, which runs the
 * update before the command, and the action is refreshed afterwards. The same update query also
 * refreshes actions when the event loop is about to block and when an attached menu opens.
 */
#include "framework/Commands.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <algorithm>
#include <cctype>

namespace zylar::fw {

void CommandTarget::OnCommand(int id, std::function<void()> handler) {
  m_commands.push_back({{id, id}, [h = std::move(handler)](int) { h(); }});
}

// The ends may come in either order and both belong to the range, so (20, 10) covers 10 to 20.
// Entries are kept in the order they are added, which decides the winner where ranges overlap.
void CommandTarget::OnCommandRange(int first, int last, Handler handler) {
  m_commands.push_back({{std::min(first, last), std::max(first, last)}, std::move(handler)});
}

void CommandTarget::OnUpdate(int id, UpdateHandler handler) {
  m_updates.push_back({{id, id}, std::move(handler)});
}

void CommandTarget::OnUpdateRange(int first, int last, UpdateHandler handler) {
  m_updates.push_back({{std::min(first, last), std::max(first, last)}, std::move(handler)});
}

// The first matching entry with a callable handler wins and the search stops there, so a single id
// must be registered before a wider range that contains it. True means that a handler ran, not
// that the command is enabled.
bool CommandTarget::RunUpdate(CmdUI& ui) {
  for (auto& [range, handler] : m_updates) {
    if (ui.Id() >= range.first && ui.Id() <= range.last && handler) {
      handler(ui);
      return true;
    }
  }
  return false;
}

bool CommandTarget::RunCommand(int id) {
  for (auto& [range, handler] : m_commands) {
    if (id >= range.first && id <= range.last && handler) {
      handler(id);
      return true;
    }
  }
  return false;
}

bool CommandTarget::HasCommandHandler(int id) const {
  return std::any_of(m_commands.begin(), m_commands.end(),
                     [id](const auto& e) { return id >= e.first.first && id <= e.first.last; });
}

bool CommandTarget::HasUpdateHandler(int id) const {
  return std::any_of(m_updates.begin(), m_updates.end(),
                     [id](const auto& e) { return id >= e.first.first && id <= e.first.last; });
}

// The chain is asked again on each call, so the list follows changes such as a new active view.
// Null entries are dropped here, which lets the callers use the pointers without a check.
std::vector<CommandTarget*> CommandRouter::Targets() const {
  std::vector<CommandTarget*> targets;
  if (m_chain) targets = m_chain();
  // One target may stand in several places of the chain (a view that is its
  // own frame); it is asked once, at its first place.
  std::vector<CommandTarget*> unique;
  for (CommandTarget* t : targets)
    if (t && std::find(unique.begin(), unique.end(), t) == unique.end()) unique.push_back(t);
  return unique;
}

// Update handlers anywhere in the chain come before the fallback on command handlers. An update
// handler on the last target therefore still decides for a command that the first target executes.
// With no update handler, a command is enabled just when some target has a command entry for it.
bool CommandRouter::Update(CmdUI& ui) const {
  const auto targets = Targets();
  for (CommandTarget* t : targets)
    if (t->RunUpdate(ui)) return true;
  for (CommandTarget* t : targets) {
    if (t->HasCommandHandler(ui.Id())) {
      ui.Enable(true);
      return true;
    }
  }
  ui.Enable(false);
  return false;
}

bool CommandRouter::Execute(int id) const {
  // This hook runs before the enabled check, so it also sees commands that are then refused.
  if (m_before) m_before(id);
  CmdUI ui(id);
  Update(ui);
  if (!ui.Enabled()) {
    if (m_refused) m_refused(id);
    return false;
  }
  // The targets are collected anew because the update handlers have run in between and may have
  // changed the chain. False here means that the command was enabled but no target took it.
  for (CommandTarget* t : Targets())
    if (t->RunCommand(id)) return true;
  return false;
}

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// Single characters are settled first, so "F" is the letter key while "F5" goes on to the function
// key test. Longer names are compared in lower case, and an unknown or empty name gives no key.
std::optional<int> KeyFromName(const std::string& name) {
  if (name.size() == 1) {
    unsigned char c = static_cast<unsigned char>(name[0]);
    if (std::isalpha(c)) return Qt::Key_A + (std::toupper(c) - 'A');
    if (std::isdigit(c)) return Qt::Key_0 + (c - '0');
    switch (c) {
      case '+': return Qt::Key_Plus;
      case '-': return Qt::Key_Minus;
      case ',': return Qt::Key_Comma;
      case '.': return Qt::Key_Period;
      case '/': return Qt::Key_Slash;
      default: return std::nullopt;
    }
  }
  const std::string n = Lower(name);
  if (n.size() >= 2 && n[0] == 'f' && std::all_of(n.begin() + 1, n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int f = std::stoi(n.substr(1));
    // Relies on Qt numbering the function keys in sequence: "f12" gives Key_F1 + 11, which is
    // Key_F12, and "f25" is refused.
    if (f >= 1 && f <= 24) return Qt::Key_F1 + (f - 1);
    return std::nullopt;
  }
  static const std::pair<const char*, int> kNames[] = {
      {"pgup", Qt::Key_PageUp},      {"pageup", Qt::Key_PageUp},    {"page up", Qt::Key_PageUp},
      {"pgdn", Qt::Key_PageDown},    {"pagedown", Qt::Key_PageDown}, {"page down", Qt::Key_PageDown},
      {"home", Qt::Key_Home},        {"end", Qt::Key_End},          {"ins", Qt::Key_Insert},
      {"insert", Qt::Key_Insert},    {"del", Qt::Key_Delete},       {"delete", Qt::Key_Delete},
      {"esc", Qt::Key_Escape},       {"escape", Qt::Key_Escape},    {"enter", Qt::Key_Return},
      {"return", Qt::Key_Return},    {"tab", Qt::Key_Tab},          {"space", Qt::Key_Space},
      {"backspace", Qt::Key_Backspace}, {"bksp", Qt::Key_Backspace}, {"up", Qt::Key_Up},
      {"down", Qt::Key_Down},        {"left", Qt::Key_Left},        {"right", Qt::Key_Right},
      {"pause", Qt::Key_Pause},
  };
  for (const auto& [k, v] : kNames)
    if (n == k) return v;
  return std::nullopt;
}

}  // namespace

// The last part is the key and the parts before it must be modifiers; one unknown modifier rejects
// the whole text. "Ctrl+Shift+S" splits into Ctrl, Shift and S. In "Ctrl++" the first plus ends
// "Ctrl", and the second finds cur empty, so it is kept as the key.
std::optional<QKeySequence> ParseAccelerator(std::string_view text) {
  std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  // Split at '+' or '-' separators; a separator as the last character is the
  // key itself ("Ctrl++", "Ctrl+-").
  std::vector<std::string> parts;
  std::string cur;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if ((c == '+' || c == '-') && !cur.empty()) {
      parts.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(Trim(cur));
  if (parts.empty()) return std::nullopt;
  int mods = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string m = Lower(parts[i]);
    if (m == "ctrl" || m == "control") mods |= Qt::ControlModifier;
    else if (m == "shift") mods |= Qt::ShiftModifier;
    else if (m == "alt") mods |= Qt::AltModifier;
    else return std::nullopt;
  }
  auto key = KeyFromName(parts.back());
  if (!key) return std::nullopt;
  return QKeySequence(QKeyCombination(Qt::KeyboardModifiers(mods), static_cast<Qt::Key>(*key)));
}

// Only the first tab splits: "Save\tCtrl+S" gives the label "Save" and the accelerator "Ctrl+S".
// Without a tab, find returns npos, substr takes the whole text and the accelerator stays empty.
MenuText ParseMenuText(std::string_view text) {
  MenuText m;
  auto tab = text.find('\t');
  m.label = std::string(text.substr(0, tab));
  if (tab != std::string_view::npos) m.accelerator = std::string(text.substr(tab + 1));
  return m;
}

PromptText ParsePromptText(std::string_view text) {
  PromptText p;
  auto nl = text.find('\n');
  p.prompt = std::string(text.substr(0, nl));
  if (nl != std::string_view::npos) p.tooltip = std::string(text.substr(nl + 1));
  return p;
}

CommandActions::CommandActions(const CommandRouter& router, QObject* parent)
    : QObject(parent), m_router(router) {
  SetIdleUpdates(true);
}

CommandActions::~CommandActions() { QObject::disconnect(m_idleConnection); }

// The old connection is dropped first, so repeated calls with true never leave two of them.
// Without an event dispatcher in this thread nothing is connected, so the application object has
// to exist before idle updates can start.
void CommandActions::SetIdleUpdates(bool on) {
  QObject::disconnect(m_idleConnection);
  if (!on) return;
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    m_idleConnection = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { Idle(); });
}

QAction* CommandActions::Bind(int id, std::string_view menuText, std::string_view prompt) {
  // The reference points into the map, so assigning to it stores the new action. Binding an id a
  // second time keeps the same QAction and its single triggered connection, and menus that already
  // hold it stay valid.
  QAction*& action = m_actions[id];
  if (!action) {
    action = new QAction(this);
    action->setData(id);
    connect(action, &QAction::triggered, this, [this, id] {
      m_router.Execute(id);
      // A checkable QAction flips its own check mark when triggered; this puts back the state that
      // the update handlers report.
      UpdateAction(id);
    });
  }
  const MenuText m = ParseMenuText(menuText);
  m_baseLabels[id] = m.label;
  QString label = QString::fromStdString(m.label);
  // Text that parses becomes a real shortcut, which Qt draws by itself, so it is left out of the
  // label. Other text is put back behind a tab, where a menu shows it in the shortcut column
  // without it acting as a key.
  if (auto seq = ParseAccelerator(m.accelerator)) {
    action->setShortcut(*seq);
  } else if (!m.accelerator.empty()) {
    label += QLatin1Char('\t') + QString::fromStdString(m.accelerator);
  }
  action->setText(label);
  const PromptText p = ParsePromptText(prompt);
  action->setStatusTip(QString::fromStdString(p.prompt));
  if (!p.tooltip.empty()) action->setToolTip(QString::fromStdString(p.tooltip));
  Refresh(action);
  return action;
}

QAction* CommandActions::Action(int id) const {
  auto it = m_actions.find(id);
  return it == m_actions.end() ? nullptr : it->second;
}

void CommandActions::AttachMenu(QMenu* menu) {
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    for (QAction* a : menu->actions()) {
      if (a->menu()) continue;
      bool ok = false;
      int id = a->data().toInt(&ok);
      // The menu may hold actions from elsewhere whose data happens to be a number, so the pointer
      // must match too. The count test comes first because operator[] would insert a null action
      // for an unknown id.
      if (ok && m_actions.count(id) && m_actions[id] == a) Refresh(a);
    }
  });
}

// An update handler that runs a nested event loop would bring the dispatcher back here; the flag
// turns that inner call into a no-op.
void CommandActions::Idle() {
  if (m_inIdle) return;
  m_inIdle = true;
  for (auto& [id, action] : m_actions) Refresh(action);
  m_inIdle = false;
}

void CommandActions::UpdateAction(int id) {
  if (QAction* a = Action(id)) Refresh(a);
}

// Works from the id stored in the action's data. Check state and text are touched only if a
// handler set them, so an action without such a handler keeps what Bind gave it.
void CommandActions::Refresh(QAction* action) {
  const int id = action->data().toInt();
  CmdUI ui(id);
  m_router.Update(ui);
  action->setEnabled(ui.Enabled());
  if (ui.Check()) {
    action->setCheckable(true);
    action->setChecked(*ui.Check() != 0);
  }
  if (ui.Text()) {
    // A text set by a handler may carry its own accelerator text.
    const MenuText m = ParseMenuText(*ui.Text());
    QString label = QString::fromStdString(m.label);
    if (!m.accelerator.empty() && !ParseAccelerator(m.accelerator))
      label += QLatin1Char('\t') + QString::fromStdString(m.accelerator);
    if (action->text() != label) action->setText(label);
  }
}

}  // namespace zylar::fw
