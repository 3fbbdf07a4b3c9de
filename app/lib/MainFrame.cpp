/*
 * Runs the main window: image area and tabs, status panes, menus, toolbar, tool windows, tool
 * lock, night vision and shutdown. After construction Create builds the parts in a fixed order and
 * reports failure if a needed one is missing. Commands and their enabled states go through
 * m_router, which asks Chain for the targets from the active view up to the application; an idle
 * hook refreshes panes and buttons the same way. Closing passes through closeEvent to
 * DestroyWindow, which writes the settings once.
 */
#include "app/MainFrame.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPixmap>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <algorithm>
#include <cfloat>
#include <climits>

#include "app/AppIds.h"
#include "app/CameraBinding.h"
#include "app/CustomizeDialog.h"
#include "app/ProcessingRegistry.h"
#include "app/Resources.h"
#include "app/ToolbarIcons.h"
#include "app/ZylarApp.h"
#include "engine/FitsFile.h"
#include "engine/ImageFiles.h"
#include "framework/Dialog.h"
#include "framework/DialogItems.h"
#include "framework/Format.h"
#include "framework/Strings.h"
#include "framework/Timers.h"
#include "framework/WindowUtils.h"
#include "platform/MessageSink.h"
#include "platform/Registry.h"
#include "shell/ErrorReport.h"
#include "shell/Settings.h"

namespace zp = zylar::platform;
namespace zf = zylar::fw;
using namespace zylar::app;

namespace {

constexpr ImageStatus kOutOfMemory = -897;
// The frame's private night-vision request: posted, and handled by nobody.
const QEvent::Type kNightVisionRequestEvent = static_cast<QEvent::Type>(QEvent::User + 73);

// Holds the makers of the two tool windows. An empty one makes Create skip that window and leaves
// its command disabled.
struct ToolWindowFactories {
  CMainFrame::ToolWindowFactory stretch;
  CMainFrame::ToolWindowFactory fits;
};
ToolWindowFactories& Factories() {
  static ToolWindowFactories factories;
  return factories;
}

// Program-wide, so the handlers can be registered before a frame exists. Empty handlers make
// camera events end quietly in the frame.
CMainFrame::CameraImageHandlers& CameraHandlers() {
  static CMainFrame::CameraImageHandlers handlers;
  return handlers;
}

std::string Text(int id) { return std::string(zf::LoadText(id)); }

// The image window a widget sits in.
QMdiSubWindow* FrameOf(QWidget* w) {
  // The search starts with the widget itself, so passing a sub-window returns that same window.
  for (; w; w = w->parentWidget())
    if (auto* f = qobject_cast<QMdiSubWindow*>(w)) return f;
  return nullptr;
}

// Gives the image interface of a window's view, or null when there is no window, no active view,
// or a view of another kind. Callers use that null to skip windows that are not images.
ImageViewSeam* SeamOf(QMdiSubWindow* window) {
  auto* child = qobject_cast<zf::CChildFrame*>(window);
  if (!child || !child->GetActiveView()) return nullptr;
  return dynamic_cast<ImageViewSeam*>(child->GetActiveView());
}

// Commands that need an active image. BindCommands gives them all the same state handler,
// UpdateDocumentCommand.
constexpr int kDocumentCommands[] = {
    cmd::kRedo,      cmd::kUndo,     cmd::kClose,       cmd::kSave,     cmd::kSaveAll,   cmd::kSaveAs,
    cmd::kFilter,    cmd::kCalibrate, cmd::kStretch,    cmd::kCalibrateSet, cmd::kMakePixelsSquare,
    cmd::kColorBalance, cmd::kCombineColor, cmd::kZoomIn, cmd::kZoomOut, cmd::kConvertRawToColor,
    cmd::kConvertRgb, cmd::kFlip,    cmd::kMirror,      cmd::kCloseAll, cmd::kFitToImage, cmd::kPrint,
    cmd::kPageSetup, cmd::kCrop,
};

// A status pane: as wide as its sizing template when there is room, and
// narrower when the window is, so the panes never hold the window wide.
class PaneLabel : public QLabel {
 public:
  PaneLabel(int templateWidth, QWidget* parent) : QLabel(parent), m_width(templateWidth) {}
  QSize sizeHint() const override { return QSize(m_width, QLabel::sizeHint().height()); }
  QSize minimumSizeHint() const override { return QSize(8, QLabel::minimumSizeHint().height()); }

 private:
  int m_width;
};

// Pairs the index of a pane with its command id. Entry 0 is the message pane, which has no id and
// is left out of the idle update.
constexpr int kPaneIds[pane::kCount] = {0, pane::kContrast, pane::kImageSize, pane::kZoom,
                                        pane::kPosition, pane::kIntensity, pane::kColour};

}  // namespace

// ---------------------------------------------------------------------------
// CMdiTabBar

CMdiTabBar::CMdiTabBar(QMdiArea* area, QWidget* parent) : QTabBar(parent), m_area(area) {
  setDocumentMode(true);
  setDrawBase(false);
  setExpanding(false);
  setElideMode(Qt::ElideRight);
  setObjectName(QStringLiteral("ImageTabs"));
  // Sub-windows are children of the area's viewport, so that is where their arrival and removal
  // are reported.
  area->viewport()->installEventFilter(this);
}

// Null for an index outside the list, and also for a window that has been destroyed since the last
// Sync.
QMdiSubWindow* CMdiTabBar::WindowAt(int index) const {
  return index >= 0 && index < static_cast<int>(m_windows.size()) ? m_windows[static_cast<std::size_t>(index)].data()
                                                                  : nullptr;
}

int CMdiTabBar::IndexOf(const QMdiSubWindow* window) const {
  for (std::size_t i = 0; i < m_windows.size(); ++i)
    if (m_windows[i] == window) return static_cast<int>(i);
  return -1;
}

// Brings the tabs in line with the sub-windows, in creation order. The flag keeps the events
// caused by this work, such as showing the bar itself, from scheduling another round.
void CMdiTabBar::Sync() {
  m_syncing = true;
  const QList<QMdiSubWindow*> windows = m_area->subWindowList(QMdiArea::CreationOrder);
  std::vector<QPointer<QMdiSubWindow>> now;
  for (QMdiSubWindow* w : windows) {
    // A hidden window gets no tab, but a minimised one keeps its tab.
    if (w->isHidden() && !w->isMinimized()) continue;
    now.emplace_back(w);
    // The property marks a window as prepared, so its icon and event filter are set once however
    // often Sync runs.
    if (!w->property("zylarTabbed").toBool()) {
      // Image windows show no document icon.
      QPixmap none(16, 16);
      none.fill(Qt::transparent);
      w->setWindowIcon(QIcon(none));
      w->setProperty("zylarTabbed", true);
      w->installEventFilter(this);
    }
  }
  while (count() > static_cast<int>(now.size())) removeTab(count() - 1);
  for (std::size_t i = 0; i < now.size(); ++i) {
    const QString title = now[i]->windowTitle();
    if (static_cast<int>(i) >= count()) addTab(title);
    else if (tabText(static_cast<int>(i)) != title) setTabText(static_cast<int>(i), title);
    // A window disabled by the tool lock shows a disabled tab, which is why the lock code calls
    // Sync after changing frames.
    setTabEnabled(static_cast<int>(i), now[i]->isEnabled());
  }
  // The list must be replaced before a tab is selected: the currentChanged handler in CMainFrame
  // looks the window up through WindowAt.
  m_windows = std::move(now);
  const int active = IndexOf(m_area->activeSubWindow());
  // When no listed window is active the current tab is left as it is.
  if (active >= 0) setCurrentIndex(active);
  setVisible(count() > 0);
  m_syncing = false;
}

bool CMdiTabBar::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
    case QEvent::WindowTitleChange:
    case QEvent::EnabledChange:
    case QEvent::Show:
    case QEvent::Hide:
      // Sync waits for the next turn of the event loop because a ChildAdded event can arrive
      // before the child is fully constructed, and ChildRemoved while it is going away. Making the
      // bar the timer's context drops the call if the bar is destroyed first.
      if (!m_syncing) QTimer::singleShot(0, this, [this] { Sync(); });
      break;
    default: break;
  }
  return QTabBar::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// CMainFrame

