// The shared open and save dialogs: the filter, the remembered options, and
// prompts driven through the dialog's controls and the embedded dialog.

#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "FileDialogTestSupport.h"
#include "app/AppIds.h"
#include "engine/ImageFiles.h"
#include "framework/Strings.h"
#include "shell/DefaultExtensions.h"
#include "shell/Settings.h"

namespace filedlgtest {
namespace {

using namespace filedlg_id;

// Checks the shared open and save dialogs at three levels: the functions that build the filter
// text, whole prompts run through the application, and the options kept between runs. A prompt
// test starts the application first, then hands its steps to a Script, and the dialog's idle hook
// runs them while PromptFileNames is still waiting. The steps act as the user and note what they
// see, and the expectations on those notes follow once the prompt has returned. The dialogs and
// the records of TheFileOptions() outlive a single prompt, so a test sets the fields it depends on
// before asking.
TEST(Filter, MoveExtensionFirst) {
  struct Case {
    const char* list;
    // Offset of the first pattern: 1 skips the opening bracket, 0 is for a bare list.
    std::size_t start;
    const char* item;
    const char* expected;
  } cases[] = {
      {"(*.tif;*.tiff)", 1, "*.tiff", "(*.tiff;*.tif)"},
      {"*.tif;*.tiff", 0, "*.tiff", "*.tiff;*.tif"},
      {"(*.fit;*.fts;*.fits)", 1, "*.abc", "(*.abc;*.fit;*.fts;*.fits)"},
      {"(*.fit;*.fts;*.fits)", 1, "*.fit", "(*.fit;*.fts;*.fits)"},
      {"(*.fit;*.fts;*.fits)", 1, "*.FITS", "(*.FITS;*.fit;*.fts)"},
      // "*.fit" inside "*.fits" is no hit.
      {"(*.fits;*.fts)", 1, "*.fit", "(*.fit;*.fits;*.fts)"},
      {"*.fts;*.fit", 0, "*.fit", "*.fit;*.fts"},
  };
  for (const Case& c : cases) {
    // A copy, because MoveExtensionFirst edits the string it is given.
    std::string list = c.list;
    // A pattern already in the list moves to the front and an unknown one is inserted there. Whole
    // patterns are compared without regard to case, and the item's own spelling wins: "*.FITS"
    // removes "*.fits" and leads the list.
    MoveExtensionFirst(list, c.start, c.item);
    EXPECT_EQ(list, c.expected) << c.list << " + " << c.item;
  }
}

TEST(Filter, SixEntriesWithTheDefaultExtensionsFirst) {
  // Stands before the defaults are loaded, so that no extension stored outside the test changes
  // the order expected below.
  zp::ScopedTestRegistry registry;
  LoadDefaultExtensions();
  std::vector<FileFilterEntry> f = BuildFileFilter();
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].description, "FITS Images (*.fit;*.fts;*.fits)");
  EXPECT_EQ(f[0].patterns, "*.fit;*.fts;*.fits");
  // The default extension leads its entry, so tiff comes before tif. The save prompts below give a
  // TIFF name the same .tiff.
  EXPECT_EQ(f[1].description, "TIFF Images (*.tiff;*.tif)");
  EXPECT_EQ(f[1].patterns, "*.tiff;*.tif");
  EXPECT_EQ(f[2].description, "JPEG Images (*.jpg;*.jpeg)");
  EXPECT_EQ(f[5].description, "All Files (*.*)");
  EXPECT_EQ(f[5].patterns, "*.*");

  // An extension the entry does not know is put in front and the three known ones stay, both in
  // the text shown and in the patterns.
  SetDefaultExtension(0, "abc");
  f = BuildFileFilter();
  EXPECT_EQ(f[0].description, "FITS Images (*.abc;*.fit;*.fts;*.fits)");
  EXPECT_EQ(f[0].patterns, "*.abc;*.fit;*.fts;*.fits");
  // Back to fit, which the save prompts further down expect to lead the FITS entry.
  SetDefaultExtension(0, "fit");
}

