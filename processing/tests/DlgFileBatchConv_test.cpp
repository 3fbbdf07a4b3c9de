// The Batch Process dialog by control id: adding and removing entries, the
// run over files and open images with the three ways of meeting an existing
// output, the failure tips and "Retry", and the command of the running
// program with its tool lock.

#include "processing/DlgFileBatchConv.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <sys/stat.h>

#include <fstream>

#include "BatchTestSupport.h"
#include "ProcTestSupport.h"
#include "app/AppIds.h"
#include "app/ProcessingRegistry.h"
#include "folders/SelectFolderDlg.h"
#include "framework/Format.h"
#include "framework/ProfileValues.h"
#include "processing/BatchCommands.h"
#include "processing/Install.h"

namespace {

using namespace proctest;
using Dlg = CDlgFileBatchConv;
using Batch = CBatchProcessCommand;
namespace cmd = zylar::app::cmd;
namespace fs = std::filesystem;

void Store(const std::string& name, const std::string& text) {
  zf::WriteProfileValue(zf::DialogValueName(342, name), text);
}
std::string Stored(const std::string& name) { return zf::ReadProfileValue(zf::DialogValueName(342, name), "<none>"); }

// The file chooser of these cases: each pick answers with the next list.
class PickChooser final : public FileChooser {
 public:
  std::deque<FilePickAnswer> answers;
  std::vector<FilePickRequest> requests;
  bool PromptFileNames(std::string&, int, unsigned, FileDialogKind, FileDialogContext*,
                       std::vector<std::string>& chosen) override {
    chosen.clear();
    return false;
  }
  bool PickFiles(QWidget*, const FilePickRequest& request, FilePickAnswer& answer) override {
    requests.push_back(request);
    if (answers.empty()) return false;
    answer = answers.front();
    answers.pop_front();
    return !answer.files.empty();
  }
};

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct BatchFixture : ProcFixture {
  PickChooser* picks = nullptr;
  std::string src, out;
  std::vector<std::pair<ImageHandle, std::string>> toPick;

  BatchFixture() {
    auto c = std::make_unique<PickChooser>();
    picks = c.get();
    app->SetFileChooser(std::move(c));
    chooser = nullptr;
    TheFileOptions().open.format = 0;
    TheFileOptions().save.format = 0;
    src = folder + "/source dir";
    out = folder + "/out.d";
    fs::create_directories(src);
    fs::create_directories(out);
    Store("BatchDestinationPath", out + "/");
    Dlg::SetImagePicker([this](QWidget*, std::vector<std::pair<ImageHandle, std::string>>& picked) {
      picked = toPick;
      return !picked.empty();
    });
  }
  ~BatchFixture() {
    Dlg::SetImagePicker(nullptr);
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  std::string Source(const std::string& name, int width = 32, int height = 24) {
    return WriteImageFile(src + "/" + name, width, height, Ramp, 0);
  }
  void Commands(std::vector<int> list) {
    for (int i = 0; i < 6; ++i) Store(zf::FormatPrintf("ProcessingCommand%d", i), std::to_string(i < static_cast<int>(list.size()) ? list[i] : 0));
  }
  std::unique_ptr<Dlg> Open() {
    auto d = std::make_unique<Dlg>(frame);
    EXPECT_TRUE(d->Create());
    return d;
  }
  void Pick(Dlg& d, std::vector<std::string> files) {
    FilePickAnswer a;
    a.files = std::move(files);
    a.filterIndex = 1;
    a.first = a.files.size() > 1 ? src : a.files.front();
    picks->answers.push_back(a);
    d.Click(Dlg::kSelectFiles);
  }
};

std::vector<std::string> Keys(Dlg& d) {
  std::vector<std::string> keys;
  for (int i = 0; i < d.List()->count(); ++i) keys.push_back(d.List()->ItemAt(i)->key);
  return keys;
}

TEST(BatchProcessDialog, AnUnreadableFileStaysWithItsReasonAndOkBecomesRetry) {
  BatchFixture f;
  f.Commands({Batch::kFlip});
  const std::string a = f.Source("a.fit"), c = f.Source("c.fit");
  const std::string bad = f.src + "/b.fit";
  std::ofstream(bad) << "this is no image";
  auto d = f.Open();
  f.Pick(*d, {a, bad, c});
  EXPECT_EQ(Keys(*d), (std::vector<std::string>{a, bad, c}));
  d->Click(zf::IDOK);
  EXPECT_EQ(Keys(*d), (std::vector<std::string>{bad}));
  EXPECT_TRUE(fs::exists(f.out + "/a.fit"));
  EXPECT_TRUE(fs::exists(f.out + "/c.fit"));
  EXPECT_FALSE(fs::exists(f.out + "/b.fit"));
  EXPECT_EQ(d->GetDlgItemText(zf::IDOK), "Retry");
  ASSERT_GT(f.messages.Count(), 0);
  EXPECT_EQ(f.messages.Last().text, "File(s) in selection listbox could not be calibrated");
  // The tip over the row is the engine's read error, outside it the general text.
  const int id = d->TipIdAt(0);
  EXPECT_NE(id, Dlg::kItemsFailed);
  EXPECT_NE(id, 0);
  QMouseEvent move(QEvent::MouseMove, d->List()->visualItemRect(d->List()->item(0)).center(), QPointF(), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(d->List()->viewport(), &move);
  const std::string tip = d->List()->toolTip().toStdString();
  EXPECT_FALSE(tip.empty());
  EXPECT_EQ(tip.find("%s"), std::string::npos);
  EXPECT_EQ(f.frame->GetStatusText(), tip);
  EXPECT_EQ(d->TipIdAt(5), Dlg::kItemsFailed);
  // The output is the source flipped, written as 16-bit FITS.
  ImageHandle h = nullptr;
  FileOptions o;
  o.name = f.out + "/a.fit";
  o.format = 0;
  ASSERT_EQ(IPR_OpenImageFile(&o, &h), IPR_OK);
  EXPECT_EQ(o.sampleType, 1);
  const std::vector<float> flipped = Pixels(h);
  IPR_DeleteImage(&h);
  for (int y = 0; y < 24; y += 5)
    for (int x = 0; x < 32; x += 7) ASSERT_EQ(flipped[static_cast<std::size_t>(y) * 32 + x], Ramp(0, x, 23 - y));
  // A processed file is not taken again while the dialog lives.
  f.Pick(*d, {a});
  EXPECT_EQ(Keys(*d), (std::vector<std::string>{bad}));
  // Retry after the file vanished: it stays, with the open error still.
  fs::remove(bad);
  d->Click(zf::IDOK);
  EXPECT_EQ(Keys(*d), (std::vector<std::string>{bad}));
  EXPECT_NE(d->FailureIdAt(0), 0);
  d->Click(zf::IDCANCEL);
}

TEST(BatchProcessDialog, AnExistingOutputIsSkippedInModeZero) {
  BatchFixture f;
  Store("BatchDisposeExisting", "0");
  // Color Balance passes over monochrome frames without failing them.
  f.Commands({Batch::kColorBalance, Batch::kMirror});
  const std::string a = f.Source("a.fit"), b = f.Source("b.fit"), c = f.Source("c.fit");
  std::ofstream(f.out + "/a.fit") << "old";
  auto d = f.Open();
  f.Pick(*d, {a, b, c});
  d->Click(zf::IDOK);
  EXPECT_EQ(Keys(*d), (std::vector<std::string>{a}));
  EXPECT_EQ(Bytes(f.out + "/a.fit"), "old");
  EXPECT_TRUE(fs::exists(f.out + "/b.fit") && fs::exists(f.out + "/c.fit"));
  ASSERT_GT(f.messages.Count(), 0);
  EXPECT_EQ(f.messages.Last().text, "1 files were skipped due to potential overwrite.");
  EXPECT_EQ(d->GetDlgItemText(zf::IDOK), "Retry");
  // A skipped entry keeps no failure of its own: its tip is the general text.
  EXPECT_EQ(d->FailureIdAt(0), 0);
  d->Click(zf::IDCANCEL);
}

TEST(BatchProcessDialog, OverwriteKeepsTheOldOutputWhenTheChainOrTheSaveFails) {
  BatchFixture f;
  Store("BatchDisposeExisting", "1");
  // A 10-pixel wide frame cannot be cropped: the chain fails after Flip.
  const std::string narrow = f.Source("narrow.fit", 10, 40);
  const std::string big = f.Source("big.fit", 128, 128);
  const std::string ok = f.Source("ok.fit");
  for (const char* name : {"narrow.fit", "big.fit", "ok.fit"}) std::ofstream(f.out + "/" + name) << "old " << name;
  f.Commands({Batch::kFlip, Batch::kCrop});
  auto d = f.Open();
  f.Pick(*d, {narrow});
  d->Click(zf::IDOK);
  EXPECT_EQ(Bytes(f.out + "/narrow.fit"), "old narrow.fit");
  EXPECT_EQ(d->FailureIdAt(0), 62493);
  d->Click(Dlg::kRemove);  // nothing selected: nothing removed
  d->List()->item(0)->setSelected(true);
  d->Click(Dlg::kRemove);
  EXPECT_EQ(d->List()->count(), 0);

  // A save cut short by a file-size limit: the engine's message, the old file kept.
  f.Commands({Batch::kFlip});
  d->UserSelect(Dlg::kCommandLists[1], 0);
  f.Pick(*d, {big, ok});
  {
    FileSizeLimit limit(16384);
    ASSERT_TRUE(limit.ok());
    d->Click(zf::IDOK);
  }
  EXPECT_EQ(Keys(*d), (std::vector<std::string>{big}));
  EXPECT_EQ(Bytes(f.out + "/big.fit"), "old big.fit");
  EXPECT_NE(d->FailureIdAt(0), 0);
  EXPECT_NE(Bytes(f.out + "/ok.fit"), "old ok.fit");
  d->Click(zf::IDCANCEL);
}

TEST(BatchProcessDialog, OverwriteIntoAReadOnlyFolderFailsBeforeTheChain) {
  BatchFixture f;
  Store("BatchDisposeExisting", "1");
  f.Commands({Batch::kCrop});  // would fail with 62493 on this frame
  const std::string narrow = f.Source("narrow.fit", 10, 40);
  const std::string readOnly = f.Source("ro.fit");
  std::ofstream(f.out + "/narrow.fit") << "old";
  std::ofstream(f.out + "/ro.fit") << "old";
  fs::create_directory(f.out + "/dir.fit");
  const std::string dirSource = f.Source("dir.fit");
  fs::permissions(f.out + "/ro.fit", fs::perms::owner_read | fs::perms::group_read);
  auto d = f.Open();
  f.Pick(*d, {readOnly, dirSource});
  f.Commands({});
  d->UserSelect(Dlg::kCommandLists[0], 0);
  d->Click(zf::IDOK);
  EXPECT_EQ(d->FailureIdAt(0), Dlg::kReadOnly);
  EXPECT_EQ(d->FailureIdAt(1), Dlg::kFolderExists);
  EXPECT_EQ(Bytes(f.out + "/ro.fit"), "old");
  d->Click(zf::IDCANCEL);

  fs::permissions(f.out, fs::perms::owner_read | fs::perms::owner_exec);
  auto e = f.Open();
  f.Pick(*e, {narrow});
  e->UserSelect(Dlg::kCommandLists[0], Batch::kCrop);
  e->Click(zf::IDOK);
  EXPECT_EQ(e->FailureIdAt(0), Dlg::kCannotReplace);
  EXPECT_EQ(Bytes(f.out + "/narrow.fit"), "old");
  fs::permissions(f.out, fs::perms::owner_all);
  e->Click(zf::IDCANCEL);
}

TEST(BatchProcessDialog, MoveToSubfolderCopiesTheOldOutputFirstAndNeverOverwritesABackup) {
  BatchFixture f;
  Store("BatchDisposeExisting", "2");
  Store("BatchBackupSubDir", "backup");
  const std::string a = f.Source("a.fit"), b = f.Source("b.fit");
  std::ofstream(f.out + "/a.fit") << "old a";
  std::ofstream(f.out + "/b.fit") << "old b";
  fs::create_directory(f.out + "/backup");
  std::ofstream(f.out + "/backup/b.fit") << "older b";
  auto d = f.Open();
  EXPECT_TRUE(d->IsDlgItemEnabled(Dlg::kBackupFolder));
  f.Pick(*d, {a, b});
  d->Click(zf::IDOK);
  EXPECT_EQ(Bytes(f.out + "/backup/a.fit"), "old a");
  EXPECT_NE(Bytes(f.out + "/a.fit"), "old a");
  EXPECT_EQ(Keys(*d), (std::vector<std::string>{b}));
  EXPECT_EQ(d->FailureIdAt(0), Dlg::kBackupCopyFailed);
  EXPECT_EQ(Bytes(f.out + "/backup/b.fit"), "older b");
  EXPECT_EQ(Bytes(f.out + "/b.fit"), "old b");
  d->Click(zf::IDCANCEL);

  // A file named like the backup folder, and a read-only backup folder.
  struct Case {
    const char* sub;
    int id;
  };
  std::ofstream(f.out + "/plain") << "x";
  fs::create_directory(f.out + "/locked");
  fs::permissions(f.out + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
  for (const Case& c : {Case{"plain", Dlg::kBackupIsFile}, Case{"locked", Dlg::kBackupReadOnly}}) {
    Store("BatchBackupSubDir", c.sub);
    auto e = f.Open();
    f.Pick(*e, {b});
    e->Click(zf::IDOK);
    EXPECT_EQ(e->FailureIdAt(0), c.id) << c.sub;
    e->Click(zf::IDCANCEL);
  }
  // A backup folder that cannot be made (a name longer than any file system
  // takes, which holds for every user, root included).
  const std::string tooLong(300, 'b');
  Store("BatchBackupSubDir", tooLong);
  auto g = f.Open();
  f.Pick(*g, {b});
  g->Click(zf::IDOK);
  EXPECT_EQ(g->FailureIdAt(0), Dlg::kBackupNotCreated);
  EXPECT_EQ(Bytes(f.out + "/b.fit"), "old b");
  g->Click(zf::IDCANCEL);
}

TEST(BatchProcessDialog, SuffixesNamesAndTheSourceFolder) {
  BatchFixture f;
  const std::string a = f.Source("m31.tif.fit");
  CZylarDoc* untitled = f.Doc(20, 20);
  auto d = f.Open();
  BatchItem file{a, nullptr, false};
  struct Case {
    const char* suffix;
    std::string output;
  };
  for (const Case& c : {Case{"", f.out + "/m31.tif.fit"}, Case{"-x.fts", f.out + "/m31.tif-x.fts"},
                        Case{"-x", f.out + "/m31.tif-x.fit"}}) {
    d->m_strSuffix = c.suffix;
    int failure = 0;
    EXPECT_EQ(d->OutputPath(file, &failure), c.output) << c.suffix;
    EXPECT_EQ(failure, 0);
  }
  // Open images: the display name with '/' as '-', in the source folder only
  // when the document came from a file.
  BatchItem image{" Untitled1/2", untitled->image, false};
  d->m_strSuffix = "-x";
  int failure = 0;
  EXPECT_EQ(d->OutputPath(image, &failure), f.out + "/Untitled1-2-x.fit");
  d->Click(Dlg::kSourceFolder);
  EXPECT_EQ(d->GetDlgItemText(Dlg::kDestination), "{original source directory}");
  EXPECT_EQ(d->OutputPath(file, &failure), f.src + "/m31.tif-x.fit");
  EXPECT_EQ(d->OutputPath(image, &failure), "");
  EXPECT_EQ(failure, Dlg::kNeverSaved);
  // The run of that image: it stays with 62090, its pixels untouched.
  f.toPick = {{untitled->image, "Untitled1/2"}};
  const std::vector<float> before = Pixels(untitled->image);
  d->UserSelect(Dlg::kCommandLists[0], Batch::kFlip);
  d->Click(Dlg::kSelectImages);
  EXPECT_EQ(Keys(*d), (std::vector<std::string>{" Untitled1/2"}));
  d->m_strSuffix.clear();
  d->Click(zf::IDOK);
  EXPECT_EQ(d->FailureIdAt(0), Dlg::kNeverSaved);
  EXPECT_EQ(Pixels(untitled->image), before);
  // "Show path" off marks open images, on shows the key; files show their name.
  EXPECT_EQ(d->List()->DisplayText(image), "[Image] Untitled1/2");
  EXPECT_EQ(d->List()->DisplayText(file), "m31.tif.fit");
  d->Click(Dlg::kShowPath);
  EXPECT_EQ(d->List()->DisplayText(file), a);
  d->Click(zf::IDCANCEL);
}

TEST(BatchProcessDialog, AnOpenImageIsProcessedInPlaceAndGetsItsPixelsBackWhenTheChainFails) {
  BatchFixture f;
  CZylarDoc* doc = f.Doc(12, 30);
  const std::vector<float> before = Pixels(doc->image);
  f.toPick = {{doc->image, "Narrow"}};
  // Flip succeeds, Crop fails on 12 pixels: the flip is taken back.
  f.Commands({Batch::kFlip, Batch::kCrop});
  auto d = f.Open();
  d->Click(Dlg::kSelectImages);
  d->Click(zf::IDOK);
  EXPECT_EQ(d->FailureIdAt(0), 62493);
  EXPECT_EQ(Pixels(doc->image), before);
  EXPECT_EQ(doc->width, 12);
  EXPECT_TRUE(fs::is_empty(f.out));  // open images are never written
  // Flip alone: in place, the entry leaves, the dialog closes with OK.
  d->UserSelect(Dlg::kCommandLists[1], 0);
  d->Click(zf::IDOK);
  EXPECT_EQ(d->List()->count(), 0);
  EXPECT_EQ(d->Result(), zf::IDOK);
  const std::vector<float> after = Pixels(doc->image);
  EXPECT_EQ(after[0], before[static_cast<std::size_t>(29) * 12]);
  EXPECT_TRUE(fs::is_empty(f.out));
}

// The image at the item's start comes back even when a Crop in the chain
// replaced the document's undo copy with its own before a later command
// failed.
TEST(BatchProcessDialog, AFailureAfterACropGivesBackTheImageOfTheItemsStart) {
  BatchFixture f;
  CZylarDoc* doc = f.Doc(1100, 32);
  ImageSlot* s = IPR_FindImageSlot(doc->image);
  s->pixelWidth = 1000.0f;
  s->pixelHeight = 1.0f;
  const std::vector<float> before = Pixels(doc->image);
  zf::WriteProfileValue(zf::DialogValueName(143, "Width"), "1090");
  zf::WriteProfileValue(zf::DialogValueName(143, "Height"), "20");
  // 1090 x 1000 is beyond the engine's largest image: Make Pixels Square fails.
  f.Commands({Batch::kFlip, Batch::kCrop, Batch::kMakePixelsSquare});
  f.toPick = {{doc->image, "Wide"}};
  auto d = f.Open();
  d->Click(Dlg::kSelectImages);
  d->Click(zf::IDOK);
  EXPECT_EQ(d->FailureIdAt(0), 62489);
  EXPECT_EQ(doc->width, 1100);
  EXPECT_EQ(doc->height, 32);
  EXPECT_EQ(IPR_FindImageSlot(doc->image)->width, 1100);
  EXPECT_EQ(Pixels(doc->image), before);
  d->Click(zf::IDCANCEL);
}

TEST(BatchProcessDialog, SettingsBadInputAndTheFileChooser) {
  BatchFixture f;
  Store("BatchDestinationPath", ".");
  Store("BatchPrefFileType", "3");
  Store("BatchLastSource", f.src);
  Store("ProcessingCommand2", "8");
  Store("ProcessingCommand5", "42");
  TheFileOptions().save.sampleType = 2;
  TheFileOptions().save.autoStretch = 1;
  auto d = f.Open();
  EXPECT_EQ(d->DestinationPath(), QCoreApplication::applicationDirPath().toStdString() + "/");
  EXPECT_EQ(d->GetCurSel(Dlg::kCommandLists[2]), 8);
  EXPECT_EQ(d->GetCurSel(Dlg::kCommandLists[5]), 8);  // clamped
  EXPECT_EQ(d->GetCount(Dlg::kCommandLists[0]), 9);
  EXPECT_EQ(d->GetLBText(Dlg::kCommandLists[0], 5), "Convert Raw To Color");
  EXPECT_FALSE(d->IsDlgItemEnabled(Dlg::kBackupFolder));
  EXPECT_FALSE(d->IsDlgItemEnabled(Dlg::kRemove));
  // An empty list.
  d->Click(zf::IDOK);
  ASSERT_EQ(f.messages.Count(), 1);
  EXPECT_EQ(f.messages.Last().text, "No images were selected");
  // The chooser: title, all files first, the stored filter and folder.
  const std::string a = f.Source("a.fit"), b = f.Source("b.fit");
  FilePickAnswer answer{{a, b}, 2, f.src};
  f.picks->answers.push_back(answer);
  d->Click(Dlg::kSelectFiles);
  ASSERT_EQ(f.picks->requests.size(), 1u);
  const FilePickRequest& r = f.picks->requests.back();
  EXPECT_EQ(r.title, "Select files to convert");
  ASSERT_FALSE(r.filters.empty());
  EXPECT_NE(r.filters.front().second.find("*.*"), std::string::npos);
  EXPECT_EQ(r.filterIndex, 3);
  EXPECT_EQ(r.folder, f.src);
  EXPECT_EQ(Stored("BatchLastSource"), f.src);
  EXPECT_EQ(Keys(*d).size(), 2u);
  // A suffix with a character no name may hold stops the run with a beep.
  for (const char* suffix : {"<", ">", ":", "\"", "/", "\\", "|"}) {
    d->m_strSuffix = suffix;
    f.beeps.Clear();
    d->Click(zf::IDOK);
    EXPECT_EQ(f.beeps.Beeps(), std::vector<int>{-2}) << suffix;
    EXPECT_EQ(Keys(*d).size(), 2u) << suffix;
  }
  EXPECT_FALSE(fs::exists(f.out + "/a.fit"));
  d->m_strSuffix.clear();
  // The destination from the Select Folder dialog.
  bool chose = false;
  using Folder = zylar::folders::CSelectFolderDlg;
  Later([] { return batchtest::ShownWindow<Folder>() != nullptr; }, [&] {
    Folder* s = batchtest::ShownWindow<Folder>();
    s->UserType(Folder::kHistoryCombo, f.out);
    s->Click(Folder::kGo);
    chose = s->GetPath() == f.out + "/";
    s->Click(zf::IDOK);
  });
  d->Click(Dlg::kPath);
  EXPECT_TRUE(chose);
  EXPECT_EQ(d->DestinationPath(), f.out + "/");
  EXPECT_EQ(d->GetDlgItemText(Dlg::kDestination), f.out + "/");
  // IEEE float output; the program's save options are left as they were.
  d->UserSelect(Dlg::kSizeFormat, 1);
  d->Click(zf::IDOK);
  EXPECT_EQ(TheFileOptions().save.sampleType, 2);
  EXPECT_EQ(TheFileOptions().save.autoStretch, 1);
  EXPECT_EQ(d->Result(), zf::IDOK);
  FileOptions o;
  o.name = f.out + "/a.fit";
  o.format = 0;
  ImageHandle h = nullptr;
  ASSERT_EQ(IPR_OpenImageFile(&o, &h), IPR_OK);
  EXPECT_EQ(o.sampleType, 3);
  IPR_DeleteImage(&h);
  EXPECT_EQ(Stored("PixelFormat"), "1");
  EXPECT_EQ(Stored("BatchSubformat"), "3");
  EXPECT_EQ(Stored("BatchDestinationPath"), f.out + "/");
  EXPECT_EQ(Stored("ProcessingCommand2"), "8");
}

// The plain pick of several files that a chooser offers unless it answers
// itself: a Qt file dialog with the filters, the one to start with, the
// folder, and the answer's filter and first text.
TEST(BatchProcessDialog, TheChoosersOwnPickShowsTheFiltersAndReportsTheChoice) {
  BatchFixture f;
  const std::string a = f.Source("a.fit"), b = f.Source("b.fit");
  struct Plain final : FileChooser {
    bool PromptFileNames(std::string&, int, unsigned, FileDialogKind, FileDialogContext*,
                         std::vector<std::string>&) override {
      return false;
    }
  } plain;
  FilePickRequest request;
  request.title = "Select files to convert";
  request.filters = {{"All Files (*.*)", "*.*"}, {"FITS Files (*.fit;*.fts)", "*.fit;*.fts"}};
  request.filterIndex = 2;
  request.folder = f.src;
  QStringList filters;
  QString shownFilter, shownFolder, title;
  Later([] { return batchtest::ShownWindow<QFileDialog>() != nullptr; }, [&] {
    QFileDialog* d = batchtest::ShownWindow<QFileDialog>();
    filters = d->nameFilters();
    shownFilter = d->selectedNameFilter();
    shownFolder = d->directory().absolutePath();
    title = d->windowTitle();
    d->selectFile("\"a.fit\" \"b.fit\"");
    QMetaObject::invokeMethod(d, "accept");
  });
  FilePickAnswer answer;
  ASSERT_TRUE(plain.PickFiles(nullptr, request, answer));
  EXPECT_EQ(title.toStdString(), "Select files to convert");
  EXPECT_EQ(filters, (QStringList{"All Files (*.*)", "FITS Files (*.fit *.fts)"}));
  EXPECT_EQ(shownFilter.toStdString(), "FITS Files (*.fit *.fts)");
  EXPECT_EQ(shownFolder.toStdString(), f.src);
  EXPECT_EQ(answer.files.size(), 2u);
  EXPECT_EQ(answer.filterIndex, 2);
  EXPECT_EQ(answer.first, f.src);
}

TEST(BatchProcessProgram, TheCommandOpensTheDialogUnderTheToolLock) {
  BatchFixture f;
  CZylarDoc* doc = f.Doc(20, 20);
  InstallProcessingDialogs();
  zf::CmdUI ui(cmd::kBatchProcess);
  f.frame->Router().Update(ui);
  EXPECT_TRUE(ui.Enabled());
  TheFileOptions().save.sampleType = 2;
  bool opened = false, locked = false, viewOff = false, imagesOn = false;
  QImage shot;
  std::vector<QRect> parts;
  Later([] { return batchtest::ShownWindow<Dlg>() != nullptr; }, [&] {
    Dlg* d = batchtest::ShownWindow<Dlg>();
    opened = d->windowTitle() == "Batch Process";
    locked = f.frame->IsToolLocked();
    viewOff = !ViewOfDoc(doc)->isEnabled() || !ViewOfDoc(doc)->GetParentFrame()->isEnabled();
    imagesOn = d->IsDlgItemEnabled(Dlg::kSelectImages);
    shot = d->grab().toImage();
    for (int id : Dlg::kCommandLists) parts.push_back(batchtest::RectIn(d, d->GetDlgItem(id)));
    parts.push_back(batchtest::RectIn(d, d->GetDlgItem(Dlg::kDestination)));
    parts.push_back(batchtest::RectIn(d, d->GetDlgItem(Dlg::kList)));
    d->Click(zf::IDCANCEL);
  });
  EXPECT_TRUE(f.Run(cmd::kBatchProcess));
  Pump();
  EXPECT_TRUE(opened);
  EXPECT_TRUE(locked);
  EXPECT_TRUE(viewOff);
  EXPECT_TRUE(imagesOn);
  EXPECT_FALSE(f.frame->IsToolLocked());
  EXPECT_TRUE(ViewOfDoc(doc)->isEnabled() && ViewOfDoc(doc)->GetParentFrame()->isEnabled());
  EXPECT_EQ(TheFileOptions().save.sampleType, 2);  // given back at the end
  ASSERT_FALSE(shot.isNull());
  shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/batch-process.png"));
  ASSERT_EQ(parts.size(), 8u);
  batchtest::ExpectPartsInPicture(shot, parts, true);
}

}  // namespace
