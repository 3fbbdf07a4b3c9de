// The ways the program makes image documents, and its queries and pick lists
// over the open ones.

#include <QComboBox>
#include <QMdiSubWindow>

#include "DocTestSupport.h"
#include "app/AppIds.h"
#include "docview/DocViewIds.h"
#include "framework/Dialog.h"
#include "framework/DialogItems.h"

using namespace doctest;
namespace ids = zylar::docview;

namespace {

// The value depends on plane, column and row, so a swapped axis or plane shows up: plane 1 at (3,
// 2) gives 10 + 3 + 4 = 17, while (2, 3) gives 18.
float Ramp(int p, int x, int y) { return static_cast<float>(10 * p + x + 2 * y); }

// Keeps the order of the list and its repeated entries, because the tests below compare positions
// as well as texts.
std::vector<std::string> Names(const std::vector<ImagePick>& picks) {
  std::vector<std::string> out;
  for (const ImagePick& p : picks) out.push_back(p.name);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

TEST(DocumentEntryPoints, EachModeMakesItsImage) {
  DocFixture f;
  CMainFrame& frame = f.Start();
  frame.cameraFrameWidth = 320;
  frame.cameraFrameHeight = 200;
  CZylarDoc* source = f.DocOf(40, 30, true, Ramp, "M42.fit");
  struct Case {
    int mode;
    int width, height, slotColour;
  };
  // Mode 1 has a size of its own, modes 5 and 6 take the camera frame set above, mode 3 takes the
  // size of the source document and mode 4 that of the adopted handle. The four sizes differ, so a
  // mode that took its size from the wrong place would fail on the width.
  const Case cases[] = {{1, 256, 256, 0}, {5, 320, 200, 0}, {6, 320, 200, 3}, {3, 40, 30, 1}, {4, 16, 8, 0}};
  for (const Case& c : cases) {
    ImageHandle adopted = c.mode == 4 ? MakeImage(16, 8, false, Ramp) : nullptr;
    // CreateDocument takes no mode argument, so the mode has to be set before it is called. Only
    // mode 3 gets a source document and only mode 4 gets a handle with its size; the others pass
    // null and INT_MAX.
    SetNewDocumentMode(c.mode, c.mode == 3 ? source : nullptr, nullptr, adopted, c.mode == 4 ? 16 : INT_MAX,
                       c.mode == 4 ? 8 : INT_MAX, 0);
    CZylarDoc* doc = CreateDocument(std::string(), false);
    // The mode is put back before the first ASSERT, since a failing ASSERT leaves the test at once
    // and would leave the mode set for whatever runs next.
    ResetNewDocumentMode();
    ASSERT_NE(doc, nullptr) << c.mode;
    const ImageSlot* slot = IPR_FindImageSlot(doc->image);
    ASSERT_NE(slot, nullptr) << c.mode;
    EXPECT_EQ(slot->width, c.width) << c.mode;
    EXPECT_EQ(slot->height, c.height) << c.mode;
    EXPECT_EQ(slot->colour, c.slotColour) << c.mode;
    EXPECT_EQ(doc->width, c.width) << c.mode;
    // The slot holds 0, 1 or 3 here, but the document reduces that to a flag: 1 and 3 both become
    // 1.
    EXPECT_EQ(doc->colour, c.slotColour != 0 ? 1 : 0) << c.mode;
    EXPECT_TRUE(doc->Views().empty());
    if (c.mode == 4) {
      // Adopting means that the document holds the very handle it was given, not a copy of its
      // pixels.
      EXPECT_EQ(doc->image, adopted);
    }
  }
  EXPECT_EQ(f.messages.Count(), 0u);
}

TEST(DocumentEntryPoints, AFileReadWithoutAFrameIsANewDocumentOffTheRecentFileList) {
  DocFixture f;
  f.Start();
  const std::string path = WriteImageFile(f.Path("m42.fit"), 40, 30, Ramp, kImageFormatFits, 3);
  CZylarDoc* shown = f.Open(path);
  ASSERT_NE(shown, nullptr);
  // Emptied after the visible open, so that a count of 0 further down can only mean that the
  // hidden open entered nothing.
  zf::RecentFileList& recent = f.Template().RecentFiles();
  while (recent.Count() > 0) recent.Remove(0);
  // Read before the hidden document exists and compared again after it is closed, which shows that
  // the shown pixels outlive the hidden document.
  const float corner = IPR_FindImageSlot(shown->image)->monoPlane[0];

  // The window's own document is never handed out, so releasing the hidden
  // one leaves the window and its image alone.
  CZylarDoc* hidden = CreateDocument(path, true);
  ASSERT_NE(hidden, nullptr);
  EXPECT_NE(hidden, shown);
  // Two documents on one file must hold two images; with a shared handle, closing one would take
  // the image from the other.
  EXPECT_NE(hidden->image, shown->image);
  EXPECT_TRUE(hidden->Views().empty());
  EXPECT_EQ(hidden->GetImageName(), "m42.fit");
  EXPECT_EQ(IPR_FindImageSlot(hidden->image)->monoPlane[0], corner);
  EXPECT_EQ(recent.Count(), 0);
  f.Template().CloseDocument(hidden);
  EXPECT_TRUE(IsDocumentOpen(shown));
  ASSERT_NE(IPR_FindImageSlot(shown->image), nullptr);
  EXPECT_EQ(IPR_FindImageSlot(shown->image)->monoPlane[0], corner);

  // A file that cannot be read, silenced: no document, no report, no entry.
  EXPECT_EQ(CreateDocument(f.Path("missing.fit"), true), nullptr);
  EXPECT_EQ(recent.Count(), 0);
  EXPECT_EQ(f.messages.Count(), 0u);
  // Only the shown document is left: the hidden one was closed and the failed read added none.
  EXPECT_EQ(OpenImageDocuments().size(), 1u);
}

TEST(DocumentEntryPoints, ACameraDocumentUnderAutomationLeavesAutomationInControl) {
  // Both starting values are tried, because a call that forced user control either on or off would
  // pass with one of them.
  for (const bool user : {false, true}) {
    DocFixture f;
    CMainFrame& frame = f.Start();
    frame.cameraFrameWidth = 64;
    frame.cameraFrameHeight = 48;
    f.app->SetUserControl(user);
    CZylarDoc* doc = NewCameraDocument(true);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(f.app->UserControl(), user);
    EXPECT_EQ(doc->width, 64);
    EXPECT_EQ(doc->colour, 1);
    EXPECT_EQ(IPR_FindImageSlot(doc->image)->colour, 3);
    EXPECT_EQ(doc->Views().size(), 1u);
    EXPECT_EQ(doc->fileFormat.format, kImageFormatFits);
    EXPECT_EQ(doc->fileFormat.sampleType, 1);
    EXPECT_EQ(doc->fileFormat.formatKnown, 1);
    EXPECT_EQ(doc->fileFormat.optionKnown, 1);
    // A mode left over from the camera document would decide what the next new document is made
    // of.
    EXPECT_EQ(GetNewDocumentMode(), kNewDocumentRest);
  }
}

TEST(DocumentEntryPoints, ACameraFrameTooLargeForMemoryMakesNoDocument) {
  DocFixture f;
  CMainFrame& frame = f.Start();
  // Each side fits an int, but the product is 2^59 pixels, which overflows 32 bits and exceeds
  // real memory. The failure must come back as an error code and not as a small image from a
  // wrapped size.
  frame.cameraFrameWidth = 1 << 30;
  frame.cameraFrameHeight = 1 << 29;
  EXPECT_EQ(NewCameraDocument(false), nullptr);
  EXPECT_EQ(AppErrorReporter().LastCode(), IPR_E_MEMORY);
  // The location tells this failure apart from other places that report the same memory code.
  EXPECT_EQ(AppErrorReporter().LastLocation(), ids::location::kNewImage);
  // A document whose image could not be made must not stay in the template's list.
  EXPECT_TRUE(f.Template().Documents().empty());
}

TEST(DocumentEntryPoints, ATitledImageGetsItsOwnFrameWithThatTitle) {
  DocFixture f;
  f.Start();
  ImageHandle h = MakeImage(30, 20, false, Ramp);
  CZylarDoc* doc = NewDocumentFromImage(h, 30, 20, 0, "frames_00017", true);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->image, h);
  EXPECT_EQ(doc->GetTitle(), "frames_00017");
  // The title is only a label: the document has no file behind it, so its path stays empty.
  EXPECT_TRUE(doc->GetPathName().empty());
  ASSERT_EQ(doc->Views().size(), 1u);
  QMdiSubWindow* window = doc->Views()[0]->GetParentFrame();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle().toStdString(), "frames_00017");
  EXPECT_EQ(f.app->MainFrame()->MdiArea()->subWindowList().size(), 1);
  // Without a title the template names it.
  CZylarDoc* plain = NewDocumentFromImage(MakeImage(8, 8, false, Ramp), 8, 8, 0, nullptr, true);
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(plain->GetTitle(), "frames_00017");
  EXPECT_FALSE(plain->GetTitle().empty());
}

