// The image document's creation, opening, saving, closing and colour
// conversions, through the program's template and commands.

#include <sys/resource.h>

#include <fstream>
#include <iterator>

#include "DocTestSupport.h"
#include "app/AppIds.h"
#include "engine/CameraTransfer.h"
#include "docview/DocViewIds.h"
#include "engine/FitsFile.h"
#include "shell/Settings.h"

using namespace doctest;
namespace cmd = zylar::app::cmd;
namespace ids = zylar::docview;

namespace {

// The file is read in binary so that two calls can be compared byte for byte. A file that cannot
// be opened gives an empty string, so callers check that the file exists by other means.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An entry of the image table counts as used while its key is non-zero. The tests take this count
// before and after an operation, or expect 0 at the end, to show that a failed or cancelled
// operation leaves no slot behind.
int UsedSlots() {
  int used = 0;
  for (const ImageSlot& s : ImageTable)
    if (s.key) ++used;
  return used;
}

// Each pixel's value follows from its plane and position, so a shifted, flipped or transposed
// image shows up as a wrong number. Ramp(0, 10, 5) is 30 + 35 = 65, and plane 1 has 165 at the
// same place.
float Ramp(int p, int x, int y) { return static_cast<float>(100 * p + 3 * x + 7 * y); }

}  // namespace

// ---------------------------------------------------------------------------
// Creation

TEST(DocumentCreation, NoPendingRequestGivesA256x256MonoImage) {
  DocFixture f;
  f.Start();
  // With no request pending the document falls back to 256 x 256 mono. The size is checked twice,
  // in the image slot and in the document's own copy of it, because the two have to agree.
  CZylarDoc* doc = f.NewDoc();
  ASSERT_NE(doc, nullptr);
  const ImageSlot* slot = IPR_FindImageSlot(doc->image);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->width, 256);
  EXPECT_EQ(slot->height, 256);
  EXPECT_EQ(slot->colour, 0);
  EXPECT_EQ(doc->width, 256);
  EXPECT_EQ(doc->height, 256);
  EXPECT_EQ(doc->colour, 0);
  EXPECT_EQ(doc->currentPoint.x, 128);
  EXPECT_EQ(doc->currentPoint.y, 128);
  EXPECT_EQ(doc->fromFile, 0);
  EXPECT_NE(doc->displayBits, nullptr);
  EXPECT_EQ(f.messages.Count(), 0u);
}

// A cancelled prompt is not an error: the command still counts as handled and no message appears.
// The checks cover what a half-finished creation could leave behind, namely a document, an image
// slot, or a creation mode that is not back at rest.
TEST(DocumentCreation, NewImageCancelledMakesNoDocumentAndResultZero) {
  DocFixture f;
  f.Start();
  f.prompts.newImage.push_back({zp::IDCANCEL, 0, 0, 0});
  // The result is set to a non-zero value first, so that the 0 read after the command can only
  // come from the cancelled New Image.
  SetLastProcessingResult(7);
  EXPECT_TRUE(f.Run(cmd::kNew));
  EXPECT_EQ(GetLastProcessingResult(), 0);
  EXPECT_TRUE(f.Template().Documents().empty());
  EXPECT_EQ(UsedSlots(), 0);
  ASSERT_EQ(f.prompts.newImageShown.size(), 1u);
  EXPECT_EQ(f.prompts.newImageShown[0], (std::vector<int>{256, 256, 0}));
  EXPECT_EQ(f.messages.Count(), 0u);
  EXPECT_EQ(GetNewDocumentMode(), kNewDocumentRest);
}

TEST(DocumentCreation, NewImageOkMakesTheChosenImageAndRemembersIt) {
  DocFixture f;
  f.Start();
  f.prompts.newImage.push_back({zp::IDOK, 640, 48, 1});
  f.Run(cmd::kNew);
  ASSERT_EQ(f.Template().Documents().size(), 1u);
  auto* doc = dynamic_cast<CZylarDoc*>(f.Template().Documents()[0]);
  EXPECT_EQ(doc->width, 640);
  EXPECT_EQ(doc->height, 48);
  EXPECT_EQ(doc->colour, 1);
  EXPECT_NE(IPR_FindImageSlot(doc->image)->redPlane, nullptr);
  // The chosen values go to the settings, not just to the new document. That is where the second
  // prompt takes its 640, 48, 1 from, in place of the 256, 256, 0 shown when nothing has been
  // chosen yet.
  EXPECT_EQ(GetSettingInt(ids::row::kNewWidth), 640);
  EXPECT_EQ(GetSettingInt(ids::row::kNewHeight), 48);
  EXPECT_EQ(GetSettingInt(ids::row::kNewColour), 1);
  // The next New Image shows what was chosen last.
  f.prompts.newImage.push_back({zp::IDCANCEL, 0, 0, 0});
  f.Run(cmd::kNew);
  EXPECT_EQ(f.prompts.newImageShown.back(), (std::vector<int>{640, 48, 1}));
}

