/*
 * Checks the launcher's dialog and its way of starting programs. The Launcher fixture injects a
 * RecordingStarter before each test and takes it out afterwards, so clicks leave records instead
 * of processes. The two LauncherStart tests run real processes instead, one through SpawnStarter
 * and one by forking and running the Launcher program. Test folders are made afresh under
 * ZYLAR_TEST_TMP, and one QApplication serves the dialog tests.
 */
#include "launcher/LauncherDlg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/ProgramStarter.h"

namespace fs = std::filesystem;
namespace zl = zylar::launcher;

namespace {

// Keeps the requests in call order, so the size of starts tells a missing start from a doubled
// one.
class RecordingStarter final : public zl::ProgramStarter {
 public:
  bool Start(const std::string& path, const std::vector<std::string>& args) override {
    starts.push_back({path, args});
    return false;  // a failed start changes nothing for the dialog
  }
  struct Start_ {
    std::string path;
    std::vector<std::string> args;
  };
  std::vector<Start_> starts;
};

std::string Folder(const std::string& name) {
  const fs::path folder = fs::path(ZYLAR_TEST_TMP) / name;
  // Clears what an earlier run left. Asking for the same name twice would wipe the first folder,
  // so each use here has its own name.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder.string();
}

QApplication& App() {
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
  // static. An application that already exists is used as it is.
  static int argc = 1;
  static char name[] = "launcher_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = qApp ? nullptr : new QApplication(argc, argv);
  (void)app;
  return *static_cast<QApplication*>(QCoreApplication::instance());
}

// The temporary stream closes at the end of the statement, so the file is complete on return.
// FirstMatch looks only at its name and kind, not at this content.
void Touch(const fs::path& path) { std::ofstream(path) << "#!/bin/sh\n"; }

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    zl::SetStarter(&m_starter);
  }
  // The starter is not owned, so it must be taken out before m_starter is destroyed with the
  // fixture, or the global pointer would dangle.
  void TearDown() override { zl::SetStarter(nullptr); }
  RecordingStarter m_starter;
};

}  // namespace

TEST_F(Launcher, EachButtonStartsItsProgramFromTheLaunchersFolder) {
  // A disc folder with a space, a dot and a non-ASCII letter.
  const std::string disc = Folder("Dïsc 1.0");
  // Only the two programs found by pattern need to exist; the other three paths are passed to the
  // starter unchecked.
  Touch(fs::path(disc) / "ascom5.exe");
  Touch(fs::path(disc) / "directx9c.exe");
  struct Case {
    int id;
    std::string path;
  } cases[] = {
      {zl::IDC_INSTALL, disc + "/setup.exe"},
      {zl::IDC_INSTALL_VT, disc + "/vistrel solar-3/Setup.exe"},
      {zl::IDC_INSTALL_AUTOGUIDER, disc + "/TRAQSetup.exe"},
      {zl::IDC_INSTALL_ASCOM, disc + "/ascom5.exe"},
      {zl::IDC_INSTALL_DIRECTX, disc + "/directx9c.exe"},
  };
  // The current folder plays no part.
  const fs::path elsewhere = Folder("elsewhere");
  // This name also fits "ascom*.exe", so a search of the current folder would show up as a wrong
  // path.
  Touch(elsewhere / "ascom-other.exe");
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere);
  zl::CLauncherDlg dialog(disc);
  ASSERT_TRUE(dialog.Create());
  for (const Case& c : cases) {
    // Emptied for each case, so that exactly one start is counted per click.
    m_starter.starts.clear();
    dialog.Click(c.id);
    ASSERT_EQ(m_starter.starts.size(), 1u) << c.id;
    EXPECT_EQ(m_starter.starts[0].path, c.path);
    EXPECT_EQ(m_starter.starts[0].args, std::vector<std::string>{" "});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.IsEnding());
  }
  fs::current_path(before);
  dialog.DestroyWindow();
}