TEST(DocumentEntryPoints, AnAdoptedNullImageMakesADocumentWithoutAnImage) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = CreateEmptyDocument();
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->image, nullptr);
  EXPECT_EQ(doc->width, 0);
  EXPECT_EQ(doc->height, 0);
  EXPECT_TRUE(doc->Views().empty());
  // The document is open, yet it has no image, so neither the count nor the pick list includes it.
  EXPECT_EQ(CountDocuments(), 0);
  EXPECT_TRUE(BuildImagePickList(nullptr).empty());
  // The flag alone gives the document its fixed image name; no title or path was set here.
  doc->isPreviewScratch = 1;
  EXPECT_EQ(doc->GetImageName(), "Thumbnail_Image");
  // Marked modified on purpose: SaveModified must still agree to the close without asking, which
  // the message count at the end confirms.
  doc->SetModifiedFlag(true);
  EXPECT_TRUE(doc->SaveModified());
  f.Template().CloseDocument(doc);
  EXPECT_EQ(f.messages.Count(), 0u);
}

TEST(DocumentEntryPoints, DocumentsMadeForTheUserTakeUserControlAndGiveUpTheirLock) {
  DocFixture f;
  f.Start();
  // The tests compare against this starting count and not against zero, so locks already held do
  // not matter.
  const int locks = AutomationLockCount();
  {
    // Constructing a document takes one automation lock. It lives in its own block so that its
    // destructor runs before the count is checked again.
    CZylarDoc held;
    EXPECT_EQ(AutomationLockCount(), locks + 1);
    EXPECT_EQ(held.automationReleased, 0);
    // The last automation reference while no user holds the program: the
    // document gives its lock up and stays.
    f.app->SetUserControl(false);
    held.OnFinalRelease();
    EXPECT_EQ(AutomationLockCount(), locks);
    EXPECT_EQ(held.automationReleased, 1);
  }
  // The destructor must not release a second time: the lock went in OnFinalRelease, and another
  // release would leave the count one below the start.
  EXPECT_EQ(AutomationLockCount(), locks);
  // Cleared again so that the true found below must come from making the new document.
  f.app->SetUserControl(false);
  CZylarDoc* doc = f.NewDoc();
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(f.app->UserControl());
  EXPECT_EQ(doc->automationReleased, 1);
  EXPECT_EQ(AutomationLockCount(), locks);
}