TEST(DocumentCreation, NoFreeSlotReportsAtLocation10AndMakesNoDocument) {
  DocFixture f;
  f.Start();
  {
    // The slots are held for this block alone. They are free again before the checks and before
    // the fixture is torn down.
    SlotsTaken full;
    EXPECT_EQ(f.NewDoc(), nullptr);
  }
  // A new image without a free slot is reported with the memory code, whereas opening a file in
  // the same state is reported with the slots code. The two roads must not be merged without
  // keeping that difference.
  EXPECT_EQ(AppErrorReporter().LastCode(), IPR_E_MEMORY);
  EXPECT_EQ(AppErrorReporter().LastLocation(), ids::location::kNewImage);
  EXPECT_TRUE(f.Template().Documents().empty());
}

TEST(DocumentCreation, CopiesAreTitledAfterTheHighestCopyOfTheirImage) {
  struct Case {
    std::vector<std::string> open;  // titles of the open documents
    int source;                     // index of the one copied
    std::string expected;
  };
  // The number is one above the highest copy among the open titles of the same image, where a
  // plain "Copy of" counts as 1 and the source itself takes part. With "Copy 7 of M42.fit" open
  // the next is 8, so gaps are not filled. Copying a copy does not nest the prefix: "Copy of
  // M42.fit" gives "Copy 2 of M42.fit".
  const Case cases[] = {
      {{"M42.fit"}, 0, "Copy of M42.fit"},
      {{"M42.fit", "Copy of M42.fit"}, 0, "Copy 2 of M42.fit"},
      {{"M42.fit", "Copy of M42.fit"}, 1, "Copy 2 of M42.fit"},
      {{"M42.fit", "Copy of M42.fit", "Copy 2 of M42.fit"}, 1, "Copy 3 of M42.fit"},
      {{"M42.fit", "Copy 7 of M42.fit"}, 0, "Copy 8 of M42.fit"},
      // The name after the prefix must match exactly, case included.
      {{"m42.fit", "Copy 5 of M42.fit"}, 0, "Copy of m42.fit"},
      {{"Copy 3 of M42.fit"}, 0, "Copy 4 of M42.fit"},
  };
  for (const Case& c : cases) {
    // The fixture is made anew for each case, because a document left open from the case before
    // would take part in the numbering.
    DocFixture f;
    f.Start();
    std::vector<CZylarDoc*> docs;
    for (const std::string& t : c.open) docs.push_back(f.DocOf(40, 30, false, Ramp, t.c_str()));
    CZylarDoc* copy = docs[static_cast<std::size_t>(c.source)]->NewDocumentFromRegion(nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetTitle(), c.expected) << c.open.back();
  }
}

TEST(DocumentCreation, RegionCopyTakesThePixelsAndAttributesOfTheRegion) {
  DocFixture f;
  f.Start();
  CZylarDoc* source = f.DocOf(40, 30, false, Ramp, "M42.fit");
  // Zoom and calibration get values that differ from a fresh document's, so that finding them in
  // the copy proves they were carried over.
  source->zoom = 50.0f;
  source->calibrated = 1;
  // Right and bottom are exclusive: 10..30 by 5..25 gives 20 x 20 pixels. The first is source
  // pixel (10, 5) with value 65 and the last, index 399, is (29, 24) with value 87 + 168 = 255.
  // The copy's current point is the middle of its own size, 20 / 2 = 10.
  const ImageRect region{10, 5, 30, 25};
  CZylarDoc* copy = source->NewDocumentFromRegion(&region);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->Views().empty());
  EXPECT_EQ(copy->width, 20);
  EXPECT_EQ(copy->height, 20);
  EXPECT_EQ(copy->currentPoint.x, 10);
  EXPECT_EQ(copy->zoom, 50.0f);
  EXPECT_EQ(copy->calibrated, 1);
  const std::vector<float> px = Pixels(copy->image);
  ASSERT_EQ(px.size(), 400u);
  EXPECT_EQ(px[0], Ramp(0, 10, 5));
  EXPECT_EQ(px[399], Ramp(0, 29, 24));
  // The copy is made through the pending new-document request. It has to be empty afterwards, or
  // the next plain New would copy this region again.
  EXPECT_EQ(PendingNewDocument().source, nullptr);
  EXPECT_FALSE(PendingNewDocument().region.has_value());
}

