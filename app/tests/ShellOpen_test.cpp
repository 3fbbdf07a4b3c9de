/*
 * Checks the ways in which files reach the program: the command line, DDE commands from another
 * process, the file chooser, the recent files, the combine command and the stored calibration
 * lists, together with the help shown at start-up. The fixture's chooser and message box play
 * prepared answers, which must be queued before the action that uses them. OpenResults plants an
 * error code for a path, and OpenedPaths tells which paths were opened. Calibration is run on
 * frames written by the engine, and one DDE test starts the built program as a second process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <atomic>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "AppTestSupport.h"
#include "app/AppIds.h"
#include "app/CalibrationSetup.h"
#include "engine/ImageFiles.h"
#include "framework/Help.h"
#include "framework/Services.h"
#include "framework/ProfileValues.h"

namespace {

using namespace apptest;
namespace cmd = zylar::app::cmd;

// Options are matched without regard to case, as -P and -Automation show. A print option without a
// file falls back to FileNew, the argument after the file of -pt is not taken for a file, an
// unknown option is skipped, and of two file names the first is kept.
TEST(CommandLine, OptionsAndTheFileToOpen) {
  using Shell = CommandLineInfo::Shell;
  struct Case {
    std::vector<std::string> args;
    Shell shell;
    const char* file;
    bool automated;
  };
  const Case cases[] = {
      {{}, Shell::FileNew, "", false},
      {{"/data/m42.fit"}, Shell::FileOpen, "/data/m42.fit", false},
      {{"-P", "/data/m42.fit"}, Shell::FilePrint, "/data/m42.fit", false},
      {{"-pt", "/data/m42.fit", "printer"}, Shell::FilePrintTo, "/data/m42.fit", false},
      {{"-p"}, Shell::FileNew, "", false},
      {{"-dde"}, Shell::FileDde, "", false},
      {{"-Automation"}, Shell::FileNothing, "", true},
      {{"-unregserver"}, Shell::AppUnregister, "", false},
      {{"-unknown", "a.fit", "b.fit"}, Shell::FileOpen, "a.fit", false},
  };
  for (const Case& c : cases) {
    const CommandLineInfo info = CommandLineInfo::Parse(c.args);
    EXPECT_EQ(info.shellCommand, c.shell) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(info.fileName, c.file);
    EXPECT_EQ(info.runAutomated, c.automated);
  }
}

TEST(CommandLine, AFileWithAKnownExtensionOpensWithoutTheDialog) {
  AppFixture f;
  f.Start({"/data/Deep Sky/M42.FIT"});
  EXPECT_EQ(OpenedPaths(), std::vector<std::string>{"/data/Deep Sky/M42.FIT"});
  EXPECT_TRUE(f.chooser->requests.empty());
  EXPECT_EQ(TheFileOptions().open.format, 0);  // restored after the open
}

TEST(CommandLine, AnUnknownOrMissingExtensionOpensTheChooser) {
  // The last two names contain a dot but no usable extension: one has nothing after it, and in the
  // other the dot belongs to the folder.
  for (const char* named : {"/data/picture.xyz", "/data/no extension", "/data/dot.", "/data/.fits/plain"}) {
    AppFixture f;
    f.Make();
    // The chooser asks while InitInstance runs, so its answer is queued between Make and
    // InitInstance instead of calling Start.
    f.chooser->answers.push_back({"/data/chosen.fit"});
    ASSERT_TRUE(f.app->InitInstance({named})) << named;
    ASSERT_EQ(f.chooser->requests.size(), 1u) << named;
    EXPECT_EQ(f.chooser->requests[0].titleId, 61440);
    EXPECT_EQ(f.chooser->requests[0].kind, FileDialogKind::Open);
    EXPECT_NE(f.chooser->requests[0].flags & OFN_ALLOWMULTISELECT, 0u);
    EXPECT_EQ(OpenedPaths(), std::vector<std::string>{"/data/chosen.fit"});
  }
}

TEST(CommandLine, AFailedOpenOrAPrintCommandEndsStartup) {
  struct Case {
    std::vector<std::string> args;
    const char* text;
  };
  const Case cases[] = {
      {{"/data/missing.fit"}, "The file /data/missing.fit could not be read"},
      {{"-p", "/data/m42.fit"}, "Could not start print job.  [2022]"},
      {{"/data/cancelled.xyz"}, nullptr},  // the chooser is cancelled: nothing opened
  };
  for (const Case& c : cases) {
    AppFixture f;
    // Planted for all three cases, but only the first one names this path.
    OpenResults()["/data/missing.fit"] = -686;
    f.Make();
    // No answer is queued for the chooser, so the case with the unknown extension ends as a
    // cancelled dialog and without a message.
    EXPECT_FALSE(f.app->InitInstance(c.args)) << c.args.back();
    if (c.text) EXPECT_EQ(f.Texts(), std::vector<std::string>{c.text});
    else EXPECT_TRUE(f.Texts().empty());
    // Exit code 1 marks a start-up that was given up; a normal run ends with 0.
    EXPECT_EQ(f.app->ExitInstance(), 1);
  }
}

// The command word is recognised in capitals too, while the path keeps its case, its blank and its
// non-ASCII letter.
TEST(Dde, CapitalsOpenThePathWithItsCaseKept) {
  AppFixture f;
  f.Start();
  EXPECT_TRUE(f.app->OnDDECommand("[OPEN(\"/Data/Ä Orion/M42.Fit\")]"));
  EXPECT_EQ(OpenedPaths(), std::vector<std::string>{"/Data/Ä Orion/M42.Fit"});
  EXPECT_TRUE(f.app->UserControl());
  EXPECT_EQ(f.app->ShowRequest(), -1);
  // Nothing after the path's closing quote is read.
  EXPECT_TRUE(f.app->OnDDECommand("[open(\"/data/b.fit\" trailing junk"));
  EXPECT_EQ(OpenedPaths().back(), "/data/b.fit");
}

TEST(Dde, MalformedCommandsAreRefused) {
  AppFixture f;
  f.Start();
  std::string nul = "[open(\"/data/a";
  // Appended as a character, because a NUL written inside the literal would end the string at that
  // place.
  nul.push_back('\0');
  nul += ".fit\")]";
  // 1 << 20 is 1,048,576 letters with no quote behind them, so the search for the closing quote
  // runs to the end of the text and must then refuse.
  std::string big = "[open(\"" + std::string(1 << 20, 'a');
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"six characters", "[open("},
      {"no quote after the parenthesis", "[open(/data/a.fit)]"},
      {"no closing quote", "[open(\"/data/a.fit)]"},
      {"a print command", "[print(\"/data/a.fit\")]"},
      {"a NUL in the path", nul},
      {"one MiB without a closing quote", big},
  };
  // All the texts go to the same running application, so the two checks below cover them together:
  // nothing was opened and no chooser came up instead.
  for (const Case& c : cases) EXPECT_FALSE(f.app->OnDDECommand(c.text)) << c.what;
  EXPECT_TRUE(OpenedPaths().empty());
  EXPECT_TRUE(f.chooser->requests.empty());
}

TEST(Dde, APathThatIsNoValidUtf8IsPassedOnAsItsBytes) {
  AppFixture f;
  f.Start();
  // The bytes ff and fe do not occur in UTF-8, and 80 cannot start a character. A detour through
  // QString would replace them, so the path arrives whole only if it is handled as bytes. The last
  // hex escape ends at the dot, which is no hex digit.
  const std::string path = "/data/\xff\xfe\x80.fit";
  EXPECT_TRUE(f.app->OnDDECommand("[open(\"" + path + "\")]"));
  EXPECT_EQ(OpenedPaths(), std::vector<std::string>{path});
}

TEST(Dde, TheChannelHandsItsCommandsToTheApplication) {
  AppFixture f;
  CZylarApp::Environment env = f.Environment();
  // A bare name: the channel finds a folder short enough for a socket's
  // address itself, however deep the scratch folder lies.
  const std::string channel = "zylar-dde-test-" + std::to_string(::getpid());
  env.channelName = channel;
  f.Make(env);
  ASSERT_TRUE(f.app->InitInstance({}));
  // -1 while the send is under way, then 1 for success or 0 for failure. It is atomic because the
  // other thread writes it while this one polls.
  std::atomic<int> sent{-1};
  // Send can wait up to 3000 ms, and the application receives commands through the event loop of
  // this thread. Sending from here would block the loop that has to answer, hence the second
  // thread.
  std::thread second([&] {
    sent = zf::SingleInstance(channel).Send("[open(\"/data/sent.fit\")]", 3000) ? 1 : 0;
  });
  // The loop below waits for both the sender's result and the opened path, since either may come
  // first. Its limit of 5000 ms lies above the sender's 3000 ms.
  QElapsedTimer t;
  t.start();
  while ((sent < 0 || OpenedPaths().empty()) && t.elapsed() < 5000) Pump(1);
  second.join();
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(OpenedPaths(), std::vector<std::string>{"/data/sent.fit"});
}

// A second start of the program with a file hands "[open(...)]" with the
// file's full path to the instance that runs, and exits at once.
TEST(Dde, ASecondStartHandsItsFileToTheFirst) {
  App();
  // A runtime folder of its own keeps the test apart from a copy of the program that is really
  // running. The XDG rules want such a folder open to its owner alone, hence mode 0700.
  const std::string runtime = TempFolder("zylar-runtime");
  ::chmod(runtime.c_str(), 0700);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the text getenv pointed to. Afterwards saved just
  // tells whether the variable was set at all.
  const std::string keep = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // Has to be the name under which the program looks for a running instance, or the second start
  // would find nobody.
  zf::SingleInstance first("ZylarQXParvo");
  std::vector<std::string> got;
  first.SetCommandHandler([&](const std::string& text) { got.push_back(text); });
  ASSERT_TRUE(first.Listen());

  QProcess second;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // Gives the child its own settings inside the scratch folder, which is removed at the end.
  env.insert("ZYLAR_REGISTRY_DIR", QString::fromStdString(runtime + "/registry"));
  second.setProcessEnvironment(env);
  // The child gets a bare file name. The command received below carries this folder in front of
  // it, so the second start itself must have made the path complete.
  second.setWorkingDirectory(QString::fromStdString(runtime));
  second.start(QStringLiteral(ZYLAR_BIN_DIR "/Zylar_PV"), {QStringLiteral("Orion M42.fit")});
  ASSERT_TRUE(second.waitForStarted(5000));
  // Events are pumped while waiting because first receives the command in this thread. Blocking in
  // waitForFinished would leave the child without its partner.
  QElapsedTimer t;
  t.start();
  while (second.state() != QProcess::NotRunning && t.elapsed() < 20000) Pump(1);
  EXPECT_EQ(second.state(), QProcess::NotRunning);
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(got, std::vector<std::string>{"[open(\"" + runtime + "/Orion M42.fit\")]"});
  // A variable that was unset before is removed again, not set to an empty text.
  if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(runtime);
}

// Opening three files from the dialog: a resource failure ends the run; a
// failure answered OK goes on, one answered Cancel stops.
TEST(MultiOpen, ResourceFailuresAndCancelStopTheRestOkGoesOn) {
  struct Case {
    const char* what;
    // The result planted for the second file; the first and third open normally.
    ImageStatus secondCode;
    int answer;
    std::vector<std::string> opened;
    // The buttons expected on the box. A resource failure offers OK alone, since the run ends
    // whatever the answer is.
    unsigned style;
  };
  const Case cases[] = {
      {"out of memory", -897, zp::IDOK, {"/d/1.fit"}, zp::MB_OK},
      {"unreadable, OK", -686, zp::IDOK, {"/d/1.fit", "/d/3.fit"}, zp::MB_OKCANCEL},
      {"unreadable, Cancel", -686, zp::IDCANCEL, {"/d/1.fit"}, zp::MB_OKCANCEL},
  };
  for (const Case& c : cases) {
    AppFixture f;
    f.Start();
    OpenResults()["/d/2.fit"] = c.secondCode;
    f.chooser->answers.push_back({"/d/1.fit", "/d/2.fit", "/d/3.fit"});
    f.messages.Script({c.answer});
    // An empty name asks the chooser, which returns the three files at once.
    zf::CDocument* last = f.app->OpenImageFile("");
    EXPECT_EQ(OpenedPaths(), c.opened) << c.what;
    ASSERT_EQ(f.messages.Count(), 1u) << c.what;
    // The mask keeps the bits for the buttons and drops the icon and other flags.
    EXPECT_EQ(f.messages.Last().style & zp::MB_TYPEMASK, c.style) << c.what;
    ASSERT_NE(last, nullptr);
    // The last document that did open is returned, so the result is not null even when a later
    // file fails.
    EXPECT_EQ(last->GetPathName(), c.opened.back());
    // The OK/Cancel style belongs to the run over several files and must not remain for later
    // errors.
    EXPECT_EQ(AppErrorReporter().ErrorBoxStyle(), 0u);
    // The status names the file last tried, not the last one opened. With two opened, files 1 and
    // 3, that is 3.fit; with one opened the run stopped at 2.fit.
    EXPECT_EQ(f.app->MainFrame()->GetStatusText(), "Opening file " + std::string(c.opened.size() == 2 ? "3.fit" : "2.fit"));
  }
}

TEST(RecentFiles, EntriesOpenAndIdsBeyondTheListBeep) {
  AppFixture f;
  f.Start();
  CMultiDocTemplateEx* tmpl = f.app->GetDocTemplate();
  // The newest entry stands first: after these two calls new.fit has index 0 and old.fit index 1,
  // so kRecentFirst + 1 opens old.fit.
  tmpl->RecentFiles().Add("/data/old.fit");
  tmpl->RecentFiles().Add("/data/new.fit");
  EXPECT_TRUE(f.app->OpenRecentFile(cmd::kRecentFirst + 1));
  EXPECT_EQ(OpenedPaths(), std::vector<std::string>{"/data/old.fit"});
  // With two entries these are the first id past the list, the last id of the range and the one
  // just below it.
  for (int id : {cmd::kRecentFirst + 2, cmd::kRecentLast, cmd::kRecentFirst - 1}) {
    f.beeps.Clear();
    // True says that the command was handled, even though a beep is all that happens.
    EXPECT_TRUE(f.app->OpenRecentFile(id));
    EXPECT_EQ(f.beeps.Beeps(), std::vector<int>{static_cast<int>(zp::MB_ICONWARNING)}) << id;
  }
  // The menu offers only the entries there are.
  zf::CmdUI beyond(cmd::kRecentFirst + 2);
  f.app->MainFrame()->Router().Update(beyond);
  EXPECT_FALSE(beyond.Enabled());
  // The opened file moved to the top; a failed open keeps its entry.
  EXPECT_EQ(tmpl->RecentFiles()[0], "/data/old.fit");
  OpenResults()["/data/new.fit"] = -686;
  // Since old.fit moved to the top, this id now stands for new.fit, whose open is set to fail.
  f.app->OpenRecentFile(cmd::kRecentFirst + 1);
  EXPECT_EQ(tmpl->RecentFiles().Count(), 2);
  EXPECT_EQ(tmpl->RecentFiles()[1], "/data/new.fit");
}

TEST(CombineFromDisk, OneFileIsRefusedTwoGoToTheCombineDriver) {
  AppFixture f;
  f.Start();
  std::vector<std::pair<int, std::vector<std::string>>> runs;
  ProcessingRegistry::CombineDriver driver;
  driver.onCombine = [](CMainFrame&) {};
  driver.startCombine = [&](CMainFrame&, const CombineList& list, int mode, int colourSpace) {
    EXPECT_EQ(colourSpace, 0);
    runs.push_back({mode, list.paths});
  };
  TheProcessingRegistry().RegisterCombineDriver(driver);
  // One answer for each of the three runs below: a single file, two files, and an empty list for a
  // cancelled chooser.
  f.chooser->answers = {{"/d/a.fit"}, {"/d/a.fit", "/d/b.fit"}, {}};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.app->MainFrame()->ExecuteCommand(cmd::kCombineFromDisk));
  // One message for three runs: the single file is refused with it, while the cancelled chooser
  // stays silent.
  EXPECT_EQ(f.Texts(), std::vector<std::string>{"To open a single file use File Open instead of File Combine"});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, 3);
  EXPECT_EQ(runs[0].second, (std::vector<std::string>{"/d/a.fit", "/d/b.fit"}));
  EXPECT_EQ(f.chooser->requests[0].titleId, 28672);
  EXPECT_EQ(f.chooser->requests[0].kind, FileDialogKind::Combine);
}

// Writes a small FITS frame through the engine.
std::string WriteFrame(const std::string& folder, const std::string& name, int w, int h) {
  const int size[2] = {w, h};
  ImageHandle image = nullptr;
  // EXPECT is used because the ASSERT macros return without a value, which a function returning a
  // string cannot do.
  EXPECT_EQ(IPR_NewImage(size, 0, &image), 1);
  FileOptions options;
  options.name = folder + "/" + name;
  options.format = 0;
  std::string written;
  EXPECT_EQ(IPR_SaveImageFile(image, &options, &written), 1);
  IPR_DeleteImage(&image);
  return options.name;
}

TEST(Calibration, StoredSetupBuildsMastersWithoutTheDialog) {
  AppFixture f;
  f.Start();
  CalibrationSetup stored;
  // The frames have the same 32 by 24 size as the stored setup.
  stored.darks = {WriteFrame(f.folder, "dark1.fit", 32, 24), WriteFrame(f.folder, "dark2.fit", 32, 24)};
  stored.flats = {WriteFrame(f.folder, "flat1.fit", 32, 24)};
  stored.width = 32;
  stored.height = 24;
  stored.exposure = 30.0f;
  // The setup reaches the application through the stored settings; SetupCalibration is not handed
  // the object.
  StoreCalibrationSetup(stored);
  // No Setup Calibration dialog is registered: the menu command is disabled,
  // the calibration without the dialog still builds the masters.
  zf::CmdUI ui(cmd::kSetupCalibrate);
  f.app->MainFrame()->Router().Update(ui);
  EXPECT_FALSE(ui.Enabled());
  // False asks for the dialog, and with none registered the call fails before the masters are
  // built by the next line.
  EXPECT_FALSE(f.app->SetupCalibration(false));
  EXPECT_TRUE(f.app->SetupCalibration(true));
  EXPECT_EQ(f.app->CalibrationWidth(), 32);
  EXPECT_EQ(f.app->CalibrationHeight(), 24);
  EXPECT_FLOAT_EQ(f.app->CalibrationExposure(), 30.0f);
  // The calibration file name must not stay behind in the shared options once the masters are
  // done.
  EXPECT_TRUE(TheFileOptions().calibration.name.empty());
}

TEST(Calibration, AFailingFileIsReportedWithItsName) {
  AppFixture f;
  f.Start();
  CalibrationSetup stored;
  // The first dark can be read, so the message must name the second. It gives the file name
  // without its folder.
  stored.darks = {WriteFrame(f.folder, "dark1.fit", 32, 24), f.folder + "/missing.fit"};
  StoreCalibrationSetup(stored);
  EXPECT_FALSE(f.app->SetupCalibration(true));
  ASSERT_EQ(f.messages.Count(), 1u);
  EXPECT_NE(f.messages.Last().text.find("Calibration missing.fit"), std::string::npos) << f.messages.Last().text;
  EXPECT_NE(f.messages.Last().text.find("[23]"), std::string::npos);
}

TEST(Calibration, TheDialogRunsOverTheStoredSetupAndItsAnswerDecides) {
  AppFixture f;
  f.Start();
  int shown = 0;
  bool accept = false;
  TheProcessingRegistry().RegisterCalibrationSetup([&](CalibrationSetup& setup) {
    ++shown;
    // Nothing has been stored in this test, so the dialog is handed the default width.
    EXPECT_EQ(setup.width, 32767);
    // With no darks left an accepted setup has nothing to build, which is why it can succeed
    // without files.
    setup.darks.clear();
    return accept;
  });
  EXPECT_FALSE(f.app->SetupCalibration(false));
  // The handler refers to this variable, so the dialog registered above now accepts.
  accept = true;
  EXPECT_TRUE(f.app->SetupCalibration(false));
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(f.app->CalibrationWidth(), INT_MAX);  // nothing built: no calibration size
}

TEST(CalibrationSetupValues, AListEndsAtItsFirstEmptyPathAndCountsAreBounded) {
  AppFixture f;
  // The count promises five darks, but entry 3 is absent. Reading stops there with /a.fit and
  // /b.fit, and entry 4 is not reached.
  zf::WriteProfileValueInt("D449_CountDark", 5);
  zf::WriteProfileValue("D449_Dark1", "/a.fit");
  zf::WriteProfileValue("D449_Dark2", "/b.fit");
  zf::WriteProfileValue("D449_Dark4", "/d.fit");
  // The count of 500 does no harm: the list ends after one flat because the second entry is
  // absent.
  zf::WriteProfileValueInt("D449_CountFlat", 500);
  zf::WriteProfileValue("D449_Flat1", "/f.fit");
  // A width of 5 lies below the lower bound and is raised to 16. The height is not stored and
  // comes back as 32767.
  zf::WriteProfileValueInt("D449_W", 5);
  const CalibrationSetup s = LoadCalibrationSetup();
  EXPECT_EQ(s.darks, (std::vector<std::string>{"/a.fit", "/b.fit"}));
  EXPECT_EQ(s.flats, std::vector<std::string>{"/f.fit"});
  EXPECT_TRUE(s.flatDarks.empty());
  EXPECT_EQ(s.width, 16);
  EXPECT_EQ(s.height, 32767);
  EXPECT_EQ(s.exposure, 3.4028235e38f);
}

// Collects the addresses the help code wants opened. The opener holds this object's address, so it
// is installed and removed with the object's lifetime.
struct RecordingUrls {
  std::vector<std::string> urls;
  RecordingUrls() {
    zf::SetUrlOpener([this](const std::string& url) {
      urls.push_back(url);
      return true;
    });
  }
  ~RecordingUrls() { zf::SetUrlOpener({}); }
};

TEST(Help, FirstRunOpensTheContentsOnceAndStartsTheDriverChecker) {
  AppFixture f;
  RecordingUrls urls;
  std::filesystem::create_directories(f.folder + "/help");
  std::ofstream(f.folder + "/help/index.html") << "<html></html>";
  std::ofstream(f.folder + "/help/context.map") << "65537 index.html\n";
  // The file holds plain text, not a library. Its presence is enough for the driver checker to be
  // started.
  std::ofstream(f.folder + "/CCD.so") << "not loaded here";
  std::filesystem::create_directories(f.folder + "/DriverChecker");
  std::ofstream(f.folder + "/DriverChecker/DriverChecker") << "#!/bin/sh\n";
  std::vector<std::pair<std::string, std::string>> started;
  CZylarApp::Environment env = f.Environment();
  // Records the program and its folder instead of starting a process; true reports a successful
  // start.
  env.startDetached = [&](const std::string& program, const std::string& folder) {
    started.push_back({program, folder});
    return true;
  };
  f.Make(env);
  ASSERT_TRUE(f.app->InitInstance({}));
  ASSERT_EQ(urls.urls.size(), 1u);
  EXPECT_NE(urls.urls[0].find("/help/index.html"), std::string::npos);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first, f.folder + "/DriverChecker/DriverChecker");
  EXPECT_EQ(started[0].second, f.folder + "/DriverChecker");
  // The fallback is 1, so reading 0 proves that start-up stored the value and will not open the
  // contents again.
  EXPECT_EQ(zf::ReadProfileValueInt("Help_OnStartup4", 0, 1, 1), 0);
  // A help context opens its page; an unmapped one does nothing.
  f.app->ShowHelpContext(65537);
  f.app->ShowHelpContext(12);
  // One page came from start-up and one from context 65537; context 12 added none.
  EXPECT_EQ(urls.urls.size(), 2u);
}

TEST(Help, NoDriverCheckerWithoutTheCameraLibraryAndNoHelpFilesDoNothing) {
  AppFixture f;
  RecordingUrls urls;
  // The checker itself is present, but CCD.so is not, and that alone must keep it from starting.
  std::filesystem::create_directories(f.folder + "/DriverChecker");
  std::ofstream(f.folder + "/DriverChecker/DriverChecker") << "#!/bin/sh\n";
  int started = 0;
  CZylarApp::Environment env = f.Environment();
  // Counts the call and answers true, as a successful start would.
  env.startDetached = [&](const std::string&, const std::string&) { return ++started > 0; };
  f.Make(env);
  ASSERT_TRUE(f.app->InitInstance({}));
  EXPECT_EQ(started, 0);
  EXPECT_TRUE(urls.urls.empty());
  f.app->MainFrame()->ExecuteCommand(cmd::kHelpFinder);
  EXPECT_TRUE(urls.urls.empty());
  EXPECT_TRUE(f.Texts().empty());
}

}  // namespace