TEST(DocumentEntryPoints, TheProgramsCommandLineShowsOneDocumentTitledByTheFile) {
  DocFixture f(false);
  const std::string path = WriteImageFile(f.Path("m42.fit"), 32, 24, Ramp, kImageFormatFits);
  // The file has to exist before Start, which receives the path as the command line and opens it.
  f.Start({path});
  const auto windows = f.app->MainFrame()->MdiArea()->subWindowList();
  ASSERT_EQ(windows.size(), 1);
  EXPECT_EQ(windows[0]->windowTitle().toStdString(), "m42.fit");
  ASSERT_EQ(f.Template().Documents().size(), 1u);
  auto* doc = dynamic_cast<CZylarDoc*>(f.Template().Documents()[0]);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->GetTitle(), "m42.fit");
  EXPECT_EQ(doc->width, 32);
  EXPECT_EQ(doc->fromFile, 1);
  // Display data exists already, so the image has been prepared for showing and not merely read.
  EXPECT_NE(doc->displayBits, nullptr);
  EXPECT_TRUE(f.app->UserControl());
  EXPECT_EQ(f.messages.Count(), 0u);
  // The shell's image errors name the document.
  EXPECT_EQ(GetImageNameOfHandle(doc->image), "m42.fit");
  ReportImageError(IPR_E_READ, 99, doc->image);
  ASSERT_EQ(f.messages.Count(), 1u);
  EXPECT_NE(f.messages.Last().text.find("m42.fit"), std::string::npos) << f.messages.Last().text;
  EXPECT_EQ(FindDocumentByImage(doc->image), doc);
  // A null handle has no document to take a name from, so a fixed text stands in for it.
  EXPECT_EQ(GetImageNameOfHandle(nullptr), "Unknown_Image");
}

// ---------------------------------------------------------------------------
// Enumeration and pick lists

TEST(DocumentPickList, NoMatchingImageGivesAnEmptyList) {
  DocFixture f;
  f.Start();
  f.DocOf(100, 100, false, Ramp, "M42");
  f.DocOf(100, 100, true, Ramp, "M31");
  EXPECT_EQ(CountDocuments(), 2);
  // The arguments are width, height and colour. INT_MAX leaves a dimension open, and for colour 0
  // picks mono, 1 picks colour and -1 accepts both.
  EXPECT_EQ(CountDocuments(100, 100, 1), 1);
  EXPECT_EQ(CountDocuments(50, INT_MAX, -1), 0);
  EXPECT_TRUE(BuildImagePickList(nullptr, 50, 50, -1).empty());
  EXPECT_EQ(Names(BuildImagePickList(nullptr, INT_MAX, 100, 0)), (std::vector<std::string>{"M42"}));
}