TEST(DocumentCreation, RegionCopyOutsideTheImageReportsTheSourceAtLocation12) {
  DocFixture f;
  f.Start();
  CZylarDoc* source = f.DocOf(40, 30, false, Ramp, "M42.fit");
  const int before = UsedSlots();
  // The rectangle overlaps the 40 x 30 image from (30, 20) but runs on to (60, 40). It is refused
  // with an argument error instead of being cut to the part that exists, and neither a slot nor a
  // document is left over.
  const ImageRect outside{30, 20, 60, 40};
  EXPECT_EQ(source->NewDocumentFromRegion(&outside), nullptr);
  EXPECT_EQ(AppErrorReporter().LastCode(), IPR_E_ARGUMENT);
  EXPECT_EQ(AppErrorReporter().LastLocation(), ids::location::kRegionCopy);
  EXPECT_EQ(UsedSlots(), before);
  EXPECT_EQ(f.Template().Documents().size(), 1u);
}

// ---------------------------------------------------------------------------
// Open

TEST(DocumentOpen, AFitFileNamedWithoutTheDialogIsReadAsFits) {
  DocFixture f;
  f.Start();
  const std::string path = WriteImageFile(f.Path("m42.fit"), 24, 16, Ramp, kImageFormatFits);
  CZylarDoc* doc = f.Open(path);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->GetTitle(), "m42.fit");
  EXPECT_EQ(doc->GetImageName(), "m42.fit");
  EXPECT_EQ(doc->GetFileBaseName(), "m42");
  EXPECT_EQ(doc->GetFileExtension(), ".fit");
  EXPECT_EQ(doc->fileFormat.formatKnown, 1);
  EXPECT_EQ(doc->fileFormat.format, kImageFormatFits);
  EXPECT_EQ(doc->fromFile, 1);
  EXPECT_EQ(doc->width, 24);
  EXPECT_EQ(doc->height, 16);
  // Index 17 lies in the first row of the 24 pixel wide image, so the expected value is Ramp(0,
  // 17, 0) = 51.
  EXPECT_EQ(Pixels(doc->image)[17], Ramp(0, 17, 0));
  EXPECT_FALSE(doc->IsModified());
  // The open road goes back to "the extension decides" and forgets the name.
  EXPECT_EQ(TheFileOptions().open.format, kImageFormatNone);
  EXPECT_TRUE(TheFileOptions().open.name.empty());
  ASSERT_EQ(f.chooser->requests.size(), 0u);
}

// The content is TIFF while the name ends in .fit. The format picked in the dialog must win over
// the extension, and without a picked format the extension must win over the content.
TEST(DocumentOpen, TiffChosenInTheDialogIsReadAsTiffWhateverTheExtension) {
  DocFixture f;
  f.Start();
  const std::string written = WriteImageFile(f.Path("frame.fit"), 24, 16, Ramp, kImageFormatTiff);
  f.chooser->answers.push_back({written});
  // The callback runs while the chooser is being asked and plays the user who picks a file type
  // there. The format reaches the open code through the shared file options and not through the
  // chooser's answer, which is just the path.
  f.chooser->onPrompt = [] { TheFileOptions().open.format = kImageFormatTiff; };
  CZylarDoc* doc = f.Open(std::string());
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->fileFormat.format, kImageFormatTiff);
  // Index 30 is 1 * 24 + 6, which is column 6 of the second row: 18 + 7 = 25.
  EXPECT_EQ(Pixels(doc->image)[30], Ramp(0, 6, 1));
  // Named without the dialog the same file is taken for FITS, which it is not.
  f.Template().CloseDocument(doc);
  // The options are shared by the whole program, so the format is put back to "none" before the
  // second try. Otherwise a leftover TIFF choice could make the file readable.
  TheFileOptions().open.format = kImageFormatNone;
  EXPECT_EQ(CreateDocument(written, false), nullptr);
  EXPECT_EQ(AppErrorReporter().LastLocation(), ids::location::kOpen);
}