void CMainFrame::SetToolWindowFactories(ToolWindowFactory screenStretch, ToolWindowFactory fitsHeader) {
  Factories().stretch = std::move(screenStretch);
  Factories().fits = std::move(fitsHeader);
}

void CMainFrame::SetScreenStretchFactory(ToolWindowFactory screenStretch) {
  Factories().stretch = std::move(screenStretch);
}

void CMainFrame::SetFitsHeaderWindowFactory(ToolWindowFactory fitsHeader) { Factories().fits = std::move(fitsHeader); }

void CMainFrame::SetCameraImageHandlers(CameraImageHandlers handlers) { CameraHandlers() = std::move(handlers); }

// FLT_MAX and INT_MAX stand for "no value" throughout the status fields; UpdatePane turns them
// into empty panes.
CMainFrame::CMainFrame(CZylarApp& app)
    : m_app(app),
      m_contrast(FLT_MAX),
      m_imageWidth(INT_MAX),
      m_imageHeight(INT_MAX),
      m_zoom(FLT_MAX),
      m_position{INT_MAX, INT_MAX},
      m_intensity(FLT_MAX),
      m_red(FLT_MAX),
      m_green(FLT_MAX),
      m_blue(FLT_MAX) {
  setObjectName(QStringLiteral("MainFrame"));
  m_actions = std::make_unique<zf::CommandActions>(m_router, this);
  // The chain is given as a function, not a fixed list, because the targets change with the active
  // window.
  m_router.SetChain([this] { return Chain(); });
  m_router.SetBeforeCommand([](int) { SetLastProcessingResult(-1); });
  m_router.SetCommandRefused([](int) { SetLastProcessingResult(0); });
  m_lock.SetChangedCallback([this] { ApplyLockOfTop(); });
}

CMainFrame::~CMainFrame() {
  // The event dispatcher lives longer than the frame, and its idle hook touches the panes and
  // buttons.
  QObject::disconnect(m_idle);
  // The MDI area outlives this destructor (the widget base deletes it) and
  // reports the last sub-window's deactivation then: nothing of ours may hear it.
  if (m_mdi) m_mdi->disconnect(this);
  // A window already destroyed leaves a null pointer here, and deleting null does nothing.
  delete m_stretchWindow.data();
  delete m_fitsWindow.data();
}

// Lists the command targets from most to least specific: view, document, image window, frame,
// application. UpdateDocumentCommand walks the same list, so the state shown and the routing agree
// on who can handle a command.
std::vector<zf::CommandTarget*> CMainFrame::Chain() {
  std::vector<zf::CommandTarget*> chain;
  // A locked image window takes no commands.
  auto* child = qobject_cast<zf::CChildFrame*>(m_mdi ? m_mdi->activeSubWindow() : nullptr);
  if (child && child->isEnabled()) {
    if (zf::CView* view = child->GetActiveView()) {
      chain.push_back(view);
      if (view->GetDocument()) chain.push_back(view->GetDocument());
    }
    chain.push_back(child);
  }
  chain.push_back(this);
  chain.push_back(&m_app);
  return chain;
}

// Returns false so that Create can report a failure and leave in one statement.
bool CMainFrame::ReportCreateFailure(int location) {
  ReportImageError(kOutOfMemory, location, nullptr);
  return false;
}

// Builds the window in steps that depend on each other: the buttons are read before the toolbar,
// the toolbar exists before its layout is restored, and the camera callback comes before any
// binding that passes it on. False means a required part could not be made; what was built so far
// stays with the frame.
bool CMainFrame::Create() {
  // 1. The frame itself with the image windows' area and their tab bar.
  setWindowTitle(QString::fromStdString(Text(text::kAppTitle)));
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_mdi = new QMdiArea(central);
  m_mdi->setViewMode(QMdiArea::SubWindowView);
  m_mdi->setObjectName(QStringLiteral("ImageArea"));
  // 2. Tabs at the top, without document icons.
  m_tabs = new CMdiTabBar(m_mdi, central);
  m_tabs->setVisible(false);
  layout->addWidget(m_tabs);
  layout->addWidget(m_mdi, 1);
  setCentralWidget(central);
  connect(m_mdi, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) { OnSubWindowActivated(w); });
  connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
    QMdiSubWindow* w = m_tabs->WindowAt(index);
    // Sync also changes the current tab. The tab then already belongs to the active window, and
    // stopping here avoids a circle of activations.
    if (!w || w == m_mdi->activeSubWindow()) return;
    // A locked image window refuses activation: the tabs go back.
    if (!w->isEnabled()) {
      // Put off to the next turn so that the tab bar finishes its own change before the selection
      // is moved back.
      QTimer::singleShot(0, m_tabs, [this] { m_tabs->Sync(); });
      return;
    }
    m_mdi->setActiveSubWindow(w);
  });

  // 3. Status bar with its seven panes.
  BuildStatusBar();
  ClearStatusPaneValues(false);
  // 4. Menu bar.
  BuildMenus();
  // 5. Toolbar, with the buttons of the bar state (or the resource's).
  std::vector<int> buttons = DefaultToolbarButtons();
  {
    zp::RegKey key = zp::kNoKey;
    if (zp::RegOpenKey(zp::HKEY_CURRENT_USER, BarStateKey(), &key) == zp::ERROR_SUCCESS) {
      char text[1024] = {};
      // One byte is held back so that text keeps a terminating zero. The stored length may count
      // its own terminator, which the view below drops: a size of 6 with a zero at text[5] gives 5
      // characters. Any failed test keeps the default buttons.
      std::uint32_t size = sizeof text - 1;
      std::uint32_t type = 0;
      std::vector<int> stored;
      if (zp::RegQueryValue(key, kBarButtonsValue, &type, text, &size) == zp::ERROR_SUCCESS && type == zp::REG_SZ &&
          ParseButtonList(std::string_view(text, size > 0 && text[size - 1] == '\0' ? size - 1 : size), &stored))
        buttons = stored;
      zp::RegCloseKey(key);
    }
  }
  // BuildToolbar takes its buttons from this member, so it must be set first.
  m_buttons = buttons;
  BuildToolbar();
  if (!m_toolbar) return ReportCreateFailure(1001);
  // 6. Docking: the toolbar docks on any side.
  m_toolbar->setAllowedAreas(Qt::AllToolBarAreas);
  // 7. Bar state.
  LoadBarState();
  BindCommands();
  // 8, 9. The tool windows, when their modules are present.
  if (Factories().stretch) {
    m_stretchWindow = Factories().stretch(*this);
    // A registered factory that yields no window is a failure, unlike a missing factory, which is
    // simply passed over.
    if (!m_stretchWindow) return ReportCreateFailure(1003);
  }
  if (Factories().fits) {
    m_fitsWindow = Factories().fits(*this);
    if (!m_fitsWindow) return ReportCreateFailure(1006);
  }
  // 10. The program's colours are read when night vision begins.
  m_nightReady = false;
  // 11. Marker radii.
  m_innerRadius = GetSettingInt(row::kInnerRadius);
  m_ringGap = GetSettingInt(row::kRingGap);
  m_ringWidth = GetSettingInt(row::kOuterRadius) - m_ringGap - m_innerRadius;
  if (m_ringWidth < 1) m_ringWidth = 2;
  // 12. The host callback of the camera library.
  CreateCameraCallback();

  // aboutToBlock fires when the event loop runs out of work, which makes it an idle hook: values
  // stored by the setters appear on screen at that moment.
  m_idle = connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, [this] {
    UpdateStatusBar();
    UpdateToolbarButtons();
  });
  // Gives CheckToolbarAutoHide a size to compare the next resize with.
  m_lastClientSize = size();
  GetClientRectMainframe(true);
  return true;
}

