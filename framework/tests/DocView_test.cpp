/*
 * Drives the document template through the life of a document: creating, opening, updating views,
 * saving and closing. The template builds its documents, frames and views from factories given by
 * the fixture, so the tests can cast to their own recording types. Saving reaches the user through
 * a prompt callback with a scripted answer, and closing through message boxes answered by a
 * Recorder. The recent file list is stored in the profile, which the fixture sets before the
 * template exists and clears after it is gone.
 */
#include "framework/DocView.h"

#include <gtest/gtest.h>

#include <QMdiArea>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "TestSupport.h"
#include "framework/DlgUtilities.h"
#include "platform/Profile.h"
#include "platform/TestRegistry.h"

namespace {

using namespace zylar::fw;
using zylar::fw::test::Recorder;

// A document whose content is the first line of a file. It starts as "new", so a test can tell
// loaded content from the initial one.
struct TextDoc : CDocument {
  std::string content = "new";
  std::vector<std::string> saved;
  bool OnOpenDocument(const std::string& path) override {
    std::ifstream in(path);
    // A path that cannot be read returns false before the content is touched; the template then
    // hands out no document.
    if (!in) return false;
    std::getline(in, content);
    return true;
  }
  bool OnSaveDocument(const std::string& path) override {
    std::ofstream out(path);
    if (!out) return false;
    out << content;
    // Reached only once the output file could be opened, so a failed save records no path and
    // keeps the modified flag.
    saved.push_back(path);
    SetModifiedFlag(false);
    return true;
  }
};

// Records the hints it receives and counts initial updates, which lets a test tell the first
// update from later ones.
struct CountingView : CView {
  std::vector<long> hints;
  int initial = 0;
  void OnInitialUpdate() override { ++initial; }
  void OnUpdate(CView*, long hint, void*) override { hints.push_back(hint); }
};

// The application object comes first because QMdiArea is a widget, and Qt needs a QApplication
// before a widget is built. Members are built in this order and destroyed in reverse.
struct DocViewTest : ::testing::Test {
  QApplication& app = zylar::fw::test::App();
  zylar::platform::ScopedTestRegistry registry;
  zylar::platform::AppProfile profile{"Halvane", "Zylar QX Parvo 2"};
  std::filesystem::path dir;
  QMdiArea area;
  std::unique_ptr<CDocTemplate> tmpl;
  std::vector<std::string> prompts;
  std::optional<std::string> answer;