// Each case writes its own file, or none at all, and then opens it by path. Whatever the cause,
// the outcome must be the same: no document, the open location, a message with the full path in
// it, and as many used slots as before.
TEST(DocumentOpen, BadFilesFailAtLocation6NamingThePath) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
    ImageStatus code;
  };
  const Case cases[] = {
      // An extension that names no format.
      {"stack.xyz", [](const std::string& p) { std::ofstream(p) << "SIMPLE"; }, IPR_E_OPEN},
      // The primary array is empty and the image lies in an extension: the
      // reader takes the primary array only, and its header read refuses a
      // file without one.
      {"in extension.fit",
       [](const std::string& p) {
         // The file consists of a primary header with NAXIS 0 and an IMAGE extension holding 4 x 4
         // pixels of value 7. It is a well-formed file, so the refusal comes from the missing
         // primary array and not from broken cards.
         std::ofstream out(p, std::ios::binary);
         WriteFitsCards(out, {Card("SIMPLE", "T"), Card("BITPIX", "16"), Card("NAXIS", "0"), Card("EXTEND", "T")});
         WriteFitsCards(out, {Card("XTENSION", "'IMAGE   '"), Card("BITPIX", "16"), Card("NAXIS", "2"),
                              Card("NAXIS1", "4"), Card("NAXIS2", "4"), Card("PCOUNT", "0"), Card("GCOUNT", "1")});
         WriteFitsData16(out, std::vector<std::int16_t>(16, 7));
       },
       IPR_E_OPEN},
      {"missing.fit", [](const std::string&) {}, IPR_E_OPEN},
  };
  for (const Case& c : cases) {
    DocFixture f;
    f.Start();
    const std::string path = f.Path(c.name);
    c.write(path);
    const int before = UsedSlots();
    EXPECT_EQ(CreateDocument(path, false), nullptr) << c.name;
    EXPECT_EQ(AppErrorReporter().LastCode(), c.code) << c.name;
    EXPECT_EQ(AppErrorReporter().LastLocation(), ids::location::kOpen) << c.name;
    // This has to stop the test when no message came, since the next check reads the last one.
    ASSERT_GT(f.messages.Count(), 0u) << c.name;
    EXPECT_NE(f.messages.Last().text.find(path), std::string::npos) << f.messages.Last().text;
    EXPECT_TRUE(f.Template().Documents().empty());
    EXPECT_EQ(UsedSlots(), before) << c.name;
  }
}

TEST(DocumentOpen, NoFreeSlotFailsAtLocation6) {
  DocFixture f;
  f.Start();
  const std::string path = WriteImageFile(f.Path("m42.fit"), 8, 8, Ramp, kImageFormatFits);
  {
    // The file is written before the slots are taken, so the lack of a slot is what makes the open
    // fail.
    SlotsTaken full;
    EXPECT_EQ(f.Open(path), nullptr);
  }
  EXPECT_EQ(AppErrorReporter().LastCode(), IPR_E_SLOTS);
  EXPECT_EQ(AppErrorReporter().LastLocation(), ids::location::kOpen);
}

TEST(DocumentOpen, NegativePixelsShowTheConstantThatWasAdded) {
  DocFixture f;
  f.Start();
  const std::string path = f.Path("dark frame.fit");
  {
    std::ofstream out(path, std::ios::binary);
    WriteFitsCards(out, {Card("SIMPLE", "T"), Card("BITPIX", "16"), Card("NAXIS", "2"), Card("NAXIS1", "4"),
                         Card("NAXIS2", "2")});
    // The smallest value is -250, so 250 is added throughout: the first pixel becomes 0 and the
    // second, which was 0, becomes 250.
    WriteFitsData16(out, {-250, 0, 10, 20, 30, 40, 50, 60});
  }
  // The setting belongs to the image library and not to the document. It is put back straight
  // after the open and ahead of the assertions, because a failing ASSERT leaves the test at once
  // and would carry the setting into later tests.
  const int keep = IPR_GetFitsForcePositive();
  IPR_SetFitsForcePositive(1);
  CZylarDoc* doc = f.Open(path);
  IPR_SetFitsForcePositive(keep);
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(f.messages.Count(), 1u);
  EXPECT_EQ(f.messages.Last().text,
            "This file contained negative pixel values.  \nA constant of 250 was added to all pixels.");
  EXPECT_EQ(f.messages.Last().style & zp::MB_ICONMASK, zp::MB_ICONWARNING);
  EXPECT_EQ(Pixels(doc->image)[0], 0.0f);
  EXPECT_EQ(Pixels(doc->image)[1], 250.0f);
}

// ---------------------------------------------------------------------------
// Save

TEST(DocumentSave, AnImageMadeInMemoryAlwaysAsksEvenWithAPath) {
  // The document has a path but was not read from a file. It is the second fact that makes Save
  // ask, so that a file which happens to have that name is not overwritten without a question.
  DocFixture f;
  f.Start();
  CZylarDoc* doc = f.NewDoc();
  const std::string target = f.Path("kept.fit");
  std::ofstream(target) << "old";
  doc->SetPathName(target, false);
  f.Activate(doc);
  TheFileOptions().save.format = kImageFormatFits;
  TheFileOptions().save.sampleType = 1;
  // No answer was queued, so the chooser reports a cancel. Run still returns true, because it
  // tells whether the command was handled and not whether anything was saved.
  EXPECT_TRUE(f.Run(cmd::kSave));  // cancelled
  ASSERT_EQ(f.chooser->requests.size(), 1u);
  EXPECT_EQ(f.chooser->requests[0].proposed, target);
  EXPECT_EQ(f.chooser->requests[0].titleId, ids::text::kSaveAsTitle);
  EXPECT_EQ(f.chooser->requests[0].flags, ids::kOfnShareAware);
  EXPECT_EQ(f.chooser->requests[0].kind, FileDialogKind::Save);
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_TRUE(doc->IsModified());
  // Once it has been written the same Save goes without asking.
  f.chooser->answers.push_back({target});
  f.Run(cmd::kSave);
  EXPECT_NE(ReadAll(target), "old");
  EXPECT_FALSE(doc->IsModified());
  EXPECT_EQ(doc->fromFile, 1);
  EXPECT_EQ(doc->GetPathName(), target);
  EXPECT_EQ(doc->fileFormat.optionKnown, 1);
  f.Run(cmd::kSave);
  // The count is two: the cancelled request and the answered one. The third Save added none, since
  // the document now counts as coming from a file.
  EXPECT_EQ(f.chooser->requests.size(), 2u);
  // The saved file is on the recent-file list.
  EXPECT_EQ(f.Template().RecentFiles()[0], target);
}