// Fixture for whole prompts. Ask runs one prompt from start to end, and Open and Save give the
// dialog that the steps act on. They are valid only after StartWithDialogs, which creates the
// dialogs.
class Prompt : public ::testing::Test, public DialogsFixture {
 protected:
  // A prompt of kind with flags; the script drives its dialog.
  bool Ask(FileDialogKind kind, unsigned flags, std::string& path, std::vector<std::string>& chosen,
           std::vector<Script::Step> steps, FileDialogContext* context = nullptr, bool* finished = nullptr) {
    // Must be the dialog PromptFileNames will show for this kind. A hook on the other one would
    // not see this prompt's idle time, and the steps would not run.
    CSharedFileDialog& d = *dialogs->DialogOf(kind);
    // Hooked up before the prompt, because PromptFileNames returns only after its dialog has
    // ended. The hook goes again when script leaves the scope.
    Script script(d, std::move(steps));
    const int title = kind == FileDialogKind::Save ? zf::text_id::kSaveAsTitle : zf::text_id::kOpenTitle;
    const bool ok = app->PromptFileNames(path, title, flags, kind, context, chosen);
    // Fails when the dialog closed before the last step returned true, and also when the 20-second
    // deadline cancelled it. An expected cancel alone therefore cannot hide a script that did not
    // get through.
    EXPECT_TRUE(script.Finished()) << "steps done: " << script.StepsDone();
    if (finished) *finished = script.Finished();
    return ok;
  }
  CSharedFileDialog& Open() { return *dialogs->OpenDialog(); }
  CSharedFileDialog& Save() { return *dialogs->SaveDialog(); }
  // A real image file of the engine's.
  std::string ImageFile(const std::string& name, int format, int colour) {
    // Width, then height: the TIFF filter test looks for "Image width: 8" in the details.
    const int size[2] = {8, 6};
    ImageHandle h = nullptr;
    EXPECT_EQ(IPR_NewImage(size, colour, &h), 1);
    FileOptions o;
    o.name = folder + "/" + name;
    o.format = format;
    std::string written;
    EXPECT_EQ(IPR_SaveImageFile(h, &o, &written), 1);
    IPR_DeleteImage(&h);
    // The path the engine reports as written, not the one asked for.
    return written;
  }
};