void CMainFrame::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar"));
  m_panes[0] = new QLabel(QString::fromStdString(Text(text::kIdleMessage)), bar);
  m_panes[0]->setMinimumWidth(8);
  m_panes[0]->setObjectName(QStringLiteral("Pane0"));
  // The stretch factor lets the message pane take the space that the value panes on the right
  // leave over.
  bar->addWidget(m_panes[0], 1);
  // Each pane is as wide as the widest text it shows.
  const QString samples[pane::kCount] = {
      QString(),
      QString::fromStdString(zf::FormatPrintf(Text(text::kContrastPane), 99999.999)),
      QString::fromStdString(zf::FormatPrintf(Text(text::kSizePane), 32767, 32767)),
      QString::fromStdString(zf::FormatPrintf(Text(text::kZoomPane), 1600)),
      QString::fromStdString(zf::FormatPrintf(Text(text::kPositionPane), 32767, 32767)),
      QString::fromStdString(zf::FormatPrintf(Text(text::kIntensityPane), 999999.999)),
      QString::fromStdString(zf::FormatPrintf(Text(text::kColourPane), 99999.999, 99999.999, 99999.999)),
  };
  for (int i = 1; i < pane::kCount; ++i) {
    // Measured from the sample text in the bar's own font, plus 8 pixels of room. Sample 0 is
    // empty and unused because the loop starts at 1.
    m_panes[i] = new PaneLabel(bar->fontMetrics().horizontalAdvance(samples[i]) + 8, bar);
    m_panes[i]->setObjectName(QStringLiteral("Pane%1").arg(kPaneIds[i]));
    m_panes[i]->setFrameShape(QFrame::StyledPanel);
    m_panes[i]->setFrameShadow(QFrame::Sunken);
    bar->addPermanentWidget(m_panes[i]);
  }
}

void CMainFrame::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MenuBar"));
  // A std::function and not a plain lambda, because the body has to call itself for submenus.
  std::function<void(QMenu*, const std::vector<MenuEntry>&)> fill = [&](QMenu* menu,
                                                                        const std::vector<MenuEntry>& items) {
    for (const MenuEntry& e : items) {
      // An id of 0 is a separator and -1 a submenu; the recent-file id becomes a placeholder, and
      // other ids are bound to command actions.
      if (e.id == 0) {
        menu->addSeparator();
      } else if (e.id == -1) {
        QMenu* sub = menu->addMenu(QString::fromUtf8(e.text));
        fill(sub, e.items);
      } else if (e.id == cmd::kRecentFirst) {
        // Filled with the recent-file list whenever the menu opens.
        m_recentPlaceholder = menu->addAction(QString::fromUtf8(e.text));
        m_recentPlaceholder->setEnabled(false);
      } else {
        menu->addAction(m_actions->Bind(e.id, e.text));
      }
    }
    // Reached by submenus too, since each recursive call attaches its own menu.
    m_actions->AttachMenu(menu);
  };
  for (const MenuEntry& top : MainMenu()) {
    QMenu* menu = bar->addMenu(QString::fromUtf8(top.text));
    fill(menu, top.items);
    // The first menu in the table is taken as the file menu. It has to be the one with the
    // recent-file entry, because RefreshRecentFiles inserts before that placeholder.
    if (!m_fileMenu) m_fileMenu = menu;
  }
  connect(m_fileMenu, &QMenu::aboutToShow, this, [this] { RefreshRecentFiles(m_fileMenu); });
  // Commands that only accelerators reach.
  QAction* next = m_actions->Bind(cmd::kNextWindow, "");
  next->setShortcuts({QKeySequence(Qt::Key_F6), QKeySequence(Qt::CTRL | Qt::Key_F6)});
  QAction* previous = m_actions->Bind(cmd::kPreviousWindow, "");
  previous->setShortcuts({QKeySequence(Qt::SHIFT | Qt::Key_F6), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F6)});
  // Shortcuts work only for actions that belong to a widget; these two are in no menu here, so the
  // frame itself takes them.
  addAction(next);
  addAction(previous);
}

// Rebuilds the recent-file entries each time the menu opens. The old actions are taken out of the
// menu but not deleted here, since they come from m_actions.
void CMainFrame::RefreshRecentFiles(QMenu* fileMenu) {
  for (QAction* a : m_recentActions) fileMenu->removeAction(a);
  m_recentActions.clear();
  CMultiDocTemplateEx* tmpl = m_app.GetDocTemplate();
  // Limited to the number of command ids reserved for recent files; without a document template
  // the list is empty.
  const int count = tmpl ? std::min(tmpl->RecentFiles().Count(), cmd::kRecentLast - cmd::kRecentFirst + 1) : 0;
  for (int i = 0; i < count; ++i) {
    QString path = QString::fromStdString(tmpl->RecentFiles()[i]);
    // A single ampersand would be read as a mnemonic. The first entry for A&B.fit becomes "&1
    // A&&B.fit", which shows "1 A&B.fit" with the digit as its key.
    path.replace(QLatin1Char('&'), QStringLiteral("&&"));
    const std::string label = zf::FormatPrintf("&%d %s", i + 1, path.toStdString());
    QAction* a = m_actions->Bind(cmd::kRecentFirst + i, label);
    // Inserting before the placeholder keeps the list's order, with the newest insertion last.
    fileMenu->insertAction(m_recentPlaceholder, a);
    m_actions->UpdateAction(cmd::kRecentFirst + i);
    m_recentActions.push_back(a);
  }
  // The disabled placeholder is shown just when there is nothing to list.
  m_recentPlaceholder->setVisible(count == 0);
}

void CMainFrame::BuildToolbar() {
  m_toolbar = new QToolBar(QString::fromStdString(Text(text::kToolbarCaption)), this);
  // saveState and restoreState identify the toolbar by this name, so a new name would make stored
  // layouts miss it.
  m_toolbar->setObjectName(QStringLiteral("Standard"));
  m_toolbar->setIconSize(QSize(24, 24));
  addToolBar(Qt::TopToolBarArea, m_toolbar);
  SetToolbarButtons(m_buttons);
}

// Replaces the toolbar's contents and remembers the ids for SaveBarState. It serves both the first
// build and the customise dialog, and needs m_toolbar to exist.
void CMainFrame::SetToolbarButtons(const std::vector<int>& buttons) {
  m_buttons = buttons;
  m_toolbar->clear();
  // clear() detaches the actions without destroying them. Deletion is deferred because the command
  // that led here may have been triggered by one of these very buttons.
  for (QAction* a : m_buttonActions) a->deleteLater();
  m_buttonActions.clear();
  for (int id : m_buttons) {
    if (id == 0) {
      m_toolbar->addSeparator();
      continue;
    }
    const std::string text = ButtonTextOf(id);
    QString tip = QString::fromStdString(text);
    tip.remove(QLatin1Char('&'));
    // Turns a menu text such as "&Open..." into the tip "Open".
    if (tip.endsWith(QStringLiteral("..."))) tip.chop(3);
    auto* a = new QAction(ButtonIcon(id), QString::fromStdString(text), m_toolbar);
    // The id travels with the action: ToolbarAction, UpdateToolbarButtons and the context help in
    // eventFilter read it back.
    a->setData(id);
    a->setToolTip(tip);
    connect(a, &QAction::triggered, this, [this, id] { ExecuteCommand(id); });
    m_toolbar->addAction(a);
    m_buttonActions.push_back(a);
  }
  UpdateToolbarButtons();
}

// Null when the user has taken that command off the toolbar.
QAction* CMainFrame::ToolbarAction(int id) const {
  for (QAction* a : m_buttonActions)
    if (a->data().toInt() == id) return a;
  return nullptr;
}

void CMainFrame::LoadBarState() {
  zp::RegKey key = zp::kNoKey;
  if (zp::RegOpenKey(zp::HKEY_CURRENT_USER, BarStateKey(), &key) != zp::ERROR_SUCCESS) return;
  std::uint32_t type = 0, size = 0;
  // The first query has no buffer and asks just for type and size. The limit of 65536 bytes keeps
  // a wrong size from causing a large allocation; the second query then fetches the data.
  if (zp::RegQueryValue(key, kBarLayoutValue, &type, nullptr, &size) == zp::ERROR_SUCCESS && type == zp::REG_BINARY &&
      size > 0 && size <= 65536) {
    QByteArray state(static_cast<int>(size), '\0');
    if (zp::RegQueryValue(key, kBarLayoutValue, &type, state.data(), &size) == zp::ERROR_SUCCESS) {
      // A damaged block is refused by Qt as a whole; the default layout stays.
      if (!restoreState(state)) addToolBar(Qt::TopToolBarArea, m_toolbar);
    }
  }
  zp::RegCloseKey(key);
}