// Three formats could compete here: the one the file was read in, the one last chosen in the save
// dialog, and the one its extension suggests. The format of reading wins, and the shared save
// options are brought into line with it.
TEST(DocumentSave, AnOpenedFileIsSavedInTheFormatItWasReadIn) {
  DocFixture f;
  f.Start();
  const std::string path = WriteImageFile(f.Path("frame.tif"), 24, 16, Ramp, kImageFormatTiff);
  CZylarDoc* doc = f.Open(path);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->fileFormat.format, kImageFormatTiff);
  TheFileOptions().save.format = kImageFormatFits;  // the save dialog's last choice
  IPR_FlipImage(doc->image, 1);
  // The flip changes the pixels in the image library only. This call is what tells the document
  // about it, and without it the document would not count as modified.
  doc->ImageChanged(0, 1, 0, false);
  f.Activate(doc);
  f.Run(cmd::kSave);
  EXPECT_TRUE(f.chooser->requests.empty());
  const std::string bytes = ReadAll(path);
  ASSERT_GE(bytes.size(), 4u);
  // A TIFF begins with II or MM for its byte order, followed by the number 42, which is the
  // character '*', as a 16-bit value in that order. The length 4 is given explicitly because the
  // strings contain a zero byte.
  EXPECT_TRUE(bytes.compare(0, 4, std::string("II*\0", 4)) == 0 || bytes.compare(0, 4, std::string("MM\0*", 4)) == 0);
  EXPECT_FALSE(doc->IsModified());
  EXPECT_EQ(doc->fileFormat.optionKnown, 1);
  EXPECT_EQ(TheFileOptions().save.format, kImageFormatTiff);
}

TEST(DocumentSave, ATrailingPointOfTheChosenNameIsRemoved) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = f.NewDoc();
  TheFileOptions().save.format = kImageFormatFits;
  f.chooser->answers.push_back({f.Path("m42.fit.")});
  EXPECT_TRUE(doc->DoSave(std::string(), true));
  // The whole folder is compared, so neither a file with the trailing point nor a leftover working
  // file may exist beside the saved one.
  EXPECT_EQ(FilesIn(f.folder), (std::vector<std::string>{"m42.fit"}));
  EXPECT_EQ(doc->GetPathName(), f.Path("m42.fit"));
  EXPECT_EQ(doc->GetTitle(), "m42.fit");
}

TEST(DocumentSave, SaveAsProposesTheTitleCutAtItsFirstPathCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {"M42 stack.fit", "M42 stack.fit"}, {"dir/name.fit", "dir"}, {"a\\b", "a"}, {"c:frame", "c"},
      {"*star", ""}, {"what?now", "what"}, {"<in>", ""}, {"x>y", "x"}, {"Copy 2 of M42.fit", "Copy 2 of M42.fit"},
  };
  for (const auto& [title, proposed] : cases) {
    DocFixture f;
    f.Start();
    CZylarDoc* doc = f.NewDoc();
    doc->SetTitle(title);
    // With no answer queued both saves end as cancelled and return false; only the request each
    // made is of interest. The second argument separates Save As (true) from Save Copy As (false).
    EXPECT_FALSE(doc->DoSave(std::string(), true));
    ASSERT_EQ(f.chooser->requests.size(), 1u);
    EXPECT_EQ(f.chooser->requests[0].proposed, proposed) << title;
    // Save Copy As keeps the whole name and has its own title.
    EXPECT_FALSE(doc->DoSave(std::string(), false));
    EXPECT_EQ(f.chooser->requests[1].proposed, "") << title;
    EXPECT_EQ(f.chooser->requests[1].titleId, ids::text::kSaveCopyTitle);
  }
}