TEST_F(Prompt, OpenShowsTheDialogWithItsFileFormatList) {
  StartWithDialogs();
  const std::string a = File("a.fit");
  CSharedFileDialog& d = Open();
  QImage shot;
  std::string path, format;
  std::vector<std::string> chosen;
  // The first step returns false until the list's model knows the file, and the script then asks
  // it again. The second step runs only after the pick has succeeded.
  EXPECT_TRUE(Ask(FileDialogKind::Open, OFN_ALLOWMULTISELECT, path, chosen,
                  {[&] { return PickFiles(d, {a}); },
                   [&] {
                     // Picture and text are taken before PressAccept, while the dialog is still
                     // up.
                     shot = d.grab().toImage();
                     format = d.GetDlgItemText(kFormat);
                     PressAccept(d);
                     return true;
                   }}));
  EXPECT_EQ(chosen, std::vector<std::string>{a});
  // With multiple selection allowed, even a single file is given in chosen, and path stays empty.
  EXPECT_EQ(path, "");
  EXPECT_EQ(format, "FITS");
  EXPECT_EQ(shot.size(), d.size());
  EXPECT_TRUE(shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/open-dialog.png")));
}

TEST_F(Prompt, SeveralFilesGiveTrueAnEmptyPathAndTheNamesInSelectionOrder) {
  StartWithDialogs();
  // The third file is there but not picked, so a result that took in the whole folder would show.
  const std::string a = File("a.fit"), b = File("b.fit"), c = File("c.tif");
  CSharedFileDialog& d = Open();
  // Not empty at the start, so the empty path expected below shows that the prompt cleared it.
  std::string path = "proposed";
  std::vector<std::string> chosen;
  std::string typed;
  EXPECT_TRUE(Ask(FileDialogKind::Open, OFN_ALLOWMULTISELECT, path, chosen,
                  {[&] { return PickFiles(d, {a, b}); },
                   [&] {
                     typed = d.GetDlgItemText(kFileName);
                     PressAccept(d);
                     return true;
                   }}));
  // The box quotes each name and leaves out the folder, while chosen holds the full paths.
  EXPECT_EQ(typed, "\"a.fit\" \"b.fit\"");
  EXPECT_EQ(path, "");
  EXPECT_EQ(chosen, (std::vector<std::string>{a, b}));
  (void)c;
  // The record's name belongs to the run only.
  EXPECT_EQ(TheFileOptions().open.name, "");
}

TEST_F(Prompt, ANestedPromptBeepsAndTheLockHoldsTheOpenTypeWhileItRuns) {
  CMainFrame& frame = StartWithDialogs();
  CSharedFileDialog& d = Open();
  // Starts as true, the answer the test rejects, so a step that did not run cannot pass for a
  // refusal. The flags and the type below start at rejected values for the same reason.
  bool nested = true;
  int type = -1;
  QWidget* holder = nullptr;
  bool locked = false, dropsWhileOpen = true;
  std::string path;
  std::vector<std::string> chosen;
  EXPECT_FALSE(Ask(FileDialogKind::Open, OFN_ALLOWMULTISELECT, path, chosen, {[&] {
                     // Leaves only the nested prompt's beep to be counted.
                     beeps.Clear();
                     std::string inner;
                     std::vector<std::string> more;
                     // Asks for the save dialog while the open dialog runs, so the refusal holds
                     // across the two kinds. The call returns false inside this step, and the
                     // outer dialog goes on.
                     nested = app->PromptFileNames(inner, zf::text_id::kOpenTitle, 0, FileDialogKind::Save, nullptr,
                                                   more);
                     // Lock and drop state must be read inside the step: both change back when the
                     // prompt ends, as the last two expectations check.
                     type = frame.GetToolLock().Type(0);
                     holder = frame.GetToolLock().Holder(0);
                     locked = IsToolLocked();
                     dropsWhileOpen = frame.acceptDrops();
                     PressCancel(d);
                     return true;
                   }}));
  EXPECT_FALSE(nested);
  EXPECT_EQ(beeps.Beeps(), std::vector<int>{static_cast<int>(zp::MB_ICONWARNING)});
  // Type 0 belongs to the open prompt; the save prompt further down holds the lock with type 1.
  EXPECT_EQ(type, 0);
  EXPECT_EQ(holder, &d);
  EXPECT_TRUE(locked);
  EXPECT_FALSE(dropsWhileOpen);
  EXPECT_FALSE(IsToolLocked());
  EXPECT_TRUE(frame.acceptDrops());
}

TEST_F(Prompt, TheTiffFilterChoosesTiffAllFilesLetsTheDetectedFormatShow) {
  StartWithDialogs();
  // A real image, because its format and size have to be read from the file. The other file holds
  // the single byte "x" and only gives the selection something to change from.
  const std::string png = ImageFile("star.png", 3, 0);
  const std::string fits = File("other.fit");
  CSharedFileDialog& d = Open();
  FileOptions& o = TheFileOptions().open;
  struct Seen {
    int format;
    bool listEnabled;
    std::string shown;
  };
  std::vector<Seen> seen;
  // Takes the format from the options record as well as from the list, so the two can be compared
  // at each stage.
  auto look = [&] { seen.push_back({o.format, d.IsDlgItemEnabled(kFormat), d.GetDlgItemText(kFormat)}); };
  std::string path, details;
  std::vector<std::string> chosen;
  EXPECT_FALSE(Ask(FileDialogKind::Open, OFN_ALLOWMULTISELECT, path, chosen,
                   {[&] {
                      look();  // All Files at first (the stored filter 6)
                      // Filter indexes count from 0 in the dialog: 1 is TIFF and 5 is All Files.
                      // The stored setting counts from 1, which is why index 5 is kept as 6.
                      PickFilter(d, 1);
                      look();
                      PickFilter(d, 5);
                      look();
                      return true;
                    },
                    [&] { return PickFiles(d, {fits}); },
                    [&] { return PickFiles(d, {png}); },
                    [&] {
                      look();
                      details = d.DetailsText();
                      // The user's own choice of the list stands against a detected format.
                      d.UserSelect(kFormat, 2);
                      look();
                      PressCancel(d);
                      return true;
                    }}));
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen[0].listEnabled);
  // A filter for one format settles the format and disables the list. All Files, the next entry,
  // enables it again.
  EXPECT_EQ(seen[1].format, 1);
  EXPECT_EQ(seen[1].shown, "TIFF");
  EXPECT_FALSE(seen[1].listEnabled);
  EXPECT_TRUE(seen[2].listEnabled);
  // Under All Files the picked file decides: the PNG sets the record to 3 although TIFF was chosen
  // before.
  EXPECT_EQ(seen[3].format, 3);
  EXPECT_EQ(seen[3].shown, "PNG");
  EXPECT_NE(details.find("Image width: 8"), std::string::npos) << details;
  EXPECT_EQ(seen[4].format, 2);
  // Cancel stores the folder shown and the filter.
  EXPECT_EQ(GetSettingString(0), folder);
  EXPECT_EQ(GetSettingInt(11), 6);
}