TEST(DocumentPickList, NamesAreSortedNumberedAndCopiesIndented) {
  struct Case {
    std::vector<std::string> titles;
    std::vector<std::string> expected;
  };
  // Titles are given in opening order. Equal names, compared without case, keep that order and are
  // numbered from the second on. Copies follow their original, and the unnumbered copy comes
  // before copy 2, although plain sorting would put "Copy 2 of" first.
  const Case cases[] = {
      {{"M42", "M42", "M42"}, {"M42", "M42/2", "M42/3"}},
      {{"m42.fit", "M42.FIT"}, {"m42.fit", "M42.FIT/2"}},
      {{"Copy 2 of M42", "M31", "M42", "Copy of M42"}, {"M31", "M42", "  Copy of M42", "  Copy 2 of M42"}},
      // A copy of another image stays where it sorts, unindented.
      {{"Copy of M31", "M42"}, {"Copy of M31", "M42"}},
      {{"NGC 7000", "M42", "IC 434"}, {"IC 434", "M42", "NGC 7000"}},
  };
  for (const Case& c : cases) {
    // Each case starts a program of its own, so documents from the case before cannot enter its
    // list.
    DocFixture f;
    f.Start();
    for (const std::string& t : c.titles) f.DocOf(20, 10, false, Ramp, t.c_str());
    EXPECT_EQ(Names(BuildImagePickList(nullptr)), c.expected) << c.titles.front();
  }
}

TEST(DocumentPickList, TheExcludedImageIsLeftOutAndMinusOneListsDocuments) {
  DocFixture f;
  f.Start();
  CZylarDoc* a = f.DocOf(20, 10, false, Ramp, "M42");
  CZylarDoc* b = f.DocOf(20, 10, false, Ramp, "M31");
  std::vector<ImagePick> picks = BuildImagePickList(a->image);
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].document, b);
  EXPECT_EQ(picks[0].image, b->image);
  picks = BuildImagePickList(kPickDocuments);
  ASSERT_EQ(picks.size(), 2u);
  // The list is sorted by name, so M31 comes first although it was opened second.
  EXPECT_EQ(picks[0].document, b);
  EXPECT_EQ(picks[1].document, a);
  // Into a dialog's list, the preferred document selected.
  zf::CDialog dialog(1);
  dialog.AddComboBox(30);
  // Starts at -1, so the 1 checked below must have been written by the call.
  int index = -1;
  EXPECT_EQ(FillImagePickCombo(&dialog, 30, picks, a, nullptr, &index), a);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(dialog.Item<QComboBox>(30)->itemText(0).toStdString(), "M31");
}

TEST(DocumentPickList, FindDocumentByNameIgnoresCase) {
  DocFixture f;
  f.Start();
  CZylarDoc* m42 = f.DocOf(20, 10, false, Ramp, "M42");
  f.DocOf(20, 10, false, Ramp, "M31");
  EXPECT_EQ(FindDocumentByName("m42"), m42);
  EXPECT_EQ(FindDocumentByName("M42"), m42);
  // Only a whole name matches; the beginning of one is not enough.
  EXPECT_EQ(FindDocumentByName("m4"), nullptr);
  EXPECT_TRUE(IsDocumentOpen(m42));
  f.Template().CloseDocument(m42);
  // After the close the pointer serves only as a value to look up and must not be dereferenced.
  EXPECT_FALSE(IsDocumentOpen(m42));
  EXPECT_EQ(FindDocumentByName("m42"), nullptr);
}

TEST(DocumentPickList, LongNamesAreKeptWhole) {
  DocFixture f;
  f.Start();
  // 404 characters, more than a fixed buffer of 256 would hold.
  const std::string name = std::string(400, 'x') + ".fit";
  f.DocOf(20, 10, false, Ramp, name.c_str());
  f.DocOf(20, 10, false, Ramp, name.c_str());
  const std::vector<ImagePick> picks = BuildImagePickList(nullptr);
  ASSERT_EQ(picks.size(), 2u);
  EXPECT_EQ(picks[0].name, name);
  EXPECT_EQ(picks[1].name, name + "/2");
  // The "/2" belongs to the pick list alone. Both documents carry the same name, and the search
  // returns the one that the list leaves unnumbered.
  EXPECT_EQ(FindDocumentByName(name), picks[0].document);
}