// The save is made to fail part-way, once for a name that does not exist yet and once over an
// existing file. A target may be replaced only when the new content is complete, and the document
// must not take over the name of a file that was not written.
TEST(DocumentSave, AFailedSaveAsLeavesNoNewFileAndTheReplacedFileIntact) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = f.NewDoc();
  TheFileOptions().save.format = kImageFormatFits;
  TheFileOptions().save.sampleType = 3;
  const std::string existing = f.Path("existing.fit");
  std::ofstream(existing) << "the user's file";
  for (const std::string& target : {f.Path("new.fit"), existing}) {
    f.chooser->answers.push_back({target});
    bool saved;
    {
      // The limit lasts for this block alone, so the checks below run without it. The image has
      // 256 * 256 * 4 = 262144 bytes of pixels, far above the 4096 allowed, so the write cannot
      // finish.
      FileSizeLimit limit(4096);  // the 256 x 256 float image needs 256 KiB
      ASSERT_TRUE(limit.ok());
      saved = doc->DoSave(std::string(), true);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(AppErrorReporter().LastLocation(), ids::location::kSave);
    EXPECT_EQ(FilesIn(f.folder), (std::vector<std::string>{"existing.fit"})) << target;
    EXPECT_EQ(ReadAll(existing), "the user's file");
    EXPECT_TRUE(doc->GetPathName().empty());
    EXPECT_TRUE(doc->writtenPath.empty());
    EXPECT_TRUE(doc->IsModified());
  }
}

TEST(DocumentSave, AFailedSaveKeepsTheFileAndTheModifiedFlag) {
  DocFixture f;
  f.Start();
  const std::string path = WriteImageFile(f.Path("m42.fit"), 256, 256, Ramp, kImageFormatFits, 3);
  const std::string before = ReadAll(path);
  CZylarDoc* doc = f.Open(path);
  ASSERT_NE(doc, nullptr);
  IPR_FlipImage(doc->image, 1);
  doc->ImageChanged(0, 1, 0, false);
  f.Activate(doc);
  {
    FileSizeLimit limit(4096);
    f.Run(cmd::kSave);
  }
  EXPECT_EQ(f.chooser->requests.size(), 0u);
  EXPECT_EQ(AppErrorReporter().LastLocation(), ids::location::kSave);
  // The contents are compared inside EXPECT_TRUE, which keeps a quarter of a megabyte of binary
  // data out of the output when they differ.
  EXPECT_TRUE(ReadAll(path) == before);
  EXPECT_EQ(FilesIn(f.folder), (std::vector<std::string>{"m42.fit"}));
  EXPECT_TRUE(doc->IsModified());
}

TEST(DocumentSave, SaveAllSavesEveryImageAndGoesOnAfterAFailure) {
  DocFixture f;
  f.Start();
  std::vector<std::string> paths;
  for (const char* name : {"a.fit", "b.fit", "c.fit"}) {
    paths.push_back(WriteImageFile(f.Path(name), 16, 16, Ramp, kImageFormatFits, 3));
  }
  std::vector<CZylarDoc*> docs;
  for (const std::string& p : paths) docs.push_back(f.Open(p));
  // The first one's file went away: Save asks for a name, and the one given
  // cannot be written.
  std::filesystem::remove(paths[0]);
  f.chooser->answers.push_back({f.Path("no such folder/a.fit")});
  // None is modified; their pixels change behind their backs.
  for (CZylarDoc* d : docs) {
    ASSERT_NE(d, nullptr);
    ASSERT_FALSE(d->IsModified());
    // The pixel is written straight into the plane and the document is not told. Finding 12345 in
    // the files afterwards proves that Save All writes unmodified images too.
    IPR_FindImageSlot(d->image)->monoPlane[0] = 12345.0f;
  }
  const std::string before = ReadAll(paths[1]);
  f.Activate(docs[2]);
  f.Run(cmd::kSaveAll);
  EXPECT_EQ(AppErrorReporter().LastLocation(), ids::location::kSave);
  EXPECT_TRUE(ReadAll(paths[1]) != before);
  for (int i : {1, 2}) {
    // The saved files are read back through the image library, without a document. The handle
    // obtained this way is the test's own and is deleted in the same pass, so that its slot is
    // given back.
    FileOptions options;
    options.name = paths[static_cast<std::size_t>(i)];
    options.format = kImageFormatFits;
    ImageHandle read = nullptr;
    ASSERT_EQ(IPR_OpenImageFile(&options, &read), IPR_OK);
    EXPECT_EQ(Pixels(read)[0], 12345.0f) << paths[static_cast<std::size_t>(i)];
    IPR_DeleteImage(&read);
  }
  // The count of images still to be saved has to reach 0 although the first one failed, otherwise
  // the program would go on believing that a Save All is under way.
  EXPECT_EQ(TheSaveAllState().remaining, 0);
}