  DocViewTest() {
    SetAppProfile(&profile);
    dir = std::filesystem::path(ZYLAR_TEST_TMP) / ("docview-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    tmpl = std::make_unique<CDocTemplate>(
        "Zylar", [] { return std::make_unique<TextDoc>(); }, [] { return new CChildFrame; },
        [] { return new CountingView; });
    tmpl->SetMdiArea(&area);
    // The callback notes the proposed name and returns the scripted answer. An empty optional
    // stands for a cancelled prompt.
    tmpl->SetSavePrompt([this](CDocument&, const std::string& proposed) {
      prompts.push_back(proposed);
      return answer;
    });
  }
  ~DocViewTest() override {
    // The template goes first, while the MDI area and the profile still exist; the global pointer
    // is cleared before the profile itself is destroyed.
    tmpl.reset();
    SetAppProfile(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string File(const char* name, const char* text) {
    auto p = (dir / name).generic_string();
    std::ofstream(p) << text;
    return p;
  }
};

TEST_F(DocViewTest, DocumentsWithAndWithoutFramesAndTheirTitles) {
  CDocument* a = tmpl->OpenDocumentFile("");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetTitle(), "Zylar1");
  ASSERT_EQ(a->Views().size(), 1u);
  auto* view = static_cast<CountingView*>(a->Views()[0]);
  EXPECT_EQ(view->initial, 1);
  ASSERT_NE(view->GetParentFrame(), nullptr);
  EXPECT_EQ(view->GetParentFrame()->windowTitle(), "Zylar1");
  // With false the document gets no frame and so no view, yet it belongs to the template and still
  // takes an untitled number. The call below gives that number back, from 2 to 1.
  CDocument* b = tmpl->OpenDocumentFile("", false);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->Views().empty());
  tmpl->DecrementUntitledCount();
  EXPECT_EQ(tmpl->UntitledCount(), 1);
  ASSERT_NE(tmpl->CreateNewFrame(b), nullptr);
  EXPECT_EQ(b->Views().size(), 1u);
  EXPECT_EQ(tmpl->Documents().size(), 2u);
}

TEST_F(DocViewTest, UpdateAllViewsPassesTheHintToOthers) {
  CDocument* d = tmpl->OpenDocumentFile("");
  tmpl->CreateNewFrame(d);
  auto* first = static_cast<CountingView*>(d->Views()[0]);
  auto* second = static_cast<CountingView*>(d->Views()[1]);
  // The sending view is skipped, so only the second receives 4. A null sender reaches the first as
  // well.
  d->UpdateAllViews(first, 4);
  EXPECT_TRUE(first->hints.empty());
  EXPECT_EQ(second->hints, std::vector<long>{4});
  d->UpdateAllViews(nullptr, 9);
  EXPECT_EQ(first->hints, std::vector<long>{9});
}

TEST_F(DocViewTest, OpenFailsCleanlyAndReopenGivesTheOpenDocument) {
  // A failed open must leave no half-made document in the template's list.
  EXPECT_EQ(tmpl->OpenDocumentFile((dir / "missing.txt").generic_string()), nullptr);
  EXPECT_TRUE(tmpl->Documents().empty());
  const std::string p = File("m42.txt", "stars");
  CDocument* d = tmpl->OpenDocumentFile(p);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(static_cast<TextDoc*>(d)->content, "stars");
  EXPECT_EQ(d->GetTitle(), "m42.txt");
  EXPECT_EQ(tmpl->OpenDocumentFile(p), d);
  EXPECT_EQ(tmpl->RecentFiles()[0], p);
}

TEST_F(DocViewTest, AHiddenDocumentIsAlwaysNewAndStaysOffTheRecentFileList) {
  const std::string p = File("m42.txt", "stars");
  CDocument* shown = tmpl->OpenDocumentFile(p);
  ASSERT_NE(shown, nullptr);
  // The ordinary open has put the path on the list. Emptying it here makes the later count of 0
  // prove that the hidden open adds nothing.
  tmpl->RecentFiles().Remove(0);
  ASSERT_EQ(tmpl->RecentFiles().Count(), 0);

  CDocument* hidden = tmpl->OpenHiddenDocument(p);
  ASSERT_NE(hidden, nullptr);
  EXPECT_NE(hidden, shown);
  EXPECT_TRUE(hidden->Views().empty());
  EXPECT_EQ(static_cast<TextDoc*>(hidden)->content, "stars");
  EXPECT_EQ(hidden->GetPathName(), p);
  EXPECT_EQ(hidden->GetTitle(), "m42.txt");
  EXPECT_EQ(tmpl->RecentFiles().Count(), 0);
  EXPECT_EQ(tmpl->Documents().size(), 2u);
  // Closing it leaves the shown one; the shown one is still found by path.
  tmpl->CloseDocument(hidden);
  EXPECT_EQ(tmpl->Documents().size(), 1u);
  EXPECT_EQ(tmpl->OpenDocumentFile(p), shown);

  EXPECT_EQ(tmpl->OpenHiddenDocument(""), nullptr);
  EXPECT_EQ(tmpl->OpenHiddenDocument((dir / "missing.txt").generic_string()), nullptr);
  EXPECT_EQ(tmpl->Documents().size(), 1u);
  EXPECT_EQ(tmpl->RecentFiles().Count(), 0);
}

TEST_F(DocViewTest, RecentFileListKeepsEightInTheProfile) {
  RecentFileList& mru = tmpl->RecentFiles();
  // Ten entries leave f10 down to f3. Adding f5 again moves it up without pushing another out, so
  // the order is f5, f10, f9, f8, f7, f6, f4, f3.
  for (int i = 1; i <= 10; ++i) mru.Add("/img/f" + std::to_string(i) + ".fit");
  mru.Add("/img/f5.fit");  // an entry already listed moves to the top
  EXPECT_EQ(mru.Count(), 8);
  EXPECT_EQ(mru[0], "/img/f5.fit");
  EXPECT_EQ(mru[1], "/img/f10.fit");
  EXPECT_EQ(mru[7], "/img/f3.fit");
  EXPECT_EQ(mru[8], "");
  EXPECT_EQ(profile.GetProfileString("Recent File List", "File1", ""), "/img/f5.fit");
  // A fresh list reads the same entries back without an explicit save, so Add has already written
  // them.
  RecentFileList again;
  again.Load();
  EXPECT_EQ(again.Count(), 8);
  EXPECT_EQ(again[7], "/img/f3.fit");
  again.Remove(0);
  // Seven entries remain after the removal, and the eighth value must vanish from the profile or
  // it would come back on the next load.
  EXPECT_EQ(profile.GetProfileString("Recent File List", "File8", "gone"), "gone");
}

TEST_F(DocViewTest, SaveWithAnEmptyMissingOrReadOnlyPathBecomesSaveAs) {
  auto* d = static_cast<TextDoc*>(tmpl->OpenDocumentFile(""));
  answer = (dir / "chosen.txt").generic_string();
  EXPECT_TRUE(d->DoFileSave());  // empty path
  EXPECT_EQ(prompts.size(), 1u);
  EXPECT_EQ(d->GetPathName(), *answer);
  EXPECT_EQ(d->GetTitle(), "chosen.txt");
  EXPECT_TRUE(d->DoFileSave());  // an existing writable file: plain Save
  EXPECT_EQ(prompts.size(), 1u);
  // The document keeps its path while the file is gone from disk, which sends the next save to the
  // prompt.
  std::filesystem::remove(*answer);
  answer = (dir / "second.txt").generic_string();
  EXPECT_TRUE(d->DoFileSave());  // missing: Save As
  EXPECT_EQ(prompts.size(), 2u);
  // Root may write to a read-only file, so this part would not hold for it.
  if (::geteuid() != 0) {
    ::chmod(answer->c_str(), 0444);
    answer = (dir / "third.txt").generic_string();
    EXPECT_TRUE(d->DoFileSave());  // read-only: Save As
    EXPECT_EQ(prompts.size(), 3u);
    EXPECT_EQ(d->GetPathName(), *answer);
  }
  answer.reset();  // a cancelled prompt saves nothing
  // Without a path the save has to ask, and the cancelled prompt makes it report false.
  d->SetPathName("");
  EXPECT_FALSE(d->DoFileSave());
}

// Answering No lets SaveAllModified go on but does not mark the document as saved, so closing its
// frame asks again.
TEST_F(DocViewTest, ClosingAModifiedDocumentAsks) {
  Recorder rec;
  auto* d = static_cast<TextDoc*>(tmpl->OpenDocumentFile(""));
  d->SetModifiedFlag();
  rec.answers = {IDCANCEL};
  EXPECT_FALSE(tmpl->SaveAllModified());
  EXPECT_EQ(rec.boxes.at(0).text, "Save changes to Zylar1?");
  rec.answers = {IDNO};
  EXPECT_TRUE(tmpl->SaveAllModified());
  rec.answers = {IDCANCEL};
  d->Views()[0]->GetParentFrame()->close();  // Cancel keeps the document
  // Fatal on purpose, because the next close goes through d, which must still exist.
  ASSERT_EQ(tmpl->Documents().size(), 1u);
  rec.answers = {IDNO};
  d->Views()[0]->GetParentFrame()->close();
  EXPECT_TRUE(tmpl->Documents().empty());
}

}  // namespace