// The save format is FITS throughout, and only the proposed name differs. A .fit name in either
// case starts on the FITS filter, index 0. A name with no extension, or with another format's such
// as .png, starts on All Files, index 5.
TEST_F(Prompt, SavingPreselectsTheFormatsFilterOnlyForItsExtension) {
  StartWithDialogs();
  TheFileOptions().save.format = 0;
  struct Case {
    const char* name;
    int filter;
  } cases[] = {{"image.fit", 0}, {"IMAGE.FIT", 0}, {"image.png", 5}, {"image", 5}};
  for (const Case& c : cases) {
    CSharedFileDialog& d = Save();
    int filter = -1;
    std::string shown;
    std::string path = folder + "/" + c.name;
    std::vector<std::string> chosen;
    // The answer is not checked, as each run ends in Cancel. The filter is read twice, as the
    // dialog's index and as the text the user sees.
    Ask(FileDialogKind::Save, OFN_SHAREAWARE, path, chosen, {[&] {
          filter = d.FilterIndex();
          shown = d.FileDialog()->findChild<QComboBox*>("fileTypeCombo")->currentText().toStdString();
          PressCancel(d);
          return true;
        }});
    EXPECT_EQ(filter, c.filter) << c.name;
    EXPECT_EQ(shown, c.filter == 0 ? "FITS Images (*.fit;*.fts;*.fits)" : "All Files (*.*)") << c.name;
  }
}