TEST(DocumentSave, TheConfirmationOfCloseAllDecidesPerDocument) {
  DocFixture f;
  f.Start();
  CZylarDoc* a = f.NewDoc();
  CZylarDoc* b = f.NewDoc();
  ASSERT_TRUE(a->IsModified() && b->IsModified());
  f.Activate(b);
  // Cancel: nothing is closed.
  f.prompts.confirmations = {zp::IDCANCEL};
  f.Run(cmd::kCloseAll);
  EXPECT_EQ(f.Template().Documents().size(), 2u);
  // One title was asked for: a cancel at the first document ends the whole command, so the second
  // is not even asked about.
  EXPECT_EQ(f.prompts.confirmed, (std::vector<std::string>{a->GetTitle()}));
  // No to both: both close unsaved.
  f.prompts.confirmations = {zp::IDNO, zp::IDNO};
  f.Run(cmd::kCloseAll);
  Pump();
  EXPECT_TRUE(f.Template().Documents().empty());
  EXPECT_TRUE(FilesIn(f.folder).empty());
  EXPECT_EQ(UsedSlots(), 0);
}

TEST(DocumentSave, CloseOfOneImageAsksWithTheFrameworksPrompt) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = f.NewDoc();
  f.Activate(doc);
  // The answer is queued for the message box here, while Close All takes its answers from the
  // program's own confirmation prompt. Closing one image and closing them all ask in different
  // ways.
  f.messages.Script({zp::IDCANCEL});
  f.Run(cmd::kClose);
  Pump();
  ASSERT_EQ(f.messages.Count(), 1u);
  EXPECT_EQ(f.messages.Last().text, "Save changes to " + doc->GetTitle() + "?");
  EXPECT_EQ(f.Template().Documents().size(), 1u);
  f.messages.Script({zp::IDNO});
  f.Run(cmd::kClose);
  Pump();
  EXPECT_TRUE(f.Template().Documents().empty());
  EXPECT_EQ(UsedSlots(), 0);
}

// ---------------------------------------------------------------------------
// Colour

TEST(DocumentColour, ColourToMonoGivesTheMeanOfThePlanes) {
  DocFixture f;
  f.Start();
  // The planes hold one, two and three times x + 2y, so their mean is twice that. At (4, 3) they
  // are 10, 20 and 30 and the mono pixel is 20. A conversion that took a single plane or a
  // weighted sum would miss this.
  CZylarDoc* doc = f.DocOf(9, 7, true, [](int p, int x, int y) { return static_cast<float>((p + 1) * (x + 2 * y)); });
  // The flag is raised first so that the check after the conversion has something to show:
  // SetColor leaves the document unmodified.
  doc->SetModifiedFlag(true);
  EXPECT_TRUE(doc->SetColor(0));
  const ImageSlot* slot = IPR_FindImageSlot(doc->image);
  EXPECT_EQ(slot->colour, 0);
  EXPECT_EQ(slot->greenPlane, nullptr);
  EXPECT_EQ(doc->colour, 0);
  const std::vector<float> mono = Pixels(doc->image);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_FLOAT_EQ(mono[static_cast<std::size_t>(y * 9 + x)], 2.0f * (x + 2 * y));
  EXPECT_FALSE(doc->IsModified());
  EXPECT_EQ(doc->displayInfo->bmiHeader.biBitCount, 8);
}

TEST(DocumentColour, MonoToColourGivesThreeEqualPlanes) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = f.DocOf(9, 7, false, Ramp);
  doc->SetModifiedFlag(true);
  EXPECT_TRUE(doc->SetColor(1));
  EXPECT_EQ(doc->colour, 1);
  EXPECT_EQ(Pixels(doc->image, 0), Pixels(doc->image, 1));
  EXPECT_EQ(Pixels(doc->image, 0), Pixels(doc->image, 2));
  EXPECT_EQ(Pixels(doc->image, 0)[10], Ramp(0, 1, 1));
  EXPECT_FALSE(doc->IsModified());
  EXPECT_EQ(doc->displayInfo->bmiHeader.biBitCount, 24);
  // Already colour: left alone.
  doc->SetModifiedFlag(true);
  EXPECT_TRUE(doc->SetColor(1));
  // The flag survives because a document that already has the wanted colour state is not converted
  // at all. It still returns true.
  EXPECT_TRUE(doc->IsModified());
}

TEST(DocumentColour, ConversionWithoutAnImageFailsAndSaysSo) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = CreateEmptyDocument();
  ASSERT_NE(doc, nullptr);
  EXPECT_FALSE(doc->SetColor(1));
  EXPECT_EQ(f.messages.Last().text, "Image Not Available");
}

namespace {

// Keeps the address of the input that the library was handed, to be compared later with the planes
// the image ends up with.
float* g_seenRaw = nullptr;
// Takes the place of the camera library's synthesis. The three planes differ by 1 and 2 from the
// raw value, so that swapped or repeated planes can be told apart.
bool FakeSynthesis(int width, int height, float* raw, float* red, float* green, float* blue) {
  g_seenRaw = raw;
  for (int i = 0; i < width * height; ++i) {
    red[i] = raw[i];
    green[i] = raw[i] + 1.0f;
    blue[i] = raw[i] + 2.0f;
  }
  return true;
}

}  // namespace

