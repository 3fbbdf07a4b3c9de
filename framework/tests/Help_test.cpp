/*
 * Checks how HelpMap turns numeric contexts into page URLs and when it declines to. HelpFolder
 * puts real files on disk and RecordingOpener replaces the URL opener, so a test sees what would
 * have been opened without anything being launched. Both helpers undo their work in their
 * destructors, which also run when an ASSERT leaves a test early.
 */
#include "framework/Help.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace zylar::fw;
namespace fs = std::filesystem;

// The process id keeps parallel runs apart. The space and the non-ASCII letter put characters into
// every page path that a URL cannot carry as they are.
struct HelpFolder {
  fs::path root;
  HelpFolder() {
    root = fs::temp_directory_path() / ("zylar-help-" + std::to_string(::getpid()) + " ä.d");
    fs::create_directories(root / "pages");
  }
  ~HelpFolder() { fs::remove_all(root); }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(root / name) << text; }
};

// The installed function captures this, so the object has to stay where it is until its destructor
// installs an empty function.
struct RecordingOpener {
  std::vector<std::string> urls;
  RecordingOpener() {
    SetUrlOpener([this](const std::string& url) {
      urls.push_back(url);
      return true;
    });
  }
  ~RecordingOpener() { SetUrlOpener({}); }
};

TEST(HelpMap, MapsContextsToPagesThatExist) {
  test::App();
  HelpFolder folder;
  folder.Write("index.html", "<html></html>");
  folder.Write("pages/stretch.html", "<html></html>");
  // Three lines count: 151, 164 and 999. The comment, the line without a number and the number
  // without a page are dropped, while the CR, the tab and the outer blanks do no harm.
  folder.Write("context.map",
               "# context pages\r\n"
               "151 pages/stretch.html\r\n"
               "  164\tpages/missing.html  \n"
               "not-a-number pages/stretch.html\n"
               "777\n"
               "999 ../outside.html\n");
  folder.Write("../outside.html", "<html></html>");
  HelpMap help;
  ASSERT_TRUE(help.SetFolder(folder.root.string()));
  EXPECT_EQ(help.Count(), 3);
  RecordingOpener opener;
  EXPECT_TRUE(help.ShowContext(151));
  EXPECT_FALSE(help.ShowContext(164));  // mapped, but the page is absent
  EXPECT_FALSE(help.ShowContext(42));   // not mapped
  EXPECT_FALSE(help.ShowContext(999));  // outside the help folder
  EXPECT_TRUE(help.ShowContents());
  // Only the successful calls, 151 and the contents page, reached the opener. The ASSERT guards
  // the indexing below.
  ASSERT_EQ(opener.urls.size(), 2u);
  EXPECT_EQ(opener.urls[0].rfind("file:///", 0), 0u);
  EXPECT_NE(opener.urls[0].find("pages/stretch.html"), std::string::npos);
  EXPECT_NE(opener.urls[1].find("index.html"), std::string::npos);
  fs::remove(folder.root.parent_path() / "outside.html");
}

TEST(HelpMap, AMissingFolderDoesNothing) {
  test::App();
  RecordingOpener opener;
  HelpMap help;
  EXPECT_FALSE(help.SetFolder("/nonexistent/zylar-help"));
  // A mapping alone is not enough to show a page: without a folder the call fails and the opener
  // is not reached.
  help.AddContext(5, "page.html");
  EXPECT_FALSE(help.ShowContents());
  EXPECT_FALSE(help.ShowContext(5));
  EXPECT_TRUE(opener.urls.empty());
  HelpMap unset;
  EXPECT_TRUE(unset.PageOf(5).empty());
  EXPECT_FALSE(unset.ShowContents());
}

}  // namespace