TEST_F(Prompt, SaveListsFollowTheFormatAndTheRememberedChoices) {
  CMainFrame& frame = StartWithDialogs();
  FileOptions& o = TheFileOptions().save;
  o.format = 0;
  // Index 3 is "IEEE Float", the fourth of the FITS sizes. TIFF has only two, so the switch to it
  // below cannot keep this index.
  o.sampleType = 3;
  // One remembered choice for each format, by format number: entry 2 is JPEG and holds the index
  // of its quality.
  o.formatChoices[2] = 4;
  CSharedFileDialog& d = Save();
  struct Lists {
    std::vector<std::string> sizes, compressions;
    bool sizeEnabled, compressionEnabled;
    int sizeSel, compressionSel;
  };
  std::vector<Lists> seen;
  // Copies both lists with their state, as the next choice of a format refills them.
  auto look = [&] {
    seen.push_back({Entries(d, kSize), Entries(d, kCompression), d.IsDlgItemEnabled(kSize),
                    d.IsDlgItemEnabled(kCompression), d.GetCurSel(kSize), d.GetCurSel(kCompression)});
  };
  int lockType = -1;
  QImage shot;
  std::string path = folder + "/m31.fit";
  std::vector<std::string> chosen;
  // The order matters: JPEG is left with a new quality, then TIFF forces the sample type down
  // before FITS is shown again. The four looks are FITS, JPEG, TIFF and FITS.
  Ask(FileDialogKind::Save, OFN_SHAREAWARE, path, chosen, {[&] {
        lockType = frame.GetToolLock().Type(0);
        look();                       // FITS
        d.UserSelect(kFormat, 2);     // JPEG
        look();
        shot = d.grab().toImage();
        // Changes the JPEG entry of formatChoices from 4 to 7. It must survive two changes of
        // format and the Cancel at the end.
        d.UserSelect(kCompression, 7);
        d.UserSelect(kFormat, 1);     // TIFF: two sizes, sample type 3 becomes 0
        look();
        d.UserSelect(kFormat, 0);     // back to FITS
        look();
        PressCancel(d);
        return true;
      }});
  EXPECT_EQ(lockType, 1);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].sizes, (std::vector<std::string>{"8-bit Int", "16-bit Int", "32-bit Int", "IEEE Float"}));
  EXPECT_EQ(seen[0].sizeSel, 3);
  EXPECT_EQ(seen[0].compressions, std::vector<std::string>{"Uncompressed"});
  EXPECT_FALSE(seen[0].compressionEnabled);
  // JPEG: no size, sixteen qualities, the remembered one.
  EXPECT_FALSE(seen[1].sizeEnabled);
  // An empty list has no selection, which reads as -1.
  EXPECT_EQ(seen[1].sizeSel, -1);
  ASSERT_EQ(seen[1].compressions.size(), 16u);
  EXPECT_EQ(seen[1].compressions.front(), "Quality 100%");
  EXPECT_EQ(seen[1].compressions.back(), "Quality 25%");
  EXPECT_TRUE(seen[1].compressionEnabled);
  EXPECT_EQ(seen[1].compressionSel, 4);
  EXPECT_EQ(seen[2].sizes, (std::vector<std::string>{"8-bit Int", "16-bit Int"}));
  EXPECT_EQ(seen[2].compressions, (std::vector<std::string>{"Uncompressed", "Packbits"}));
  EXPECT_TRUE(seen[2].sizeEnabled);
  EXPECT_EQ(seen[2].sizeSel, 0);
  EXPECT_EQ(seen[3].sizes.size(), 4u);
  EXPECT_TRUE(seen[3].sizeEnabled);
  // The return to FITS does not bring back the 3: TIFF had turned the sample type into 0, and that
  // value stays.
  EXPECT_EQ(seen[3].sizeSel, 0);
  // The JPEG choice is remembered for the next save.
  EXPECT_EQ(o.formatChoices[2], 7);
  EXPECT_EQ(shot.size(), d.size());
  EXPECT_TRUE(shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/save-dialog.png")));
}

// A missing extension is added, one that belongs to a known format is exchanged, and a foreign one
// is left alone. The name starts as start.fit and is typed over in the steps.
TEST_F(Prompt, TheTypedNameKeepsItsExtensionInStepWithTheFormat) {
  StartWithDialogs();
  TheFileOptions().save.format = 0;
  CSharedFileDialog& d = Save();
  std::vector<std::string> names;
  std::string path = folder + "/start.fit";
  std::vector<std::string> chosen;
  // Chooses FITS again after the typing, since the choice of a format is what brings the name into
  // step, and notes the result.
  auto type = [&](const char* text) {
    d.UserType(kFileName, text);
    d.UserSelect(kFormat, 0);
    names.push_back(d.GetDlgItemText(kFileName));
  };
  EXPECT_TRUE(Ask(FileDialogKind::Save, OFN_SHAREAWARE, path, chosen,
                  {[&] {
                     type("m31");  // gets FITS' extension
                     d.UserSelect(kFormat, 1);
                     names.push_back(d.GetDlgItemText(kFileName));
                     PickFilter(d, 4);  // BMP through the filter
                     names.push_back(d.GetDlgItemText(kFileName));
                     type("m31.xyz");  // a foreign extension is kept
                     d.UserSelect(kFormat, 1);
                     names.push_back(d.GetDlgItemText(kFileName));
                     PickFilter(d, 5);  // All Files renames nothing
                     names.push_back(d.GetDlgItemText(kFileName));
                     type("m31.");  // a trailing dot counts as an extension
                     type("\"m 31\"");
                     PressAccept(d);
                     return true;
                   }}));
  // In order: m31 gains .fit, then follows TIFF and BMP. The .xyz name is noted three times, as
  // typed, after TIFF and after All Files. The quoted name gets its extension inside the quotes.
  EXPECT_EQ(names, (std::vector<std::string>{"m31.fit", "m31.tiff", "m31.bmp", "m31.xyz", "m31.xyz", "m31.xyz",
                                             "m31.", "\"m 31.fit\""}));
  // The quotes are gone from the result, and the folder is put in front of the name.
  EXPECT_EQ(path, folder + "/m 31.fit");
}