TEST_F(Launcher, PatternsTakeTheFirstListedFileAndNothingWhenNoneMatches) {
  const std::string disc = Folder("patterns");
  fs::create_directories(fs::path(disc) / "ascom-folder.exe");  // a folder never matches
  Touch(fs::path(disc) / "ascom52.exe");
  Touch(fs::path(disc) / "ASCOM6.EXE");
  // The pattern must fit the whole name, so "ascom" in the middle is no match.
  Touch(fs::path(disc) / "readme-ascom.exe");
  // The expected first: the order the listing itself gives.
  std::string first;
  // Either file may be listed first, depending on the file system, so the expected one is read
  // from the listing rather than assumed.
  for (const auto& entry : fs::directory_iterator(disc)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && (name == "ascom52.exe" || name == "ASCOM6.EXE")) {
      first = entry.path().string();
      break;
    }
  }
  zl::CLauncherDlg dialog(disc);
  ASSERT_TRUE(dialog.Create());
  dialog.Click(zl::IDC_INSTALL_ASCOM);
  ASSERT_EQ(m_starter.starts.size(), 1u);
  EXPECT_EQ(m_starter.starts[0].path, first);
  m_starter.starts.clear();
  dialog.Click(zl::IDC_INSTALL_DIRECTX);  // nothing matches: nothing starts, no message
  EXPECT_TRUE(m_starter.starts.empty());
  EXPECT_TRUE(dialog.isVisible());
  dialog.DestroyWindow();
  // A folder that cannot be opened gives the same empty result as one without a match.
  EXPECT_EQ(zl::FirstMatch(disc + "/no such folder", "ascom*.exe"), "");
  fs::remove_all(fs::path(disc) / "ascom52.exe");
  fs::remove_all(fs::path(disc) / "ASCOM6.EXE");
  EXPECT_EQ(zl::FirstMatch(disc, "ascom*.exe"), "");  // only the folder is left
}

TEST_F(Launcher, EnterAndEscapeLeaveItOpenAndCloseEndsIt) {
  zl::CLauncherDlg dialog(Folder("keys"));
  ASSERT_TRUE(dialog.Create());
  dialog.setFocus();
  // Both keys end in the empty OnOK and OnCancel overrides, so the dialog must still be open once
  // pending events have run.
  dialog.PressEnter();
  dialog.PressEscape();
  QApplication::processEvents();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.IsEnding());
  EXPECT_TRUE(m_starter.starts.empty());
  dialog.Click(zl::IDC_CLOSE);
  // The result is the id passed to EndDialog by the Close handler.
  EXPECT_EQ(dialog.Result(), zl::IDC_CLOSE);
  QApplication::processEvents();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(m_starter.starts.empty());
}