// Stores the layout and the button list under one key. Create reads the buttons and LoadBarState
// the layout, so both value names must stay paired with their readers.
void CMainFrame::SaveBarState() {
  zp::RegKey key = zp::kNoKey;
  if (zp::RegCreateKey(zp::HKEY_CURRENT_USER, BarStateKey(), &key) != zp::ERROR_SUCCESS) return;
  const QByteArray state = saveState();
  zp::RegSetValue(key, kBarLayoutValue, zp::REG_BINARY, state.constData(), static_cast<std::uint32_t>(state.size()));
  zp::RegSetString(key, kBarButtonsValue, FormatButtonList(m_buttons));
  zp::RegCloseKey(key);
}

bool CMainFrame::ExecuteCommand(int id) { return m_router.Execute(id); }

// ---------------------------------------------------------------------------
// Commands of the frame

void CMainFrame::BindCommands() {
  OnCommand(cmd::kScreenStretchWindow, [this] {
    if (m_stretchToggleBlocked) {
      zp::AlertBeep(-2);
    } else {
      ShowScreenStretchWindow(!IsScreenStretchVisible());
    }
    UpdateToolbarButtons();
  });
  // Each command that has a changing state gets a second handler that computes it afresh from the
  // frame's members, so nothing has to be told when a window is shown or hidden by other means.
  OnUpdate(cmd::kScreenStretchWindow, [this](zf::CmdUI& ui) {
    ui.Enable(m_stretchWindow && !m_stretchToggleBlocked);
    ui.SetCheck(IsScreenStretchVisible() ? 1 : 0);
  });
  OnCommand(cmd::kFitsHeaderWindow, [this] {
    ShowFITSHeaderWindow(!(m_fitsWindow && m_fitsWindow->isVisible()));
    UpdateToolbarButtons();
  });
  OnUpdate(cmd::kFitsHeaderWindow, [this](zf::CmdUI& ui) {
    ui.Enable(static_cast<bool>(m_fitsWindow));
    ui.SetCheck(m_fitsWindow && m_fitsWindow->isVisible() ? 1 : 0);
  });
  OnCommand(cmd::kCameraWindow, [this] { OnToggleCameraWindow(); });
  OnUpdate(cmd::kCameraWindow, [](zf::CmdUI& ui) {
    // The binding is looked up on each update, so the command goes grey by itself after
    // UnloadCameraControl has cleared the table.
    const CameraLibraryBinding& camera = CameraBinding();
    ui.Enable(camera.entry.IsCCDControlVisible != nullptr);
    ui.SetCheck(camera.entry.IsCCDControlVisible && camera.entry.IsCCDControlVisible() != 0 ? 1 : 0);
  });
  OnCommand(cmd::kNightVision, [this] { SetNightVisionMode(m_nightMode == 0 ? 1 : 0); });
  OnUpdate(cmd::kNightVision, [this](zf::CmdUI& ui) { ui.SetCheck(m_nightMode != 0 ? 1 : 0); });
  OnUpdate(cmd::kCreateMasterFrames, [](zf::CmdUI& ui) { ui.Enable(false); });
  OnCommand(cmd::kCombine, [this] { OnCombine(); });
  OnUpdate(cmd::kCombine, [this](zf::CmdUI& ui) {
    // Combining needs an active image, no running tool and a registered driver; OnCombine tests
    // the driver once more before calling it.
    ui.Enable(GetActiveImageDocument() && !IsToolLocked() && TheProcessingRegistry().HasCombineDriver());
  });
  OnCommand(cmd::kNewWindow, [this] { NewWindow(); });
  OnUpdate(cmd::kNewWindow, [this](zf::CmdUI& ui) {
    auto* child = qobject_cast<zf::CChildFrame*>(m_mdi->activeSubWindow());
    ui.Enable(child && child->GetActiveView() && child->GetActiveView()->GetDocument() && m_app.GetDocTemplate());
  });
  OnCommand(cmd::kCascade, [this] {
    // The views place themselves, starting from this origin, and each gets the opposite of its
    // current placement flag. Minimised windows and windows without an image view are left where
    // they are.
    m_cascadeOrigin = zf::CPoint{0, 0};
    m_arranging = true;
    for (QMdiSubWindow* w : m_mdi->subWindowList(QMdiArea::CreationOrder)) {
      if (w->isMinimized()) continue;
      if (ImageViewSeam* view = SeamOf(w)) view->PlaceViewWithOffset(!view->PlacementFlag());
    }
    m_arranging = false;
  });
  OnCommand(cmd::kTileHorizontally, [this] { Tile(true); });
  OnCommand(cmd::kTileVertically, [this] { Tile(false); });
  OnCommand(cmd::kArrangeIcons, [this] { ArrangeIcons(); });
  OnCommand(cmd::kNextWindow, [this] { ActivateNextWindow(true); });
  OnCommand(cmd::kPreviousWindow, [this] { ActivateNextWindow(false); });
  OnCommand(cmd::kRestoreAll, [this] {
    // Restores just the image windows that are minimised; others keep their state.
    for (QMdiSubWindow* w : m_mdi->subWindowList(QMdiArea::CreationOrder))
      if (w->isMinimized() && SeamOf(w)) w->showNormal();
  });
  OnCommand(cmd::kViewToolbar, [this] {
    m_toolbar->setVisible(!m_toolbar->isVisible());
    // A choice by the user ends the automatic hiding, so a later resize does not bring the toolbar
    // back. CheckToolbarAutoHide runs this same command and must set the flag again afterwards.
    m_toolbarAutoHidden = false;
  });
  OnUpdate(cmd::kViewToolbar, [this](zf::CmdUI& ui) { ui.SetCheck(m_toolbar->isVisible() ? 1 : 0); });
  OnCommand(cmd::kViewStatusBar, [this] { statusBar()->setVisible(!statusBar()->isVisible()); });
  OnUpdate(cmd::kViewStatusBar, [this](zf::CmdUI& ui) { ui.SetCheck(statusBar()->isVisible() ? 1 : 0); });
  OnCommand(cmd::kCustomize, [this] {
    // The dialog works on its own copy, so anything but OK leaves the buttons alone.
    CCustomizeDialog dialog(m_buttons, this);
    if (dialog.DoModal() == zf::IDOK) SetToolbarButtons(dialog.Buttons());
  });
  OnUpdate(cmd::kCustomize, [](zf::CmdUI& ui) { ui.Enable(true); });
  OnCommand(cmd::kContextHelp, [this] {
    if (QWhatsThis::inWhatsThisMode()) return;
    // The filter sits on the whole application so that the next click is caught wherever it lands.
    // It is removed in eventFilter, or in event() when the mode ends without a click.
    qApp->installEventFilter(this);
    QWhatsThis::enterWhatsThisMode();
  });
  for (int id : kDocumentCommands) OnUpdate(id, [this](zf::CmdUI& ui) { UpdateDocumentCommand(ui); });
  // The panes are treated as commands: the router asks for their text just as it asks for a
  // button's state. Pane 0 is left out because SetStatusText writes it directly.
  for (int i = 1; i < pane::kCount; ++i) OnUpdate(kPaneIds[i], [this](zf::CmdUI& ui) { UpdatePane(ui); });
}

void CMainFrame::UpdateDocumentCommand(zf::CmdUI& ui) {
  // Without an image the answer is no, even if the frame or the application has a handler for the
  // id.
  if (!GetActiveImageDocument()) {
    ui.Enable(false);
    return;
  }
  // With an image the command is the document's or the view's: enabled when
  // one of them (or the application) handles it.
  bool handled = false;
  for (zf::CommandTarget* t : Chain()) handled = handled || t->HasCommandHandler(ui.Id());
  ui.Enable(handled);
  // Saving or closing every image while a tool works on one of them would
  // pull its document away: both wait for the lock to end.
  if ((ui.Id() == cmd::kSaveAll || ui.Id() == cmd::kCloseAll) && IsToolLocked()) ui.Enable(false);
}