TEST_F(Prompt, TheSaveCheckOfTheDocumentsImageFillsTheDetails) {
  StartWithDialogs();
  const int size[2] = {4, 4};
  ImageHandle image = nullptr;
  ASSERT_EQ(IPR_NewImage(size, 0, &image), 1);
  // One pixel of 60000 is far above 255, the largest value 8 bits can hold, but fits a FITS float.
  IPR_FindImageSlot(image)->monoPlane[0] = 60000.0f;
  FileOptions& o = TheFileOptions().save;
  o.format = 0;
  o.sampleType = 3;
  // Off at first, so PNG has to warn. The click on the check box then turns stretching on and the
  // warning gives way to a note.
  o.autoStretch = 0;
  FileDialogContext context;
  // The prompt checks this image for the details, so the handle is freed only after Ask has
  // returned.
  context.image = image;
  CSharedFileDialog& d = Save();
  std::string fits, png, stretched;
  std::string path = folder + "/bright";
  std::vector<std::string> chosen;
  Ask(FileDialogKind::Save, OFN_SHAREAWARE, path, chosen,
      {[&] {
         d.UserSelect(kFormat, 0);
         fits = d.DetailsText();
         d.UserSelect(kFormat, 3);  // PNG, 8 bits
         png = d.DetailsText();
         d.Click(kAutoStretch);
         stretched = d.DetailsText();
         PressCancel(d);
         return true;
       }},
      &context);
  EXPECT_EQ(fits.find("WARNING"), std::string::npos) << fits;
  EXPECT_NE(png.find("WARNING"), std::string::npos) << png;
  EXPECT_NE(stretched.find("NOTE"), std::string::npos) << stretched;
  // The caller's context is not written back.
  EXPECT_EQ(context.hookWindow, nullptr);
  IPR_DeleteImage(&image);
}

TEST_F(Prompt, ANameThatMustExistIsRefusedWithTheProgramsOwnMessage) {
  StartWithDialogs();
  CSharedFileDialog& d = Open();
  bool stillOpen = false;
  std::string path;
  std::vector<std::string> chosen;
  EXPECT_FALSE(Ask(FileDialogKind::Open, OFN_ALLOWMULTISELECT, path, chosen, {[&] {
                     // The typed name has no folder, so the dialog must first show the test's own.
                     d.FileDialog()->setDirectory(QString::fromStdString(folder));
                     d.UserType(kFileName, "missing.fit");
                     PressAccept(d);
                     // Read between the refused accept and the cancel, the only moment that shows
                     // the dialog stayed open.
                     stillOpen = d.isVisible();
                     PressCancel(d);
                     return true;
                   }}));
  EXPECT_TRUE(stillOpen);
  ASSERT_EQ(messages.Count(), 1u);
  // The message repeats the name as typed, without its folder; the question about replacing a file
  // gives the full path.
  EXPECT_EQ(messages.Last().text, "missing.fit\r\nFile not found.\r\nPlease verify the correct file name was given.");
}