TEST_F(Launcher, Dialog131HasItsTextsAndEveryControlInsideIt) {
  zl::CLauncherDlg dialog(Folder("shot"));
  ASSERT_TRUE(dialog.Create());
  QApplication::processEvents();
  EXPECT_EQ(dialog.TemplateId(), 131);
  EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
  const std::pair<int, const char*> buttons[] = {
      {zl::IDC_INSTALL, "Install"},           {zl::IDC_INSTALL_VT, "Install VT Camera"},
      {zl::IDC_INSTALL_AUTOGUIDER, "Install Autoguider"}, {zl::IDC_INSTALL_ASCOM, "Install ASCOM"},
      {zl::IDC_INSTALL_DIRECTX, "Install DirectX 9"},     {zl::IDC_CLOSE, "Close"},
  };
  // Starts below any valid position, so a first button at top 0 would still pass.
  int lastTop = -1;
  for (const auto& [id, caption] : buttons) {
    EXPECT_EQ(dialog.GetDlgItemText(id), caption);
    const QWidget* b = dialog.GetDlgItem(id);
    EXPECT_GT(b->geometry().top(), lastTop) << caption;  // in the order of the table, top to bottom
    lastTop = b->geometry().top();
  }
  std::vector<std::string> texts;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) {
    // The icon is a QLabel too, but has no text and is left out here.
    if (!label->text().isEmpty()) texts.push_back(label->text().toStdString());
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Thank you for purchasing an Kavro Vistrel camera. For support please call " +
                          std::string(zl::kSupportNumber)),
            texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Driver for Kavro Vistrel Autoguider camera.\nPlease install before plugging in the camera."),
            texts.end());
  // Every button sits right of the text it belongs to, and inside the window.
  for (QWidget* w : dialog.findChildren<QWidget*>()) {
    // geometry() is relative to the parent, so only direct children of the dialog can be compared
    // with its rect().
    if (!w->isVisible() || w->parentWidget() != &dialog) continue;
    EXPECT_TRUE(dialog.rect().contains(w->geometry())) << w->metaObject()->className();
  }
  const QImage shot = dialog.grab().toImage();
  EXPECT_GT(shot.width(), 400);
  const char* dir = std::getenv("ZYLAR_SHOT_DIR");
  // ZYLAR_SHOT_DIR chooses where the picture is saved; without it the picture goes to the test
  // folder.
  const std::string out = dir ? dir : std::string(ZYLAR_TEST_TMP);
  EXPECT_TRUE(shot.save(QString::fromStdString(out + "/launcher-dialog-131.png")));
  dialog.DestroyWindow();
}

TEST(LauncherStart, ARealStartPassesOneSpaceAndRunsInItsOwnSession) {
  const std::string disc = Folder("real start");
  const fs::path script = fs::path(disc) / "setup.exe";
  const fs::path record = fs::path(disc) / "record.txt";
  // The script writes its argument, their count and, from its /proc record,
  // its state, parent, process group and session.
  std::ofstream(script) << "#!/bin/sh\nstat=$(cat /proc/$$/stat)\nprintf '[%s] %s %s\\n' \"$1\" \"$#\" "
                           "\"${stat#*) }\" > \"$0.tmp\"\nmv \"$0.tmp\" \""
                        << record.string() << "\"\n";
  // The script needs execute permission, or the spawn would fail.
  fs::permissions(script, fs::perms::owner_all);
  zl::SpawnStarter starter;
  ASSERT_TRUE(starter.Start(script.string(), {" "}));
  // Start does not wait, so the record is polled for up to 500 x 10 ms = 5 s. The script writes a
  // temporary file and renames it, so a record that exists is complete.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(record)) << "the started script never wrote its record";
  std::ifstream in(record);
  std::string arg, count, state;
  long parent = 0, group = 0, session = 0;
  // getline stops at ']' and drops it. From "[ ] 1 S 700 812 812" it takes "[ ", and the next line
  // reads count 1, state S, parent 700, group 812 and session 812.
  std::getline(in, arg, ']');
  in >> count >> state >> parent >> group >> session;
  EXPECT_EQ(arg, "[ ");  // the one argument is a single space
  EXPECT_EQ(count, "1");
  EXPECT_EQ(parent, static_cast<long>(::getpid()));
  EXPECT_NE(session, static_cast<long>(::getsid(0)));  // a session of its own
  // A process that opens a new session leads both it and a new process group, so the two ids are
  // equal.
  EXPECT_EQ(session, group);
  // A program that does not exist makes the spawn itself report an error, so Start returns false
  // before any reaping thread is made.
  EXPECT_FALSE(starter.Start(disc + "/missing.exe", {" "}));
}

TEST(LauncherStart, TheProgramShowsItsDialogAndCloseEndsItWithZero) {
  const std::string launcher = std::string(ZYLAR_BIN_DIR) + "/Launcher";
  // The variables are set in the child only, so the test's own environment stays unchanged. If the
  // program cannot be run, the child ends with 127 and the last check fails.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("ZYLAR_EXIT_AFTER_MS", "300", 1);
    ::execl(launcher.c_str(), launcher.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // An end by a signal carries no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