// Gives the pane its text, or an empty text when the stored value is a "no value" mark. The text
// is always set, so a pane empties as soon as its value is cleared.
void CMainFrame::UpdatePane(zf::CmdUI& ui) {
  ui.Enable(true);
  std::string text;
  switch (ui.Id()) {
    case pane::kContrast:
      if (m_contrast != FLT_MAX) text = zf::FormatPrintf(Text(text::kContrastPane), m_contrast);
      break;
    case pane::kImageSize:
      if (m_imageWidth != INT_MAX) text = zf::FormatPrintf(Text(text::kSizePane), m_imageWidth, m_imageHeight);
      break;
    case pane::kZoom:
      // Adding a half before the cast rounds the zoom: 66.7 becomes 67.2 and shows as 67.
      if (m_zoom != FLT_MAX) text = zf::FormatPrintf(Text(text::kZoomPane), static_cast<int>(m_zoom + 0.5f));
      break;
    case pane::kPosition:
      // The position is blank only when both coordinates carry the mark.
      if (!(m_position.x == INT_MAX && m_position.y == INT_MAX))
        text = zf::FormatPrintf(Text(text::kPositionPane), m_position.x, m_position.y);
      break;
    case pane::kIntensity:
      if (m_intensity != FLT_MAX) text = zf::FormatPrintf(Text(text::kIntensityPane), m_intensity);
      break;
    case pane::kColour:
      // Red stands for all three channels; green and blue are not tested.
      if (m_red != FLT_MAX) text = zf::FormatPrintf(Text(text::kColourPane), m_red, m_green, m_blue);
      break;
    default: break;
  }
  ui.SetText(text);
}

// ---------------------------------------------------------------------------
// Status bar

void CMainFrame::SetStatusText(const std::string& text) {
  m_panes[0]->setText(QString::fromStdString(text));
  // Drawn at once, without waiting for the event loop, so a message set just before long work can
  // be seen while it runs.
  m_panes[0]->repaint();
}

void CMainFrame::SetStatusTextId(int stringId) { SetStatusText(Text(stringId)); }

std::string CMainFrame::GetStatusText() const { return m_panes[0]->text().toStdString(); }

void CMainFrame::SetStatusImageInfo(const ImageDocumentSeam* document, float zoom) {
  const int w = document ? document->ImageWidth() : 0;
  const int h = document ? document->ImageHeight() : 0;
  // Width and height count together: a size outside 16 to 32767 in either direction blanks the
  // pane. A null document gives 0 by 0 and so lands here as well.
  const bool sized = w >= 16 && w <= 32767 && h >= 16 && h <= 32767;
  m_imageWidth = sized ? w : INT_MAX;
  m_imageHeight = sized ? h : INT_MAX;
  m_contrast = document ? document->ContrastValue() : FLT_MAX;
  // A zoom outside 6.25 to 1600 percent is treated as no value.
  m_zoom = (zoom >= 6.25f && zoom <= 1600.0f) ? zoom : FLT_MAX;
}

// Only stores the values; the panes follow at the next idle update. FLT_MAX for the intensity or
// for red leaves the matching pane empty.
void CMainFrame::SetStatusPixelInfo(int x, int y, float intensity, float red, float green, float blue) {
  m_position = zf::CPoint{x, y};
  m_intensity = intensity;
  m_red = red;
  m_green = green;
  m_blue = blue;
}

void CMainFrame::ClearStatusPaneValues(bool keepImageInfo) {
  m_position = zf::CPoint{INT_MAX, INT_MAX};
  m_intensity = FLT_MAX;
  // Green and blue may keep their old values, since UpdatePane looks at red alone.
  m_red = FLT_MAX;
  // Passing true clears what belongs to the pointer, position and pixel values, and keeps what
  // belongs to the image.
  if (!keepImageInfo) {
    m_zoom = FLT_MAX;
    m_imageWidth = INT_MAX;
    m_imageHeight = INT_MAX;
    m_contrast = FLT_MAX;
  }
}

void CMainFrame::UpdateStatusBar() {
  for (int i = 1; i < pane::kCount; ++i) {
    if (!m_panes[i]) continue;
    zf::CmdUI ui(kPaneIds[i]);
    m_router.Update(ui);
    m_panes[i]->setEnabled(ui.Enabled());
    const QString text = ui.Text() ? QString::fromStdString(*ui.Text()) : QString();
    // This runs whenever the event loop is about to wait, so a label is touched only if its text
    // differs.
    if (m_panes[i]->text() != text) m_panes[i]->setText(text);
  }
}

// Looks a pane up by its id, where 0 means the message pane. An unknown id, or a pane not built
// yet, gives an empty string.
std::string CMainFrame::PaneText(int paneIdOrZero) const {
  for (int i = 0; i < pane::kCount; ++i)
    if (kPaneIds[i] == paneIdOrZero && m_panes[i]) return m_panes[i]->text().toStdString();
  return {};
}

// A switch on top of the commands' own states: ApplyToolLock turns it off and ApplyToolUnlock
// turns it on again.
void CMainFrame::EnableToolbarButtons(bool enable) {
  m_toolbarButtonsEnabled = enable;
  UpdateToolbarButtons();
}