TEST_F(Prompt, ReplacingAFileIsAskedFirst) {
  StartWithDialogs();
  const std::string existing = File("old.fit");
  CSharedFileDialog& d = Save();
  std::string path = existing;
  std::vector<std::string> chosen;
  // Answers are used up in this order, so they must be laid out before the prompt: the first
  // accept gets No, the second Yes.
  messages.Script({zp::IDNO, zp::IDYES});
  EXPECT_TRUE(Ask(FileDialogKind::Save, OFN_SHAREAWARE, path, chosen, {[&] {
                    PressAccept(d);  // No: the dialog stays
                    PressAccept(d);  // Yes
                    return true;
                  }}));
  EXPECT_EQ(path, existing);
  ASSERT_EQ(messages.Count(), 2u);
  EXPECT_EQ(messages.Last().text, existing + " already exists.\r\nDo you want to replace it?");
}

TEST_F(Prompt, StoredChoicesOutOfRangeFallBack) {
  StartWithDialogs();
  // Only six filters exist, so 99 falls back to All Files, index 5.
  SetSettingInt(11, 99);                                      // "FileOpen_filx"
  // Neither of the two last folders exists. The one expected below is the nearest on the path that
  // does.
  SetSettingString(0, (folder + "/gone/deeper").c_str());     // "FileOpen_idir"
  CSharedFileDialog& d = Open();
  int filter = -1;
  std::string shown;
  std::string path;
  std::vector<std::string> chosen;
  Ask(FileDialogKind::Open, OFN_ALLOWMULTISELECT, path, chosen, {[&] {
        filter = d.FilterIndex();
        shown = d.Folder();
        PressCancel(d);
        return true;
      }});
  EXPECT_EQ(filter, 5);
  EXPECT_EQ(shown, folder);
}

TEST(Options, TheSaveChoicesBlockIsCheckedAndEachChoiceClamped) {
  zp::ScopedTestRegistry registry;
  zp::RecordingMessageSink messages;
  zp::RecordingBeepSink beeps;
  zp::ScopedSinks sinks{messages, beeps};
  // No application runs in this test, so it sets up the settings itself and frees them at the end.
  InitSettingDefaults(ScreenMetrics{});
  struct Case {
    const char* what;
    std::vector<std::int32_t> block;  // empty: the row has no block
    std::vector<int> expected;
    bool beep;
  } cases[] = {
      {"default", {0, 0, 6, 0, 0}, {0, 0, 6, 0, 0}, false},
      {"clamped", {-3, 5, 99, 2, 1}, {0, 1, 15, 0, 0}, false},
      {"long block", {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, true},
      {"no block", {}, {0, 0, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    beeps.Clear();
    // Removes the block of the case before, so the row without a block really has none.
    ResizeSettingBlock(0, 0);
    // The size is in bytes, four for each number. Six numbers make 24 bytes where 20 are expected,
    // and the whole block is then refused with a beep instead of being cut.
    if (!c.block.empty()) SetSettingBlock(0, c.block.data(), static_cast<int>(c.block.size() * 4), 0);
    LoadFileOptions();
    const FileOptions& o = TheFileOptions().save;
    // Each choice is held to its own format's list. In the clamped row -3 becomes 0, TIFF's 5
    // becomes 1 (two entries), JPEG's 99 becomes 15 (sixteen entries), and the last two fall to 0.
    // Clamping makes no beep.
    EXPECT_EQ(std::vector<int>(o.formatChoices, o.formatChoices + 5), c.expected) << c.what;
    EXPECT_EQ(beeps.Beeps(), c.beep ? std::vector<int>{static_cast<int>(zp::MB_ICONWARNING)} : std::vector<int>{})
        << c.what;
  }
  // Stored back as loaded.
  TheFileOptions().save.formatChoices[1] = 1;
  TheFileOptions().save.format = 2;
  TheFileOptions().save.autoStretch = 1;
  SaveFileOptions();
  std::int32_t block[5] = {};
  // The result is the number of bytes read: five numbers of four bytes.
  EXPECT_EQ(GetSettingBlock(block, 0, 20, 0), 20);
  EXPECT_EQ(block[1], 1);
  EXPECT_EQ(GetSettingInt(13), 2);
  EXPECT_EQ(GetSettingBool(18), 1);
  FreeSettings();
}

}  // namespace
}  // namespace filedlgtest