TEST(DocumentColour, SynthesisTurnsARawFrameIntoColourThroughTheCameraLibrary) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = f.DocOf(8, 6, false, Ramp);
  EXPECT_FALSE(doc->SynthesizeColor());  // no camera library: nothing happens
  EXPECT_EQ(doc->colour, 0);
  // The entry is a global function pointer, and null means that there is no camera library. It is
  // set back to null right after the call so that later tests start without one.
  zylar::engine::DoColorSynthesis = &FakeSynthesis;
  const std::vector<float> raw = Pixels(doc->image);
  EXPECT_TRUE(doc->SynthesizeColor());
  zylar::engine::DoColorSynthesis = nullptr;
  EXPECT_EQ(doc->colour, 1);
  EXPECT_EQ(Pixels(doc->image, 0), raw);
  EXPECT_EQ(Pixels(doc->image, 2)[5], raw[5] + 2.0f);
  // The new red plane must not be the buffer that was passed as raw input, since the synthesis
  // reads that buffer while it fills the three outputs.
  EXPECT_NE(IPR_FindImageSlot(doc->image)->redPlane, g_seenRaw);
  EXPECT_FALSE(doc->SynthesizeColor());  // already colour
}

TEST(DocumentColour, SynthesisWithoutMemoryStaysMono) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address-space limits and the address sanitizer's reservations do not mix";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "address-space limits and the address sanitizer's reservations do not mix";
#endif
#endif
  DocFixture f;
  f.Start();
  CZylarDoc* doc = f.DocOf(1024, 1024, false, Ramp);
  const std::vector<float> before = Pixels(doc->image);
  zylar::engine::DoColorSynthesis = &FakeSynthesis;
  bool done;
  {
    // Room for one more 4 MiB plane, not for the three a synthesis takes.
    std::ifstream statm("/proc/self/statm");
    // The first number in statm is the process's total address space in pages. Multiplied by the
    // page size and raised by 6 MiB it becomes the limit. One plane takes 1024 * 1024 * 4 bytes =
    // 4 MiB and fits, while three take 12 MiB and do not.
    long pages = 0;
    statm >> pages;
    rlimit old{};
    ::getrlimit(RLIMIT_AS, &old);
    // Only the soft limit is lowered. The hard limit stays as it was, which is what allows the old
    // value to be set again straight after the call, before the checks need memory of their own.
    rlimit lim = old;
    lim.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (6u << 20);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &lim), 0);
    done = doc->SynthesizeColor();
    ::setrlimit(RLIMIT_AS, &old);
  }
  zylar::engine::DoColorSynthesis = nullptr;
  EXPECT_FALSE(done);
  EXPECT_EQ(doc->colour, 0);
  EXPECT_EQ(IPR_FindImageSlot(doc->image)->colour, 0);
  // A failure part-way must leave the mono image as it was, down to the pixel, as well as the
  // colour flags of both the slot and the document.
  EXPECT_EQ(Pixels(doc->image), before);
  EXPECT_EQ(f.messages.Last().text, "Out of memory");
}

namespace {

// Fills the frame with rows of destinationWidth pixels and adds the first argument to x + y. A
// wrong row length or a wrong camera and plane number therefore changes the values.
void FakeGuiderFrame(int cameraAndPlane, float* destination, int destinationWidth, int height) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < destinationWidth; ++x)
      destination[static_cast<std::size_t>(y) * destinationWidth + x] = static_cast<float>(cameraAndPlane + x + y);
}

}  // namespace

// The document starts as a 40 x 30 colour image with a calibration and a format option, so that
// every property the reload has to replace or clear differs from its new value.
TEST(DocumentCamera, AReloadTakesTheFramesSizeAndForgetsTheCalibration) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = f.DocOf(40, 30, true, Ramp);
  doc->calibrated = 1;
  doc->fileFormat.formatOption = 7;
  zylar::engine::GetCCDImage = &FakeGuiderFrame;
  doc->ReloadCameraImage(1, 64, 48, 0);
  zylar::engine::GetCCDImage = nullptr;
  EXPECT_EQ(doc->colour, 0);
  EXPECT_EQ(doc->width, 64);
  EXPECT_EQ(doc->height, 48);
  EXPECT_EQ(doc->currentPoint.x, 32);
  EXPECT_EQ(doc->calibrated, 0);
  EXPECT_EQ(doc->fileFormat.formatOption, 0);
  // Index 64 + 3 is column 3 of the second row, so the expected value is 1 + 3 + 1 = 5, where the
  // first 1 is the camera and plane number.
  EXPECT_EQ(Pixels(doc->image)[64 + 3], static_cast<float>(1 + 3 + 1));
}
