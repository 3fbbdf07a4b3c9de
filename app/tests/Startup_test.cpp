/*
 * Takes the application through start-up, use and exit, and checks what each stage leaves in the
 * stored settings, the message log and the engine. Stored values and replaced environment hooks
 * have to be in place before InitInstance, which reads them. Tests that expect start-up to fail,
 * or that bring their own environment, call Make and InitInstance separately; the others use
 * Start. The Wiring tests check that framework, shell and engine share the program's profile, wait
 * cursor and message box switch.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>

#include "AppTestSupport.h"
#include "app/AppIds.h"
#include "app/Resources.h"
#include "engine/Display.h"
#include "engine/FitsFile.h"
#include "engine/ImageStore.h"
#include "engine/Utilities.h"
#include "framework/DlgUtilities.h"
#include "framework/DialogItems.h"
#include "framework/Services.h"
#include "framework/Skins.h"
#include "framework/WindowUtils.h"
#include "framework/ProfileValues.h"
#include "shell/DefaultExtensions.h"

namespace {

using namespace apptest;

TEST(Startup, NoTimerEndsStartupWithItsMessage) {
  AppFixture f;
  RecordedTimers timers;
  // An empty pointer stands for a system that has no timer to give.
  zf::SetTimerFactory([] { return std::unique_ptr<QTimer>(); });
  CZylarApp& app = f.Make();
  EXPECT_FALSE(app.InitInstance({}));
  ASSERT_GE(f.messages.Count(), 1u);
  EXPECT_EQ(f.messages.Last().text, "No timers available. Please restart windows.");
  EXPECT_EQ(f.messages.Last().caption, "");
  EXPECT_EQ(f.messages.Last().style & zp::MB_ICONMASK, zp::MB_ICONWARNING);
  EXPECT_EQ(app.ExitInstance(), 1);
}

// The template (step 16) and the frame (step 17) that cannot be made are
// reported as out of memory at their locations, and start-up ends.
TEST(Startup, TemplateAndFrameFailuresAreOutOfMemoryAt2008And2009) {
  struct Case {
    bool failTemplate;
    const char* text;
  };
  for (const Case c : {Case{true, "Out of memory.  [2008]"}, Case{false, "Out of memory.  [2009]"}}) {
    AppFixture f;
    CZylarApp::Environment env = f.Environment();
    // One factory is replaced for each case and returns an empty pointer; the other stays as the
    // fixture made it, so the location in the message tells which step failed.
    if (c.failTemplate) env.makeTemplate = [] { return std::unique_ptr<CMultiDocTemplateEx>(); };
    else env.makeFrame = [](CZylarApp&) { return std::unique_ptr<CMainFrame>(); };
    CZylarApp& app = f.Make(env);
    EXPECT_FALSE(app.InitInstance({}));
    EXPECT_EQ(f.Texts(), std::vector<std::string>{c.text});
    EXPECT_EQ(app.MainFrame(), nullptr);
  }
}

TEST(Startup, AStoredMinimisedOrHiddenShowCommandStartsNormal) {
  // As Win32 show commands, 2 means minimised and 0 means hidden. Either would leave the user
  // without a visible window.
  for (std::uint32_t stored : {2u, 0u}) {
    AppFixture f;
    StoreSettingWord("ApplAppl_scmd", stored);
    CMainFrame& frame = f.Start();
    EXPECT_TRUE(frame.isVisible()) << stored;
    EXPECT_FALSE(frame.isMinimized()) << stored;
  }
}

TEST(Startup, FirstRunImportsTheLayoutAndWritesParvoFlat) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  EXPECT_TRUE(f.app->IsFirstRun());
  // The fallback text tells a value that was never written from one that was written empty.
  EXPECT_EQ(zf::ReadProfileValue("D142_ActiveSkin", "<none>"), "Parvo Flat");
  EXPECT_EQ(f.app->Skins()->GetActiveSkinName(), "Parvo Flat");
  zp::RegKey key = zp::kNoKey;
  // The key exists only if the layout was imported. Opening it is the test, so it is closed again
  // at once.
  ASSERT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, zylar::app::BarStateKey(), &key), zp::ERROR_SUCCESS);
  zp::RegCloseKey(key);
  EXPECT_EQ(frame.ToolbarButtons(), zylar::app::DefaultToolbarButtons());
  EXPECT_TRUE(f.messages.Shown().empty());
}

TEST(Startup, ARefusedImportWritesNoSkinName) {
  AppFixture f;
  CZylarApp::Environment env = f.Environment();
  // The layout names a key outside the program's own branch. The import is refused, nothing
  // appears under Software\Elsewhere, and start-up still succeeds.
  env.defaultLayout = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Elsewhere]\n\"Buttons\"=\"57600\"\n";
  CZylarApp& app = f.Make(env);
  ASSERT_TRUE(app.InitInstance({}));
  EXPECT_FALSE(app.IsFirstRun());
  EXPECT_EQ(zf::ReadProfileValue("D142_ActiveSkin", "<none>"), "<none>");
  zp::RegKey key = zp::kNoKey;
  EXPECT_NE(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Elsewhere", &key), zp::ERROR_SUCCESS);
}

TEST(Startup, ARememberedSkinIsAppliedAndAnUnknownOneFallsBackToClassic) {
  struct Case {
    const char* remembered;
    const char* written;
  };
  // Obsidian is not a known skin, so Classic is used and also written back in its place. Any of
  // these stored names keeps the start from counting as a first run.
  for (const Case c : {Case{"Classic", "Classic"}, Case{"Parvo Flat", "Parvo Flat"}, Case{"Obsidian", "Classic"}}) {
    AppFixture f;
    zf::WriteProfileValue("D142_ActiveSkin", c.remembered);
    f.Start();
    EXPECT_FALSE(f.app->IsFirstRun());
    EXPECT_EQ(zf::ReadProfileValue("D142_ActiveSkin", ""), c.written) << c.remembered;
  }
}

TEST(Wiring, ADialogSettingLandsInTheProgramsProfile) {
  AppFixture f;
  f.Start();
  // The number becomes the prefix D142_ of the stored names. The checks go both ways, from the
  // settings object to the profile and back.
  zf::CDlgUtilities settings(142);
  settings.WriteSettingInt("TopFormat", 3);
  EXPECT_EQ(zf::ReadProfileValueInt("D142_TopFormat", 0, 10, -1), 3);
  zf::WriteProfileValueInt("D142_Other", 7);
  EXPECT_EQ(settings.ReadSettingInt("Other", 0, 10, -1), 7);
}

TEST(Wiring, ARenderShowsAndEndsTheWaitCursor) {
  AppFixture f;
  f.Start();
  RenderWaitHook(1);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  RenderWaitHook(0);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  RenderWaitHook(0);  // an unmatched end changes nothing
  EXPECT_EQ(zf::WaitCursor::Depth(), 0);
  // A real render through the engine begins and ends it.
  const int size[2] = {64, 48};
  ImageHandle image = nullptr;
  ASSERT_EQ(IPR_NewImage(size, 0, &image), 1);
  unsigned char* bits = nullptr;
  int bytes = 0;
  BitmapInfo* info = nullptr;
  // After the render the depth is back at 0, so begin and end were balanced.
  EXPECT_EQ(IPR_RenderDisplay(image, 0, &bits, &bytes, &info, 1), 1);
  EXPECT_EQ(zf::WaitCursor::Depth(), 0);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  IPR_DeleteImage(&image);
}

TEST(Wiring, TheEngineUsesTheProgramsFileSettings) {
  AppFixture f;
  // Stored before Start, because the engine is given the setting during start-up. The text "1"
  // arrives there as the number 1.
  zf::WriteProfileValue("D142_ForcePositive", "1");
  f.Start();
  EXPECT_EQ(IPR_GetFitsForcePositive(), 1);
  SetDefaultExtension(0, "fz");
  EXPECT_EQ(IPR_DefaultExtension(0), "fz");
  std::string ext;
  // The extension is matched without regard to case: FZ yields format 0, and ext comes back in
  // lower case.
  EXPECT_EQ(IPR_FormatFromExtension("/data/m42.FZ", &ext), 0);
  EXPECT_EQ(ext, "fz");
}

TEST(Wiring, DisabledBoxesBeepAndAnswer0) {
  AppFixture f;
  f.Start();
  f.app->EnableMessageBoxes(false);
  // With boxes disabled the caller gets 0, which is neither OK nor Cancel.
  EXPECT_EQ(zp::MessageBoxText("shell", zp::MB_OKCANCEL, 0), 0);
  EXPECT_EQ(zf::MessageBoxText("framework", zp::MB_OK, 0), 0);
  EXPECT_EQ(ReportError(-897, 5, nullptr), 1);
  EXPECT_TRUE(f.messages.Shown().empty());
  // The box's own warning beep, then the error beep of a box not shown.
  const std::vector<int> pair = {static_cast<int>(zp::MB_ICONWARNING), static_cast<int>(zp::MB_ICONERROR)};
  const std::vector<int> beeps = f.beeps.Beeps();
  ASSERT_EQ(beeps.size(), 6u);
  // Three suppressed boxes with two beeps each make six. For i = 1 the slice holds entries 2 and
  // 3, and each slice must be the warning followed by the error.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::vector<int>(beeps.begin() + 2 * i, beeps.begin() + 2 * i + 2), pair);
  f.app->EnableMessageBoxes(true);
  // A single answer is queued, and the first box uses it. The second box has none and answers OK.
  f.messages.Script({zp::IDCANCEL});
  EXPECT_EQ(zf::MessageBoxText("framework", zp::MB_OKCANCEL, 0), zp::IDCANCEL);
  EXPECT_EQ(zp::MessageBoxText("shell", zp::MB_OK, 0), zp::IDOK);
  EXPECT_EQ(f.Texts(), (std::vector<std::string>{"framework", "shell"}));
}

TEST(Shutdown, SavesTheSettingsAndStopsTheEngine) {
  AppFixture f;
  f.Start();
  SetSettingInt(zylar::app::row::kInnerRadius, 14);
  EXPECT_TRUE(f.app->MainFrame()->close());
  const int code = f.app->ExitInstance();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(f.chooser->destroyed, 1);
  // The 14 set above is overwritten with 10 when the window closes, so a value set from outside
  // does not survive the exit.
  EXPECT_EQ(StoredSettingWord("ApplAppl_innr"), 10u);  // the frame stores its own radius at close
  EXPECT_EQ(StoredSettingWord("ApplAppl_widt") > 0, true);
  // Both global pointers must be cleared, since the frame they named is gone.
  EXPECT_EQ(zf::GetMainWindow(), nullptr);
  EXPECT_EQ(GetMainFrame(), nullptr);
}

TEST(Version, TheVersionLineComesFromTheBuild) {
  AppFixture f;
  // The application was not started here, so the text has to be available without InitInstance.
  EXPECT_EQ(GetProgramVersionText(), "Zylar QX Parvo Edition Version 2.00");
}

}  // namespace