void CMainFrame::UpdateToolbarButtons() {
  for (QAction* a : m_buttonActions) {
    zf::CmdUI ui(a->data().toInt());
    m_router.Update(ui);
    // The Help button stays usable during a tool lock. It is recognised by its text, so a change
    // to that text would end the exception.
    const bool spared = a->text() == QStringLiteral("&Help");
    a->setEnabled(ui.Enabled() && (m_toolbarButtonsEnabled || spared));
    if (ui.Check()) {
      a->setCheckable(true);
      // setChecked does not emit triggered, so showing the state here does not run the command.
      a->setChecked(*ui.Check() != 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Tool windows

void CMainFrame::ShowToolWindow(QWidget* window, int xRow, int yRow, int shownRow, bool show) {
  // A window that places itself is simply told to show or hide; any other is positioned from the
  // stored coordinates. After showing, the main window is activated again so that the keyboard
  // stays with it.
  if (auto* placed = dynamic_cast<PlacedToolWindow*>(window)) {
    placed->ShowAtPosition(show);
    if (show) activateWindow();
  } else if (window) {
    if (show) {
      zf::SetWindowPosClient(window, GetSettingInt(xRow), GetSettingInt(yRow));
      window->show();
      activateWindow();
    } else {
      window->hide();
    }
  }
  // Recorded even if there is no window, which is why RestoreToolWindows tests the pointer before
  // it calls here.
  SetSettingBool(shownRow, show ? 1 : 0);
  UpdateToolbarButtons();
}

void CMainFrame::ShowScreenStretchWindow(bool show) {
  ShowToolWindow(m_stretchWindow, row::kStretchX, row::kStretchY, row::kStretchShown, show);
}

void CMainFrame::ShowFITSHeaderWindow(bool show) {
  ShowToolWindow(m_fitsWindow, row::kFitsX, row::kFitsY, row::kFitsShown, show);
}

bool CMainFrame::IsScreenStretchVisible() const { return m_stretchWindow && m_stretchWindow->isVisible(); }

void CMainFrame::RestoreToolWindows() {
  // A window that places itself does so when it is shown.
  if (m_stretchWindow && !dynamic_cast<PlacedToolWindow*>(m_stretchWindow.data()))
    zf::SetWindowPosClient(m_stretchWindow, GetSettingInt(row::kStretchX), GetSettingInt(row::kStretchY));
  if (m_fitsWindow && !dynamic_cast<PlacedToolWindow*>(m_fitsWindow.data()))
    zf::SetWindowPosClient(m_fitsWindow, GetSettingInt(row::kFitsX), GetSettingInt(row::kFitsY));
  // Without the window nothing is shown, and the remembered choice stays.
  if (m_stretchWindow) ShowScreenStretchWindow(GetSettingBool(row::kStretchShown) != 0);
  if (m_fitsWindow) ShowFITSHeaderWindow(GetSettingBool(row::kFitsShown) != 0);
}

// ---------------------------------------------------------------------------
// Timers and the registered dialog

void CMainFrame::StartSettingsTimer() {
  // An earlier timer is ended first, so calling this again restarts the interval.
  zf::KillTimer(this, kSettingsTimerId);
  zf::SetTimer(this, kSettingsTimerId, kSettingsTimerMs, [this](int id) { OnTimer(id); });
  m_app.Autosave().Start();
}

void CMainFrame::OnTimer(int id) {
  // The timer is ended before the work and started again after it, so a slow save cannot overlap
  // with the next one; the interval counts from the end of the save.
  zf::KillTimer(this, id);
  if (id == kSettingsTimerId) {
    m_app.AutosaveSettings();
    StartSettingsTimer();
  }
}

// Passes the application's tick to the active view first and then to the registered tool dialog,
// if there are any.
void CMainFrame::OnAppTick() {
  if (ImageViewSeam* view = ActiveViewNowSeam()) view->OnTick();
  if (m_toolDialog) m_toolDialog->OnTick();
}

void CMainFrame::UnregisterToolDialog(ToolDialog* dialog) {
  // The comparison keeps a dialog that leaves late from removing the registration of one that has
  // taken its place.
  if (m_toolDialog == dialog) m_toolDialog = nullptr;
}

void CMainFrame::OnEnterIdle(ToolDialog* source) {
  // Idle time from a dialog that is not the registered one is ignored.
  if (source && source == m_toolDialog) m_toolDialog->OnDialogIdle();
}

// ---------------------------------------------------------------------------
// Active view

ImageViewSeam* CMainFrame::ActiveImageViewSeam() const { return SeamOf(m_mdi ? m_mdi->activeSubWindow() : nullptr); }

CZylarView* CMainFrame::GetActiveImageView() const {
  ImageViewSeam* v = ActiveImageViewSeam();
  return v ? v->ZylarView() : nullptr;
}

CZylarDoc* CMainFrame::GetActiveImageDocument() const {
  ImageViewSeam* v = ActiveImageViewSeam();
  return v ? v->ZylarDocument() : nullptr;
}

void CMainFrame::SetActiveViewNow(ImageViewSeam* view) {
  // The view is kept together with its widget. ActiveViewNowSeam gives out the view only while the
  // widget pointer is set, so the two must change together.
  m_activeViewNow = view;
  m_activeViewNowWidget = view ? view->ViewWidget() : nullptr;
}

ImageViewSeam* CMainFrame::ActiveViewNowSeam() const { return m_activeViewNowWidget ? m_activeViewNow : nullptr; }

CZylarView* CMainFrame::GetActiveViewNow() const {
  ImageViewSeam* v = ActiveViewNowSeam();
  return v ? v->ZylarView() : nullptr;
}

CZylarDoc* CMainFrame::GetActiveDocumentNow() const {
  ImageViewSeam* v = ActiveViewNowSeam();
  return v ? v->ZylarDocument() : nullptr;
}

// While a view is saved by BeginPreventViewActivation it stays the tool's target, whatever becomes
// active in the meantime. Otherwise the active view is the target.
ImageViewSeam* CMainFrame::GetToolTargetView() const {
  if (m_savedViewWidget && m_savedView) return m_savedView;
  return ActiveViewNowSeam();
}

// Deactivates the current view and remembers it; EndPreventViewActivation activates it again and
// forgets it. The old values are cleared first, so starting without an active view saves none.
void CMainFrame::BeginPreventViewActivation() {
  m_preventViewActivation = true;
  m_savedView = nullptr;
  m_savedViewWidget = nullptr;
  if (ImageViewSeam* view = ActiveViewNowSeam()) {
    view->ActivateView(false);
    m_savedView = view;
    m_savedViewWidget = view->ViewWidget();
  }
}

void CMainFrame::EndPreventViewActivation() {
  m_preventViewActivation = false;
  // Both pointers are tested because the view may have gone between the two calls.
  if (m_savedView && m_savedViewWidget) m_savedView->ActivateView(true);
  m_savedView = nullptr;
  m_savedViewWidget = nullptr;
}

// Returns the image area's rectangle in the frame's coordinates. Without refresh the last measured
// one is returned, so resizeEvent asks for a new measurement.
zf::CRect CMainFrame::GetClientRectMainframe(bool refresh) {
  if (refresh && m_mdi) {
    const QRect r(m_mdi->mapTo(this, QPoint(0, 0)), m_mdi->size());
    m_clientRect = zf::CRect::FromQRect(r);
  }
  return m_clientRect;
}

void CMainFrame::OnSubWindowActivated(QMdiSubWindow* window) {
  // A locked image window refuses activation, whichever way it was asked
  // for (a click, the tabs, the next-window keys).
  if (window && window != m_lastActiveWindow && !window->isEnabled() && IsToolLocked()) {
    if (m_lastActiveWindow && m_lastActiveWindow->isEnabled()) m_mdi->setActiveSubWindow(m_lastActiveWindow);
    m_tabs->Sync();
    return;
  }
  // A null window, reported when nothing is active, does not overwrite the last real one: the lock
  // test above needs it to find the way back.
  if (window) m_lastActiveWindow = window;
  m_tabs->Sync();
  const QString app = QString::fromStdString(Text(text::kAppTitle));
  setWindowTitle(window ? app + QStringLiteral(" - ") + window->windowTitle() : app);
}

void CMainFrame::ActivateNextWindow(bool previous) {
  const QList<QMdiSubWindow*> all = m_mdi->subWindowList(QMdiArea::CreationOrder);
  std::vector<QMdiSubWindow*> usable;
  // Disabled windows are skipped, so stepping through them does not run into the tool lock;
  // minimised ones take part.
  for (QMdiSubWindow* w : all)
    if (w->isEnabled() && (w->isVisible() || w->isMinimized())) usable.push_back(w);
  if (usable.empty()) return;
  auto it = std::find(usable.begin(), usable.end(), m_mdi->activeSubWindow());
  // If the active window is not among the usable ones, the first of them is taken.
  std::size_t index = 0;
  if (it != usable.end()) {
    const std::size_t at = static_cast<std::size_t>(it - usable.begin());
    // Both directions wrap around. Adding the size before subtracting keeps the unsigned sum from
    // going below zero: at 0 of 4, (0 + 4 - 1) % 4 gives 3.
    index = previous ? (at + usable.size() - 1) % usable.size() : (at + 1) % usable.size();
  }
  m_mdi->setActiveSubWindow(usable[index]);
}

void CMainFrame::Tile(bool horizontally) {
  std::vector<QMdiSubWindow*> windows;
  // The windows are gathered first because each tile's size depends on their number.
  for (QMdiSubWindow* w : m_mdi->subWindowList(QMdiArea::CreationOrder)) {
    if (w->isMinimized() || w->isHidden()) continue;
    if (ImageViewSeam* view = SeamOf(w)) view->ClearPlacementFlag();
    windows.push_back(w);
  }
  if (windows.empty()) return;
  m_arranging = true;
  const QRect area = m_mdi->viewport()->rect();
  const int n = static_cast<int>(windows.size());
  // Each edge is computed from the whole extent, not by adding a rounded size, so the tiles leave
  // no gap. A height of 100 over three windows gives tops 0, 33 and 66 and heights 33, 33 and 34.
  for (int i = 0; i < n; ++i) {
    QMdiSubWindow* w = windows[static_cast<std::size_t>(i)];
    // A maximised window has to return to its normal state before it can take a tile's geometry.
    if (w->isMaximized()) w->showNormal();
    // Horizontally: one above the other across the whole width; vertically:
    // side by side over the whole height.
    const QRect r = horizontally ? QRect(0, area.height() * i / n, area.width(),
                                         area.height() * (i + 1) / n - area.height() * i / n)
                                 : QRect(area.width() * i / n, 0, area.width() * (i + 1) / n - area.width() * i / n,
                                         area.height());
    w->setGeometry(r);
  }
  m_arranging = false;
}

// Lines the minimised windows up from left to right along the bottom edge, each one starting where
// the previous one ends.
void CMainFrame::ArrangeIcons() {
  const QRect area = m_mdi->viewport()->rect();
  int x = 0;
  for (QMdiSubWindow* w : m_mdi->subWindowList(QMdiArea::CreationOrder)) {
    if (!w->isMinimized()) continue;
    const QSize s = w->size();
    w->move(x, area.height() - s.height());
    x += s.width();
  }
}

void CMainFrame::NewWindow() {
  auto* child = qobject_cast<zf::CChildFrame*>(m_mdi->activeSubWindow());
  CMultiDocTemplateEx* tmpl = m_app.GetDocTemplate();
  // All three are needed: the document comes from the active view, and the template makes the
  // frame.
  if (!child || !child->GetActiveView() || !tmpl) return;
  zf::CDocument* doc = child->GetActiveView()->GetDocument();
  if (!doc) return;
  // Held while the new frame is created and first updated, so the view it came from can still be
  // found once the active window changes. It is cleared again whether or not a frame was made.
  m_newWindowSource = ActiveImageViewSeam();
  if (zf::CChildFrame* frame = tmpl->CreateNewFrame(doc)) {
    if (frame->GetActiveView()) frame->GetActiveView()->OnInitialUpdate();
    frame->show();
  }
  m_newWindowSource = nullptr;
}

std::vector<QWidget*> CMainFrame::ViewFrames() const {
  std::vector<QWidget*> frames;
  // The frames are found through the documents and their views, so windows without a document are
  // not included.
  if (!m_app.GetDocTemplate()) return frames;
  for (zf::CDocument* doc : m_app.GetDocTemplate()->Documents())
    for (zf::CView* view : doc->Views())
      if (QWidget* f = view->GetParentFrame()) frames.push_back(f);
  return frames;
}

void CMainFrame::EnableOtherViewFrames(bool enable, ImageViewSeam* except) {
  // The excepted frame is left as it is, not enabled; a caller that needs it enabled does that
  // itself. With no exception, each view's frame changes.
  QWidget* exceptFrame = except ? FrameOf(except->ViewWidget()) : nullptr;
  for (QWidget* f : ViewFrames())
    if (f != exceptFrame) f->setEnabled(enable);
  m_tabs->Sync();
}

// Switches the crosshair and pointer tracking of each image view together; INT_MAX for both
// coordinates passes no position.
void CMainFrame::SetViewsDialogLock(bool on) {
  if (!m_app.GetDocTemplate()) return;
  for (zf::CDocument* doc : m_app.GetDocTemplate()->Documents())
    for (zf::CView* view : doc->Views())
      if (auto* seam = dynamic_cast<ImageViewSeam*>(view)) {
        seam->SetCrosshairCursor(on, true);
        seam->SetPointerTracking(on, INT_MAX, INT_MAX);
      }
}

// ---------------------------------------------------------------------------
// Tool lock

void CMainFrame::LockTools(ToolDialog* dialog, int type) { LockToolsByWindow(dialog ? dialog->DialogWindow() : nullptr, type); }

// Adds a lock to the stack and puts it into effect. A refused push beeps and changes nothing.
void CMainFrame::LockToolsByWindow(QWidget* window, int type) {
  if (!m_lock.Push(window, type)) {
    WarningBeep();
    return;
  }
  ApplyToolLock(window, type);
  // Only the flag is cleared. The saved view stays, so GetToolTargetView still finds it as the
  // target for as long as the tool works.
  m_preventViewActivation = false;
}

void CMainFrame::UnlockTools(ToolDialog* dialog) { UnlockToolsByWindow(dialog ? dialog->DialogWindow() : nullptr); }

// After a successful pop the lock underneath takes effect again, so nested tools get back the
// state they had. A refused pop beeps and leaves the locks as they are.
void CMainFrame::UnlockToolsByWindow(QWidget* window) {
  if (!m_lock.Pop(window)) {
    WarningBeep();
    return;
  }
  ApplyLockOfTop();
}

void CMainFrame::ApplyLockOfTop() {
  // Index 0 is the innermost lock, the one that decides which windows are enabled.
  if (m_lock.IsLocked()) ApplyToolLock(m_lock.Holder(0), m_lock.Type(0));
  else ApplyToolUnlock();
}

void CMainFrame::ApplyToolLock(QWidget*, int type) {
  // The main window itself stays enabled: Qt would disable the dialogs it
  // owns along with it.
  EnableToolbarButtons(false);
  switch (type) {
    case ToolLock::kAllViewsDisabled: EnableOtherViewFrames(false, nullptr); break;
    case ToolLock::kTargetViewEnabled: {
      // The target's frame is enabled explicitly because an outer lock may have disabled it, and
      // EnableOtherViewFrames does not touch its exception. Without a target all view frames are
      // disabled.
      ImageViewSeam* target = GetToolTargetView();
      if (target)
        if (QMdiSubWindow* f = FrameOf(target->ViewWidget())) f->setEnabled(true);
      EnableOtherViewFrames(false, target);
      break;
    }
    // Other lock types block just the toolbar and leave the images usable.
    default: EnableOtherViewFrames(true, nullptr); break;
  }
}

void CMainFrame::ApplyToolUnlock() {
  EnableToolbarButtons(true);
  EnableOtherViewFrames(true, nullptr);
}

// ---------------------------------------------------------------------------
// Night vision

void CMainFrame::SetNightVisionMode(int mode) {
  // A mode of -1 is a request only: it is posted and counted, and the current mode and colours
  // stay.
  if (mode == -1) {
    QCoreApplication::postEvent(this, new QEvent(kNightVisionRequestEvent));
    ++m_nightRequests;
    return;
  }
  // Taken only when going from off to on. Saving it while night vision is on would store the red
  // palette as the normal one.
  if (m_nightMode == 0 && mode != 0) m_savedPalette = QApplication::palette();
  const bool wasOn = m_nightMode != 0;
  m_nightMode = mode;
  UpdateAllDocuments(4);
  if (ImageViewSeam* view = ActiveViewNowSeam()) view->SetNightVision(mode);
  if (mode != 0) {
    // The red palette is computed the first time it is needed and reused afterwards; Create resets
    // the flag.
    if (!m_nightReady) {
      // Every colour of the program's palette becomes its grey level in red.
      m_nightPalette = m_savedPalette;
      for (int g = 0; g < QPalette::NColorGroups; ++g) {
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
          const auto group = static_cast<QPalette::ColorGroup>(g);
          const auto role = static_cast<QPalette::ColorRole>(r);
          const QColor c = m_savedPalette.color(group, role);
          // The plain average of the channels becomes the red level: (200, 100, 60) gives 360 / 3
          // = 120, so the colour is (120, 0, 0). Alpha is kept, so translucent roles stay
          // translucent.
          const int red = std::min(255, (c.red() + c.green() + c.blue()) / 3);
          m_nightPalette.setColor(group, role, QColor(red, 0, 0, c.alpha()));
        }
      }
      m_nightReady = true;
      ++m_nightComputations;
    }
    QApplication::setPalette(m_nightPalette);
  } else if (wasOn) {
    // Put back only if night vision was on, because before that m_savedPalette holds nothing to
    // restore.
    QApplication::setPalette(m_savedPalette);
  }
}

// ---------------------------------------------------------------------------
// Camera window, combine, help, drops

void CMainFrame::ShowCameraWindow(bool show) {
  CameraLibraryBinding& b = CameraBinding();
  if (!b.entry.ShowCCDControl) return;
  // A zero answer is taken as a failure of the library: it is unloaded as a whole, after which the
  // camera command is disabled by its update handler. The choice is recorded only on success.
  if (b.entry.ShowCCDControl(show ? 1 : 0) != 0) {
    if (show) activateWindow();
    SetSettingBool(row::kCameraShown, show ? 1 : 0);
    UpdateToolbarButtons();
  } else {
    UnloadCameraControl();
  }
}

void CMainFrame::OnToggleCameraWindow() {
  const CameraLibraryBinding& b = CameraBinding();
  // Without the library this reads as not visible, and ShowCameraWindow then returns at once
  // because its entry is null too.
  const bool visible = b.entry.IsCCDControlVisible && b.entry.IsCCDControlVisible() != 0;
  ShowCameraWindow(!visible);
  UpdateToolbarButtons();
}

void CMainFrame::ReceiveCameraImage(int mode, int) {
  // A null entry means that no library is bound, so there is no image to fetch.
  if (!CameraBinding().entry.PreGetCCDImage) return;
  // A modal tool is working: nothing is taken, the library keeps the frame
  // and announces it again.
  if (IsToolLocked()) return;
  if (CameraHandlers().receive) CameraHandlers().receive(*this, mode);
}

void CMainFrame::OnCameraClosed() {
  if (CameraHandlers().cameraClosed) CameraHandlers().cameraClosed(*this);
}

bool CMainFrame::AutosaveCameraImage(ImageHandle image, const std::string& path, bool overwrite) {
  ImageSlot* slot = IPR_FindImageSlot(image);
  if (!slot) return false;
  // The stretch keywords go into the slot before it is written, so the saved file carries them. If
  // that fails no file is written.
  if (IPR_SetScreenStretchKeywords(slot) != IPR_OK) return false;
  // The existence test is the save's own: without overwrite the finished
  // file takes the name only when nothing holds it at that moment.
  return IPR_FitsSave(path.c_str(), slot, 16, overwrite) == IPR_OK;
}

void CMainFrame::OnCombine() {
  const ProcessingRegistry& registry = TheProcessingRegistry();
  if (registry.HasCombineDriver()) registry.Combine().onCombine(*this);
}

void CMainFrame::StartCombine(const CombineList& list, int mode, int colourSpace) {
  const ProcessingRegistry& registry = TheProcessingRegistry();
  if (registry.HasCombineDriver()) registry.Combine().startCombine(*this, list, mode, colourSpace);
}

void CMainFrame::WinHelp(int data, int command) {
  if (command == HELP_CONTEXT) m_app.Help().ShowContext(data);
  else if (command == HELP_FINDER) m_app.Help().ShowContents();
  // The buttons are refreshed whatever the command was; commands other than context and contents
  // show no help.
  UpdateToolbarButtons();
}

void CMainFrame::OpenDroppedFiles(const std::vector<std::string>& names) {
  activateWindow();
  for (const std::string& name : names) {
    // An empty name stands for something dropped that is not a local file. It beeps, and the
    // remaining names are still opened.
    if (name.empty()) WarningBeep();
    else m_app.OpenImageFile(name);
  }
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
  std::vector<std::string> names;
  // A URL that is not local becomes an empty string, not a gap, so OpenDroppedFiles can answer it
  // with a beep.
  for (const QUrl& url : event->mimeData()->urls())
    names.push_back(url.isLocalFile() ? url.toLocalFile().toStdString() : std::string());
  event->acceptProposedAction();
  OpenDroppedFiles(names);
}

// ---------------------------------------------------------------------------
// Size, close and destroy

void CMainFrame::CheckToolbarAutoHide(const QSize& size) {
  // Resizes may arrive before Create has built the toolbar.
  if (!m_toolbar) return;
  const bool positive = size.width() > 0 && size.height() > 0;
  const bool smaller =
      positive && (size.width() < m_lastClientSize.width() || size.height() < m_lastClientSize.height());
  // Hiding is considered only when the window shrinks in some direction, but a toolbar hidden here
  // is looked at on any resize, so it can come back.
  if (!smaller && !m_toolbarAutoHidden) return;
  const bool horizontal = m_toolbar->orientation() == Qt::Horizontal;
  QPoint anchor;
  if (m_toolbarAutoHidden) {
    // A hidden toolbar cannot be measured reliably, so the end point remembered from when it was
    // hidden is used.
    anchor = m_toolbarAnchor;
  } else {
    // A toolbar that the user has hidden or undocked is left alone.
    if (!m_toolbar->isVisible() || m_toolbar->isFloating()) return;
    // Qt never lets a docked toolbar leave the window: the anchor is the far
    // end of the toolbar at its full length, so the toolbar goes when the
    // window can no longer show all of its buttons.
    const QSize full = m_toolbar->sizeHint();
    // The far end along the toolbar's direction. At x 0 with a full width of 600 the anchor is
    // 599: a window 580 wide hides the toolbar, and one 600 wide shows it again.
    anchor = horizontal ? QPoint(m_toolbar->x() + full.width() - 1, m_toolbar->y())
                        : QPoint(m_toolbar->x(), m_toolbar->y() + full.height() - 1);
  }
  const bool outside = horizontal ? (anchor.x() < 0 || anchor.x() >= size.width())
                                  : (anchor.y() < 0 || anchor.y() >= size.height());
  if (outside != m_toolbarAutoHidden) {
    // The command comes first because its handler clears m_toolbarAutoHidden; setting the flag
    // earlier would lose it.
    ExecuteCommand(cmd::kViewToolbar);
    m_toolbarAnchor = anchor;
    m_toolbarAutoHidden = outside;
  }
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  // The check compares with the previous size, so it must run before m_lastClientSize is updated.
  CheckToolbarAutoHide(event->size());
  QMainWindow::resizeEvent(event);
  // Empty sizes are not kept, so the next real size is compared with the last real one.
  if (event->size().width() > 0 && event->size().height() > 0) m_lastClientSize = event->size();
  if (!isMinimized()) GetClientRectMainframe(true);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // After DestroyWindow has run there is nothing left to ask or store, so a further close is
  // simply accepted.
  if (m_destroyed) {
    event->accept();
    return;
  }
  // Closing would take the images away from the tool that is working on them, so the request is
  // refused with a beep.
  if (IsToolLocked()) {
    zp::AlertBeep(-2);
    event->ignore();
    return;
  }
  // The frame is disabled while the images are offered for saving; the
  // boxes and dialogs it owns stay usable.
  zf::EnableOwnerWindow(this, false);
  const bool closed = m_app.CloseAllImages();
  zf::EnableOwnerWindow(this, true);
  // The user can keep an image open; the frame is already enabled again at this point, and the
  // program goes on.
  if (!closed) {
    event->ignore();
    return;
  }
  m_closing = true;
  DestroyWindow();
  event->accept();
}

void CMainFrame::DestroyWindow() {
  // Makes a second call harmless: the settings are written and the timers ended once.
  if (m_destroyed) return;
  m_closing = true;
  SaveBarState();
  zf::WindowPlacement placement;
  if (zf::GetWindowPlacement(this, &placement)) {
    // The normal position is stored, not the current one, so a maximised window remembers the size
    // it returns to. The show command is kept separately.
    SetSettingInt(row::kWidth, placement.normalPosition.Width());
    SetSettingInt(row::kHeight, placement.normalPosition.Height());
    SetSettingInt(row::kLeft, placement.normalPosition.left);
    SetSettingInt(row::kTop, placement.normalPosition.top);
    SetSettingInt(row::kShowCommand, placement.showCmd);
  }
  SetSettingInt(row::kInnerRadius, m_innerRadius);
  // The reverse of the calculation in Create: width 4, inner 5 and gap 3 are stored as an outer
  // radius of 12.
  SetSettingInt(row::kOuterRadius, m_ringWidth + m_innerRadius + m_ringGap);
  SetSettingInt(row::kRingGap, m_ringGap);
  // The application's palette outlives the frame, so the normal colours are put back first.
  if (m_nightMode != 0) QApplication::setPalette(m_savedPalette);
  zf::KillTimer(this, kAppTimerId);
  zf::KillTimer(this, kSettingsTimerId);
  m_destroyed = true;
}

bool CMainFrame::event(QEvent* event) {
  if (event->type() == kNightVisionRequestEvent) return true;  // posted, and handled by nobody
  // Covers leaving the mode without a click on anything, for example with Escape; otherwise the
  // application-wide filter would stay installed.
  if (event->type() == QEvent::LeaveWhatsThisMode) qApp->removeEventFilter(this);
  return QMainWindow::event(event);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::WhatsThis || !QWhatsThis::inWhatsThisMode()) return QMainWindow::eventFilter(watched, event);
  // Context help: the context of what was clicked, a command's own or the
  // nearest widget's "helpContext"; nothing found asks for the default help.
  int context = -1;
  // Climbs from the clicked object through its parents until one supplies a context. A toolbar
  // button counts through its command id; if that id is not usable, the search goes on with the
  // button's parent.
  for (QObject* o = watched; o && context == -1; o = o->parent()) {
    if (auto* button = qobject_cast<QToolButton*>(o); button && button->defaultAction()) {
      bool ok = false;
      const int id = button->defaultAction()->data().toInt(&ok);
      if (ok && id > 0) context = kHelpCommandBase + id;
    } else if (o->property("helpContext").isValid()) {
      context = o->property("helpContext").toInt();
    }
  }
  // The mode and the filter are ended before help is shown, so one click answers one request.
  QWhatsThis::leaveWhatsThisMode();
  qApp->removeEventFilter(this);
  if (context == -1) ExecuteCommand(cmd::kDefaultHelp);
  else if (context != 0) m_app.WinHelp(context, HELP_CONTEXT);
  return true;
}

// ---------------------------------------------------------------------------

CMainFrame* GetMainFrame() { return qobject_cast<CMainFrame*>(zf::GetMainWindow()); }

// Without a main frame nothing can be locked, so the answer is false.
bool IsToolLocked() {
  CMainFrame* f = GetMainFrame();
  return f && f->IsToolLocked();
}
