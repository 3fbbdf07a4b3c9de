/*
 * Runs the program's open and save prompts on a Qt file dialog embedded in a host window with
 * extra controls for format, size, compression and file details. PromptFileNames looks up the
 * kind's options record, folder and filter, and Run then shows the matching dialog modally.
 * Signals from the embedded dialog drive OnSelChange, OnTypeChange, OnFolderChange and OnFileOk,
 * which work on a copied context whose options pointer still leads to the shared record.
 * CreateFileDialogs must have made the dialogs before a prompt can succeed. The records are read
 * from the settings there and written back by DestroyFileDialogs.
 */
#include "filedlg/FileDialogs.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <filesystem>

#include "app/MainFrame.h"
#include "engine/Utilities.h"
#include "framework/DialogItems.h"
#include "framework/Format.h"
#include "framework/Services.h"
#include "framework/Strings.h"
#include "framework/WindowUtils.h"
#include "platform/MessageSink.h"
#include "shell/DefaultExtensions.h"
#include "shell/ErrorReport.h"
#include "shell/Settings.h"

namespace zf = zylar::fw;
namespace zp = zylar::platform;
using namespace filedlg_id;

namespace {

// Settings rows of the four uses and the options records.
namespace row {
// Row numbers are separate for integers, bools, blocks and texts, so the 0 of kSaveChoices and the
// 0 of kOpenFolder do not clash. A row must go to the getter and setter of its own type.
constexpr int kOpenFormat = 6;        // "FileOpen_fmtt"
constexpr int kOpenSample = 7;        // "FileOpen_rawt"
constexpr int kOpenFilter = 11;       // "FileOpen_filx"
constexpr int kSaveFormat = 13;       // "FileSave_fmtt"
constexpr int kSaveSample = 14;       // "FileSave_rawt"
constexpr int kSaveCompression = 15;  // "FileSave_cprt"
constexpr int kSaveFilter = 16;       // "FileSave_filx"
constexpr int kCalFormat = 29;        // "ProcCalb_fmtt"
constexpr int kCalSample = 30;        // "ProcCalb_rawt"
constexpr int kCalFilter = 33;        // "ProcCalb_filx"
constexpr int kCombineFilter = 62;    // "FileComb_filx"
constexpr int kSaveAutoStretch = 18;  // bool "FileSave_auts"
constexpr int kSaveChoices = 0;       // block "FileSave_cprs"
constexpr int kOpenFolder = 0;        // text "FileOpen_idir"
constexpr int kCombineFolder = 1;     // "FileComb_idir"
constexpr int kSaveFolder = 2;        // "FileSave_idir"
constexpr int kCalFolder = 3;         // "ProcCalb_idir"
}  // namespace row

// The first five filters stand in the order of the image formats, so a filter index from 0 to 4 is
// also a format number, and OnTypeChange relies on this. Index 5 is All Files, the one filter that
// leaves the Format list open to the user.
constexpr int kFilterCount = 6;
constexpr int kAllFilesIndex = 5;
constexpr int kOutOfMemory = -897;

// Texts.
constexpr int kFormatNames[5] = {28805, 28807, 28808, 28809, 28810};
// Indexed by sample type. RefillSaveLists offers the first two for TIFF and PNG, so changing the
// order would change what those formats can be given.
constexpr int kSampleNames[4] = {28821, 28822, 28823, 28820};
// Each pair is the description shown in the list, then the semicolon-separated patterns that are
// matched.
constexpr int kFilterTexts[kFilterCount][2] = {{28940, 28941}, {28942, 28943}, {28944, 28945},
                                               {28946, 28947}, {28948, 28949}, {28950, 28951}};
constexpr int kUncompressed = 28952;
constexpr int kPackbits = 28953;
constexpr int kQuality = 28954;
constexpr int kCompressed = 28955;
constexpr int kNone = 28956;
constexpr int kFilterLabelText = 28957;
constexpr int kFileNotFound = 28958;
constexpr int kPathNotFound = 28959;
constexpr int kReplaceFile = 28960;

std::string Text(int id) { return std::string(zf::LoadText(id)); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

FileOptions* OpenOptions() { return &TheFileOptions().open; }
FileOptions* CalibrationOptions() { return &TheFileOptions().calibration; }
FileOptions* SaveOptions() { return &TheFileOptions().save; }

// KindEntry takes the kind's number as the index, so the rows must keep the order of the
// enumeration's values. Open and Combine have their own folder and filter rows but share one
// options record. A format chosen while combining therefore also shows in the next Open, and
// PromptFileNames has to set the record's kind again for each run.
const FileDialogKindEntry kKinds[4] = {
    {FileDialogKind::Open, true, row::kOpenFolder, row::kOpenFilter, true, &OpenOptions},
    {FileDialogKind::Combine, true, row::kCombineFolder, row::kCombineFilter, true, &OpenOptions},
    {FileDialogKind::Calibration, true, row::kCalFolder, row::kCalFilter, true, &CalibrationOptions},
    {FileDialogKind::Save, false, row::kSaveFolder, row::kSaveFilter, true, &SaveOptions},
};

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  if (end.size() > text.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()), [](char a, char b) {
    // The casts matter for bytes above 127: where char is signed they would reach tolower as
    // negative numbers, which is undefined.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The formats whose Size Format list can be used. For the others FormatComboSelChange disables the
// list and shows it without a selection.
bool SampleListEnabled(int format) {
  return format == kImageFormatFits || format == kImageFormatTiff || format == kImageFormatPng;
}

// Qt wants blanks between the patterns of a name filter.
QString QtNameFilter(const FileFilterEntry& entry) {
  QStringList patterns;
  for (const std::string& p : SplitPatterns(entry.patterns)) patterns << Q(p);
  // The description is cut at its own bracket because the patterns are added again with blanks. "X
  // (*.a;*.b)" with the patterns "*.a;*.b" becomes "X (*.a *.b)". Without a bracket the search
  // gives npos and substr keeps the whole text.
  const std::size_t open = entry.description.find(" (");
  return QStringLiteral("%1 (%2)").arg(Q(entry.description.substr(0, open)), patterns.join(u' '));
}

// Fills Size Format (two entries for TIFF and PNG when saving, else four)
// and Compression Type (the format's list, enabled only with a choice) of
// the hook window, and selects the options' values.
void RefillSaveLists(FileDialogContext& context) {
  zf::CDialog* w = context.hookWindow;
  FileOptions& o = *context.options;
  const int format = std::clamp(o.format, 0, kImageFormatCount - 1);
  const bool twoSizes = format == kImageFormatTiff || format == kImageFormatPng;
  // A sample type of 2 or 3, left over from a format with four sizes, has no entry in the
  // two-entry list, so it falls back to the first one before the list is filled and selected.
  if (twoSizes && o.sampleType > 1) o.sampleType = 0;
  w->ResetContent(kSize);
  for (int i = 0; i < (twoSizes ? 2 : 4); ++i) w->AddString(kSize, Text(kSampleNames[i]));
  w->SetCurSel(kSize, o.sampleType);

  w->ResetContent(kCompression);
  switch (format) {
    case kImageFormatFits: w->AddString(kCompression, Text(kUncompressed)); break;
    case kImageFormatTiff:
      w->AddString(kCompression, Text(kUncompressed));
      w->AddString(kCompression, Text(kPackbits));
      break;
    case kImageFormatJpeg:
      // Sixteen steps of 5 per cent: index 0 is quality 100, index 9 is 55 and index 15 is 25. The
      // number of steps has to agree with the JPEG row in CompressionChoiceCount, which limits the
      // selection.
      for (int i = 0; i < 16; ++i)
        w->AddString(kCompression, zf::FormatPrintf(zf::LoadText(kQuality), 100 - 5 * i));
      break;
    case kImageFormatPng: w->AddString(kCompression, Text(kCompressed)); break;
    default: w->AddString(kCompression, Text(kNone)); break;
  }
  const int count = CompressionChoiceCount(format, o.sampleType);
  // jpegQualityIndex holds the current compression choice of whichever format is active, not just
  // JPEG. It is taken from the format's own slot in formatChoices, so that going from one format
  // to another and back restores the earlier choice. With a count of 1 the index can only be 0,
  // and the list is disabled below.
  o.jpegQualityIndex = std::clamp(std::min(o.formatChoices[format], count - 1), 0, std::max(0, count - 1));
  w->SetCurSel(kCompression, o.jpegQualityIndex);
  w->EnableDlgItem(kCompression, count > 1);
}

// The folder itself when it exists, else the nearest one above it.
std::string ExistingFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path p(folder);
  // Climbs one level at a time, so "/data/2020/x" with only "/data" present gives "/data". The
  // loop ends at the root, whose parent is itself, or when a relative path has run out, and the
  // home folder is the answer then. The error code keeps an unreadable folder from throwing; it
  // just counts as not a folder.
  while (!p.empty()) {
    if (std::filesystem::is_directory(p, ec)) return p.generic_string();
    const std::filesystem::path up = p.parent_path();
    if (up == p) break;
    p = up;
  }
  return QDir::homePath().toStdString();
}

// One runner serves all the dialogs. It is held inside a function so that it exists from the first
// call on, whatever the order in which static objects are set up.
std::function<bool()>& StretchRunner() {
  static std::function<bool()> runner;
  return runner;
}

}  // namespace

// ---------------------------------------------------------------------------
// Table, records, filter

const FileDialogKindEntry& KindEntry(FileDialogKind kind) {
  // A number outside the table gives the nearest end row instead of reading past it, so the
  // reference returned is valid for the whole run of the program.
  const int k = std::clamp(static_cast<int>(kind), 0, 3);
  return kKinds[k];
}

int CompressionChoiceCount(int format, int sampleType) {
  // One row per format; the count does not depend on the sample type.
  static constexpr int kCounts[5][4] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {16, 16, 16, 16}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  // Out of range gives 0, which callers must allow for: RefillSaveLists takes the count less one
  // as its upper limit and guards it with max(0, ...), and FormatComboSelChange then refuses every
  // selection.
  if (format < 0 || format > 4 || sampleType < 0 || sampleType > 3) return 0;
  return kCounts[format][sampleType];
}

// Fills the three records from the settings and forces the numbers into range, because they are
// later used as list and array indexes. CreateFileDialogs calls it when the dialogs are made;
// values changed in the records since the last SaveFileOptions are overwritten.
void LoadFileOptions() {
  auto format = [](int r) { return std::clamp(GetSettingInt(r), 0, kImageFormatCount - 1); };
  auto sample = [](int r) { return std::clamp(GetSettingInt(r), 0, 3); };
  FileOptionRecords& records = TheFileOptions();
  records.open.kind = static_cast<int>(FileDialogKind::Open);
  records.open.format = format(row::kOpenFormat);
  records.open.sampleType = sample(row::kOpenSample);
  records.calibration.kind = static_cast<int>(FileDialogKind::Calibration);
  records.calibration.format = format(row::kCalFormat);
  records.calibration.sampleType = sample(row::kCalSample);

  FileOptions& save = records.save;
  save.kind = static_cast<int>(FileDialogKind::Save);
  std::int32_t choices[5] = {0, 0, 0, 0, 0};
  // The stored size is asked for first and must be exactly that of five 32-bit values, 20 bytes,
  // before the block is read into the array. With another size, or a short read, the choices all
  // go back to 0 with a beep.
  if (GetSettingBlock(nullptr, row::kSaveChoices, 0, 0) != static_cast<int>(sizeof choices) ||
      GetSettingBlock(choices, row::kSaveChoices, sizeof choices, 0) != static_cast<int>(sizeof choices)) {
    std::fill(std::begin(choices), std::end(choices), 0);
    WarningBeep();
  }
  // The limits follow the count table: format 1 keeps 0 to 1, format 2 keeps 0 to 15 and the
  // others can only be 0. A stored 18 for format 2 therefore becomes 15.
  for (int f = 0; f < 5; ++f) save.formatChoices[f] = std::clamp(choices[f], 0, CompressionChoiceCount(f, 0) - 1);
  save.format = format(row::kSaveFormat);
  save.sampleType = sample(row::kSaveSample);
  save.jpegQualityIndex = std::clamp(GetSettingInt(row::kSaveCompression), 0, 20);
  save.autoStretch = GetSettingBool(row::kSaveAutoStretch) ? 1 : 0;
}

// Writes the records back to the rows LoadFileOptions reads. The choices go through a local array
// of 32-bit values so that the block has the 20 bytes the loader insists on. The file name is not
// stored.
void SaveFileOptions() {
  const FileOptionRecords& records = TheFileOptions();
  SetSettingInt(row::kOpenFormat, records.open.format);
  SetSettingInt(row::kOpenSample, records.open.sampleType);
  SetSettingInt(row::kCalFormat, records.calibration.format);
  SetSettingInt(row::kCalSample, records.calibration.sampleType);
  const FileOptions& save = records.save;
  std::int32_t choices[5];
  for (int f = 0; f < 5; ++f) choices[f] = save.formatChoices[f];
  SetSettingBlock(row::kSaveChoices, choices, sizeof choices, 0);
  SetSettingInt(row::kSaveFormat, save.format);
  SetSettingInt(row::kSaveSample, save.sampleType);
  SetSettingInt(row::kSaveCompression, save.jpegQualityIndex);
  SetSettingBool(row::kSaveAutoStretch, save.autoStretch ? 1 : 0);
}

// Puts item at position start of a semicolon-separated list, moving it there if it is already
// present and adding it if not. With start 0, "*.fit;*.fts" and the item "*.fts", the hit is at 6,
// erasing six characters from 5 leaves "*.fit", and the insertion gives "*.fts;*.fit". The default
// extension thus becomes the first pattern.
void MoveExtensionFirst(std::string& list, std::size_t start, std::string_view item) {
  if (item.empty() || start > list.size()) return;
  const std::string lowerList = Lower(list);
  const std::string lowerItem = Lower(std::string(item));
  auto bounded = [&](std::size_t at) {
    // A match counts only as a whole pattern. In "*.fits;*.fit" the search for "*.fit" first hits
    // 0, where an "s" follows, and goes on to 7, which has a separator before it and the end of
    // the list after it. Brackets count as borders because descriptions carry their patterns
    // inside them.
    const bool before = at == 0 || list[at - 1] == '(' || list[at - 1] == ';';
    const std::size_t end = at + item.size();
    const bool after = end == list.size() || list[end] == ')' || list[end] == ';';
    return before && after;
  };
  std::size_t hit = std::string::npos;
  for (std::size_t at = lowerList.find(lowerItem, start); at != std::string::npos;
       at = lowerList.find(lowerItem, at + 1)) {
    if (bounded(at)) {
      hit = at;
      break;
    }
  }
  if (hit == start) return;
  if (hit != std::string::npos) {
    // The separator in front of it goes with it (a hit past start has one).
    list.erase(hit - 1, item.size() + 1);
  }
  list.insert(start, std::string(item) + ";");
}

std::vector<FileFilterEntry> BuildFileFilter() {
  std::vector<FileFilterEntry> entries;
  for (int i = 0; i < kFilterCount; ++i) {
    FileFilterEntry e{Text(kFilterTexts[i][0]), Text(kFilterTexts[i][1])};
    if (i < kImageFormatCount) {
      const std::string ext = GetDefaultExtension(i);
      if (!ext.empty()) {
        const std::string item = "*." + ext;
        const std::size_t open = e.description.find('(');
        // The description and the pattern list are reordered alike, so that what the user reads
        // agrees with what is matched. The offset of one keeps the opening bracket in front of the
        // moved pattern.
        if (open != std::string::npos) MoveExtensionFirst(e.description, open + 1, item);
        MoveExtensionFirst(e.patterns, 0, item);
      }
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<std::string> SplitPatterns(std::string_view patterns) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= patterns.size()) {
    // A missing separator gives npos, which min turns into the end of the text, so the last
    // pattern needs no semicolon after it. Empty pieces are dropped: "*.a;;*.b" gives two patterns
    // and an empty text gives none.
    const std::size_t end = std::min(patterns.find(';', at), patterns.size());
    if (end > at) out.emplace_back(patterns.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// ---------------------------------------------------------------------------
// The choices

void CollectInput(FileDialogContext& context) {
  FileOptions& o = *context.options;
  std::string path;
  if (context.dialogWindow) {
    const std::string spec = context.dialogWindow->GetDlgItemText(kFileName);
    if (!spec.empty()) {
      // An absolute name stands by itself; anything else is joined to the folder on show. Quotes
      // are dealt with after the join, so a quoted name takes the second way even when an absolute
      // path is inside the quotes.
      if (spec.front() == '/') {
        path = spec;
      } else {
        std::string folder = context.dialogWindow->Folder();
        if (!folder.empty() && folder.back() != '/') folder += '/';
        path = folder + spec;
      }
    }
  }
  o.name = IPR_UnquotePath(path);
  if (!IsOpenKind(o) && context.hookWindow)
    o.autoStretch = context.hookWindow->IsDlgButtonChecked(kAutoStretch) == zf::BST_CHECKED ? 1 : 0;
}

// Collects the current name and shows its details, those of the file when opening or of the image
// to be written when saving. It does nothing while the context is initialising, so filling the
// lists at the start of a run does not read the file again for each one; OnSelChange ends that
// state and makes the first real call.
void RefreshFileDetails(FileDialogContext& context) {
  if (context.initialising || !context.options || !context.hookWindow) return;
  FileOptions& o = *context.options;
  const bool open = IsOpenKind(o);
  if (open) {
    // Cleared before the read so that a name which is empty or cannot be read does not keep the
    // format and pixel sizes of the file looked at before.
    o.detectedFormat = -1;
    o.pixelWidth = o.pixelHeight = FLT_MAX;
  }
  CollectInput(context);
  std::string text;
  if (!o.name.empty()) {
    zf::WaitCursor wait;
    if (open) IPR_GetFileInfo(&o, &text);
    else if (context.image) IPR_GeFileSaveInf(context.image, &o, &text);
  }
  // The shared dialog's own setter also turns line ends into the form its text box takes; another
  // hook window gets the text as it is.
  if (auto* own = dynamic_cast<CSharedFileDialog*>(context.hookWindow)) own->SetDetailsText(text);
  else context.hookWindow->SetDlgItemText(kDetails, text);
  if (open && o.detectedFormat >= 0 && o.detectedFormat < kImageFormatCount && !context.formatChosen) {
    // The format found in the file is adopted unless the user has chosen one for this selection.
    // The last argument, 1, is essential: FormatComboSelChange would otherwise call this method
    // again, which would detect the same format and call back without end.
    o.format = o.detectedFormat;
    context.hookWindow->SetCurSel(kFormat, o.format);
    FormatComboSelChange(context, kFormat, o.format, 1);
  }
}

// Keeps a save name's extension in step with the format, replacing only an extension recorded as
// appended. With default extensions fit and tif, "m31" becomes "m31.fit" and, on a change to TIFF,
// "m31.tif". A name such as "m31.v2" already has a dot and stays as it is. It reads and writes the
// name box directly, not the record.
void CompleteFileExtension(FileDialogContext& context, int format) {
  if (format < 0 || !context.options || IsOpenKind(*context.options) || !context.dialogWindow) return;
  const std::string before = context.dialogWindow->GetDlgItemText(kFileName);
  // A name typed in quotes keeps its extension inside them.
  const bool quoted = before.size() >= 2 && before.front() == '"' && before.back() == '"' &&
                      before.find('"', 1) == before.size() - 1;
  std::string name = quoted ? before.substr(1, before.size() - 2) : before;
  // The recorded extension is removed only when the format differs and the name still ends in it.
  // If the user has typed over it, the name is kept, but the record is dropped either way so that
  // it cannot match a later name by chance.
  if (format != context.appendedFormat) {
    if (!name.empty() && !context.appendedExtension.empty() && EndsWithNoCase(name, context.appendedExtension))
      name.resize(name.size() - context.appendedExtension.size());
    context.appendedExtension.clear();
    context.appendedFormat = -1;
  }
  if (!name.empty() && name.find('.') == std::string::npos) {
    const std::string ext = GetDefaultExtension(format);
    if (!ext.empty()) {
      context.appendedExtension = "." + ext;
      context.appendedFormat = format;
      name += context.appendedExtension;
    }
  }
  if (quoted) name = '"' + name + '"';
  if (name != before) {
    context.dialogWindow->SetDlgItemText(kFileName, name);
    context.dialogWindow->SelectAllText(kFileName);
  }
}

// Applies a selection in one of the three lists to the options record and brings the dependent
// lists into line. It serves both user choices and calls from code. A quiet value of 1 stops the
// refresh of the details after a format change; the size and compression branches do not look at
// it.
void FormatComboSelChange(FileDialogContext& context, int id, int sel, int quiet) {
  if (!context.options || !context.hookWindow) return;
  FileOptions& o = *context.options;
  zf::CDialog* w = context.hookWindow;
  const bool open = IsOpenKind(o);
  if (id == kFormat) {
    const bool known = sel >= 0 && sel < kImageFormatCount;
    // A choice outside the list is FITS.
    o.format = known ? sel : kImageFormatFits;
    if (!known) w->SetCurSel(kFormat, o.format);
    if (!open) {
      // The name is completed before the details are refreshed below, since the refresh collects
      // the name from the box again. The lists are refilled before the size is set, because the
      // refill selects a size itself and may lower sampleType; -1 then blanks the list for formats
      // without sizes.
      CompleteFileExtension(context, o.format);
      RefillSaveLists(context);
      const bool sizes = SampleListEnabled(o.format);
      w->EnableDlgItem(kSize, sizes);
      w->SetCurSel(kSize, sizes ? o.sampleType : -1);
    }
    if (known && quiet != 1) RefreshFileDetails(context);
  } else if (id == kSize) {
    o.sampleType = sel;
    if (!open) RefillSaveLists(context);
    // Opening has no use for a size, and an index outside the four or a format without sizes
    // cannot keep one, so the record returns to 0 and no refresh follows.
    if (sel < 0 || sel > 3 || !SampleListEnabled(o.format) || open) {
      o.sampleType = 0;
      if (w->IsDlgItemEnabled(kSize)) w->SetCurSel(kSize, 0);
      return;
    }
    if (!open) w->SetCurSel(kSize, o.sampleType);
    RefreshFileDetails(context);
  } else if (id == kCompression) {
    o.jpegQualityIndex = sel;
    const int format = std::clamp(o.format, 0, kImageFormatCount - 1);
    if (sel >= 0 && sel <= 20 && sel < CompressionChoiceCount(format, o.sampleType)) {
      // The choice is stored per format as well as in jpegQualityIndex; without the slot the next
      // RefillSaveLists would bring back the old value. A refused selection resets the list but
      // leaves the slot alone.
      o.formatChoices[format] = sel;
      RefreshFileDetails(context);
    } else {
      o.jpegQualityIndex = 0;
      w->SetCurSel(kCompression, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// The embedded dialog

CEmbeddedFileDialog::CEmbeddedFileDialog(QWidget* parent) : QFileDialog(parent) {
  // Qt's own widgets are needed here: the host finds the name box, the type list and the file list
  // as child objects, which a native dialog does not have. The Qt::Widget flag below makes the
  // dialog an ordinary child that can lie inside the host instead of a window of its own.
  setOption(QFileDialog::DontUseNativeDialog, true);
  // The overwrite question is ours, through the program's message boxes.
  setOption(QFileDialog::DontConfirmOverwrite, true);
  setWindowFlags(Qt::Widget);
  setSizeGripEnabled(false);
}

// Checks every selected name before anything is reported, and returning early leaves the dialog
// open for another try. The existence and path checks depend on the flags of the run, and the
// overwrite question is put only in save mode, so that flag has no effect when opening.
void CEmbeddedFileDialog::accept() {
  const QStringList files = selectedFiles();
  if (files.isEmpty()) return;
  for (const QString& file : files) {
    const QFileInfo info(file);
    // A folder is entered, as the dialog itself does.
    if (info.isDir()) return QFileDialog::accept();
    const std::string name = info.fileName().toStdString();
    if ((m_flags & OFN_FILEMUSTEXIST) && !info.exists()) {
      zp::MessageBoxText(FormatTableText(zf::LoadText(kFileNotFound), {name}), zp::MB_ICONWARNING, 0);
      return;
    }
    if ((m_flags & OFN_PATHMUSTEXIST) && !info.absoluteDir().exists()) {
      zp::MessageBoxText(FormatTableText(zf::LoadText(kPathNotFound), {name}), zp::MB_ICONWARNING, 0);
      return;
    }
    if ((m_flags & OFN_OVERWRITEPROMPT) && acceptMode() == QFileDialog::AcceptSave && info.exists() &&
        zp::MessageBoxText(FormatTableText(zf::LoadText(kReplaceFile), {file.toStdString()}),
                           zp::MB_YESNO | zp::MB_ICONWARNING, 0) != zp::IDYES)
      return;
  }
  // The handler must run before the base accept: that emits accepted, which the host answers with
  // EndDialog, and the input has to be collected by then.
  if (m_onFileOk) m_onFileOk();
  QFileDialog::accept();
}

// ---------------------------------------------------------------------------
// The dialog

void CSharedFileDialog::SetStretchRunner(std::function<bool()> runner) { StretchRunner() = std::move(runner); }

// Sizes are in dialog units: the window is 280 wide, the embedded dialog takes the top 145, and
// derived classes put their controls below that. The embedded dialog's name box and filter label
// are registered under the standard ids, so that GetDlgItemText and SetDlgItemText reach them like
// the host's own controls.
CFileDialogHost::CFileDialogHost(int templateId, int height, QWidget* parent) : zf::CDialog(templateId, parent) {
  zf::CRect size(0, 0, 280, height);
  zf::MapDialogRect(this, &size);
  setFixedSize(size.Width(), size.Height());
  // The area of the standard controls: the embedded dialog fills it.
  QWidget* area = AddStatic(kPlaceholder, "");
  area->hide();
  Place(area, 0, 0, 280, 145);
  m_fileDialog = new CEmbeddedFileDialog(this);
  m_fileDialog->setGeometry(area->geometry());
  m_fileDialog->setViewMode(QFileDialog::List);
  if (auto* edit = m_fileDialog->findChild<QLineEdit*>("fileNameEdit")) AddControl(kFileName, edit, zf::ControlKind::Edit);
  if (auto* label = m_fileDialog->findChild<QLabel*>("fileTypeLabel")) {
    AddControl(kFilterLabel, label, zf::ControlKind::Static);
    // Its "&t" is the filter list's key.
    label->setBuddy(m_fileDialog->findChild<QComboBox*>("fileTypeCombo"));
  }
  connect(m_fileDialog, &QFileDialog::accepted, this, [this] { EndDialog(zf::IDOK); });
  connect(m_fileDialog, &QFileDialog::rejected, this, [this] { EndDialog(zf::IDCANCEL); });
  if (auto* list = m_fileDialog->findChild<QListView*>("listView"); list && list->selectionModel()) {
    // After the embedded dialog has put the selection into its name box.
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { OnSelectionChange(); });
  }
  // Enter belongs to the embedded dialog, Esc cancels both.
  SetDefID(0);
}

CFileDialogHost::~CFileDialogHost() = default;

void CFileDialogHost::Place(QWidget* w, int x, int y, int cx, int cy) {
  zf::CRect r(x, y, x + cx, y + cy);
  zf::MapDialogRect(this, &r);
  int width = r.Width();
  // Labels and check boxes may grow past the given width so that a wider font does not cut their
  // text. Other controls keep the exact rectangle.
  if (qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w)) width = std::max(width, w->sizeHint().width());
  w->setGeometry(r.left, r.top, width, r.Height());
}

QFileSystemModel* CFileDialogHost::FileModel() const { return m_fileDialog->findChild<QFileSystemModel*>(); }

void CFileDialogHost::SetFolder(const std::string& folder) {
  m_fileDialog->setDirectory(Q(ExistingFolder(folder.empty() ? QDir::homePath().toStdString() : folder)));
}

std::string CFileDialogHost::Folder() const { return m_fileDialog->directory().absolutePath().toStdString(); }

// A row selected in the list comes before the name box; for several rows it is the first one
// returned. Without a row the typed name is joined to the folder, and with neither the result is
// empty. The list's index goes straight to the file system model, so no proxy model may be set on
// the embedded dialog.
std::string CFileDialogHost::CurrentPath() const {
  auto* list = m_fileDialog->findChild<QListView*>("listView");
  QFileSystemModel* model = FileModel();
  if (list && model && list->selectionModel()) {
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    if (!rows.isEmpty()) return model->filePath(rows.front()).toStdString();
  }
  const std::string name = GetDlgItemText(kFileName);
  if (name.empty()) return {};
  if (name.front() == '/') return name;
  std::string folder = Folder();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return IPR_UnquotePath(folder + name);
}

CSharedFileDialog::CSharedFileDialog(bool open, QWidget* parent)
    : CFileDialogHost(open ? kOpenTemplate : kSaveTemplate, open ? 192 : 220, parent), m_open(open) {
  BuildControls();
}

CSharedFileDialog::~CSharedFileDialog() = default;

void CSharedFileDialog::BuildControls() {
  auto place = [this](QWidget* w, int x, int y, int cx, int cy) { Place(w, x, y, cx, cy); };
  m_fileDialog->setAcceptMode(m_open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  m_fileDialog->setFileMode(m_open ? QFileDialog::ExistingFiles : QFileDialog::AnyFile);

  place(AddStatic(0, "File Format"), 5, 145, 35, 8);
  QComboBox* format = AddComboBox(kFormat);
  place(format, 5, 155, 95, 12);
  m_details = new QPlainTextEdit(this);
  m_details->setReadOnly(true);
  AddControl(kDetails, m_details, zf::ControlKind::Edit);
  if (m_open) {
    place(AddStatic(0, "File Details"), 115, 145, 35, 8);
    place(m_details, 115, 155, 155, 30);
  } else {
    place(AddStatic(0, "Size Format"), 110, 145, 39, 8);
    place(AddComboBox(kSize), 110, 156, 75, 12);
    place(AddStatic(0, "Compression Type"), 195, 145, 59, 8);
    place(AddComboBox(kCompression), 195, 156, 75, 12);
    place(AddCheckBox(kAutoStretch, "Auto Stretch"), 7, 176, 82, 10);
    place(AddButton(kStretch, "Stretch..."), 7, 194, 50, 12);
    place(AddStatic(0, "File Details"), 115, 175, 44, 8);
    place(m_details, 115, 185, 155, 30);
  }

  // The common dialog's notifications, from the embedded dialog's signals.
  connect(m_fileDialog, &QFileDialog::directoryEntered, this, [this] {
    if (m_initDone) OnFolderChange();
  });
  m_fileDialog->SetFileOkHandler([this] { OnFileOk(); });
  if (auto* types = m_fileDialog->findChild<QComboBox*>("fileTypeCombo")) {
    // The filter is ours to apply: the embedded dialog would rename the typed
    // file after the filter's first pattern (All Files makes "m31.*").
    QObject::disconnect(types, SIGNAL(activated(int)), m_fileDialog, SLOT(_q_useNameFilter(int)));
    connect(types, &QComboBox::activated, this, [this](int index) { ChooseFilter(index); });
  }

  // The hook's commands: list selections, Stretch... and Auto Stretch.
  for (int id : {kFormat, kSize, kCompression}) {
    // Commands are ignored until OnInitDialog has run and again after OnEndRun. Setting
    // formatChosen before the call matters: the refresh inside it would otherwise replace the
    // user's format with the one detected in the file. The id is captured by value because the
    // loop variable is gone when the handler runs.
    OnControl(id, zf::CBN_SELCHANGE, [this, id] {
      if (!m_commands) return;
      if (id == kFormat) m_state.formatChosen = 1;
      FormatComboSelChange(m_state, id, GetCurSel(id), 0);
    });
  }
  if (!m_open) {
    OnClicked(kStretch, [this] {
      // The details are read again only when the runner reports true, and without a runner the
      // button does nothing.
      if (m_commands && StretchRunner() && StretchRunner()()) RefreshFileDetails(m_state);
    });
    OnClicked(kAutoStretch, [this] {
      if (m_commands) RefreshFileDetails(m_state);
    });
  }
}

void CSharedFileDialog::OnSelectionChange() {
  if (m_initDone) OnSelChange();
}

std::string CSharedFileDialog::DetailsText() const { return m_details->toPlainText().toStdString(); }

void CSharedFileDialog::SetDetailsText(const std::string& text) {
  QString t = Q(text);
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  m_details->setPlainText(t);
}

// Replaces the filters without touching what the user has typed: the name is read first and put
// back after Qt has taken the new list. Qt gets its own form of each filter, and the visible items
// are then overwritten with the descriptions. The selection returns to the first filter.
void CSharedFileDialog::SetFilter(const std::vector<FileFilterEntry>& entries) {
  m_filter = entries;
  QStringList qt;
  for (const FileFilterEntry& e : entries) qt << QtNameFilter(e);
  const QString typed = m_fileDialog->findChild<QLineEdit*>("fileNameEdit")
                            ? m_fileDialog->findChild<QLineEdit*>("fileNameEdit")->text()
                            : QString();
  m_fileDialog->setNameFilters(qt);
  // Shown exactly as given; matched on the pattern list.
  if (auto* types = m_fileDialog->findChild<QComboBox*>("fileTypeCombo"))
    for (int i = 0; i < types->count() && i < static_cast<int>(entries.size()); ++i)
      types->setItemText(i, Q(entries[static_cast<std::size_t>(i)].description));
  SetDlgItemText(kFileName, typed.toStdString());
  SelectFilter(0);
}

int CSharedFileDialog::FilterIndex() const {
  auto* types = m_fileDialog->findChild<QComboBox*>("fileTypeCombo");
  return types ? types->currentIndex() : 0;
}

void CSharedFileDialog::SelectFilter(int index) {
  if (m_filter.empty()) return;
  index = std::clamp(index, 0, static_cast<int>(m_filter.size()) - 1);
  // Setting the index from code does not emit activated, so ChooseFilter and OnTypeChange do not
  // run from here; they follow a choice by the user. The patterns go to the file model directly,
  // because the list's items now hold display text.
  if (auto* types = m_fileDialog->findChild<QComboBox*>("fileTypeCombo")) types->setCurrentIndex(index);
  QStringList patterns;
  for (const std::string& p : SplitPatterns(m_filter[static_cast<std::size_t>(index)].patterns)) patterns << Q(p);
  if (QFileSystemModel* model = FileModel()) model->setNameFilters(patterns);
}

void CSharedFileDialog::ChooseFilter(int index) {
  SelectFilter(index);
  if (m_initDone) OnTypeChange(FilterIndex());
}

// One modal run of a dialog that is kept and used again. state.options must be set, as it is read
// at once. The context is copied, but its options are not: choices made in the lists stay in the
// shared record even after Cancel.
int CSharedFileDialog::Run(const FileDialogContext& state, const std::string& title, unsigned flags,
                           const std::string& folder, int filterIndex, const std::string& initialName) {
  m_state = state;
  m_state.hookWindow = this;
  m_state.dialogWindow = this;
  // Both flags go down before the folder, filter and name are set, so that signals raised by this
  // setup are not taken for the user's actions. OnInitDialog and the first showEvent raise them
  // again.
  m_commands = false;
  m_initDone = false;
  m_running = true;
  m_lockType = IsOpenKind(*m_state.options) ? 0 : 1;
  setWindowTitle(Q(title));
  m_fileDialog->SetFlags(flags);
  if (m_open) {
    m_fileDialog->setFileMode((flags & OFN_ALLOWMULTISELECT) ? QFileDialog::ExistingFiles
                                                             : QFileDialog::ExistingFile);
  } else {
    m_fileDialog->setFileMode(QFileDialog::AnyFile);
  }
  SetFolder(folder);
  SelectFilter(filterIndex);
  std::string name = initialName;
  // A folder inside the initial name wins over the remembered one: "/data/m31.fit" opens "/data/"
  // and puts "m31.fit" into the name box.
  if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) {
    SetFolder(name.substr(0, slash + 1));
    name = name.substr(slash + 1);
  }
  if (auto* list = m_fileDialog->findChild<QListView*>("listView")) list->clearSelection();
  SetDlgItemText(kFileName, name);
  SetDetailsText(std::string());
  // Ending the previous run through the embedded dialog hid it, so it has to be shown again inside
  // the host.
  m_fileDialog->setVisible(true);
  const int result = RunModalLoop();
  OnEndRun();
  m_running = false;
  return result;
}

bool CSharedFileDialog::OnInitDialog() {
  // WM_INITDIALOG: commands from now on, and the tool lock for this window.
  m_commands = true;
  if (CMainFrame* frame = GetMainFrame()) {
    frame->LockToolsByWindow(this, m_lockType);
    // Remembers that the lock was really taken, so that OnEndRun releases it once and not when
    // there was no main frame.
    m_locked = true;
  }
  EnableDlgItem(kStretch, static_cast<bool>(StretchRunner()));
  return zf::CDialog::OnInitDialog();
}

void CSharedFileDialog::showEvent(QShowEvent* event) {
  zf::CDialog::showEvent(event);
  if (!m_running || m_initDone) return;
  // The first show of a run: the common dialog's "done", then its folder and
  // selection notifications.
  m_initDone = true;
  OnInitDone();
  OnFolderChange();
  OnSelChange();
}

void CSharedFileDialog::OnInitDone() {
  FileDialogContext& s = m_state;
  FileOptions& o = *s.options;
  // While this is set, the FormatComboSelChange calls below adjust the lists and the record but
  // read no file details.
  s.initialising = 1;
  ResetContent(kFormat);
  for (int id : kFormatNames) AddString(kFormat, Text(id));
  const int format = std::clamp(o.format, 0, kImageFormatCount - 1);
  SetCurSel(kFormat, format);
  if (m_open) {
    FormatComboSelChange(s, kFormat, format, 0);
  } else {
    CheckDlgButton(kAutoStretch, o.autoStretch ? zf::BST_CHECKED : zf::BST_UNCHECKED);
    // The lists need their entries before selections are applied to them. Format goes first
    // because it decides which sizes and compressions exist, then size, then compression.
    RefillSaveLists(s);
    FormatComboSelChange(s, kFormat, format, 0);
    if (SampleListEnabled(o.format)) FormatComboSelChange(s, kSize, o.sampleType, 0);
    FormatComboSelChange(s, kCompression, o.jpegQualityIndex, 0);
  }
  zf::CascadeOverOwner(this, parentWidget());
  // With a filter for one format the filter itself fixes the format, so the list can be changed
  // only under All Files.
  EnableDlgItem(kFormat, FilterIndex() == kAllFilesIndex);
  SetDlgItemText(kFilterLabel, Text(kFilterLabelText));
}

void CSharedFileDialog::OnSelChange() {
  FileDialogContext& s = m_state;
  const bool open = IsOpenKind(*s.options);
  if (s.initialising) {
    s.initialising = 0;
    if (!open) {
      std::string extension;
      // An extension the initial name already has is recorded as if the dialog had added it. A
      // later change of format then replaces it, so "m31.fit" can become "m31.tif" rather than
      // keep its old ending.
      const int format = IPR_FormatFromExtension(GetDlgItemText(kFileName), &extension);
      if (format >= 0) {
        s.appendedExtension = "." + extension;
        s.appendedFormat = format;
      }
    }
  }
  // The first selection change after a filter change is taken as part of it and dropped. Going on
  // would clear formatChosen and lastFilter, and with that the format the filter has just set
  // could be overruled by detection.
  if (s.typeChangePending) {
    s.typeChangePending = 0;
    return;
  }
  s.lastFilter = FileDialogContext::kNoFilter;
  s.formatChosen = 0;
  RefreshFileDetails(s);
  if (!open) CompleteFileExtension(s, s.options->format);
}

// Applies a newly chosen filter. The index handled last is ignored when it comes again, and is
// then forgotten, so a third time it would be applied. One of the first five filters sets the
// format and protects it from detection; All Files lifts that protection and enables the Format
// list.
void CSharedFileDialog::OnTypeChange(int index) {
  FileDialogContext& s = m_state;
  if (index == s.lastFilter) {
    s.lastFilter = FileDialogContext::kNoFilter;
    return;
  }
  s.lastFilter = index;
  s.typeChangePending = 1;
  if (index >= 0 && index < kImageFormatCount) {
    s.options->format = index;
    SetCurSel(kFormat, index);
    s.formatChosen = 1;
    FormatComboSelChange(s, kFormat, index, 0);
  } else if (index == kAllFilesIndex) {
    s.formatChosen = 0;
  }
  EnableDlgItem(kFormat, index == kAllFilesIndex);
}

// A new folder starts afresh: a selection change still awaited from a filter change is no longer
// dropped, and detection may set the format again.
void CSharedFileDialog::OnFolderChange() {
  m_state.typeChangePending = 0;
  m_state.lastFilter = FileDialogContext::kNoFilter;
  m_state.formatChosen = 0;
}

void CSharedFileDialog::OnFileOk() {
  m_state.typeChangePending = 0;
  CollectInput(m_state);
  // Tells OnEndRun that the input is already in, so it is not collected a second time.
  m_state.collected = 1;
}

void CSharedFileDialog::OnEndRun() {
  // WM_DESTROY: the lock goes, Cancel collects what was typed, and the
  // record's name is not kept between runs.
  if (m_locked) {
    if (CMainFrame* frame = GetMainFrame()) frame->UnlockToolsByWindow(this);
    m_locked = false;
  }
  // On Cancel this still brings the state of Auto Stretch into the save record; the name it
  // collects is cleared on the next line. The clearing must come last, and callers get their names
  // from the embedded dialog's selection instead.
  if (!m_state.collected) CollectInput(m_state);
  m_state.options->name.clear();
  m_commands = false;
}

// ---------------------------------------------------------------------------
// The chooser

SharedFileDialogs::SharedFileDialogs(QWidget* owner) : m_owner(owner) {}

// Frees the dialogs without writing the settings; DestroyFileDialogs is the way that also saves
// the options.
SharedFileDialogs::~SharedFileDialogs() {
  delete m_openDialog.data();
  delete m_saveDialog.data();
}

void SharedFileDialogs::SetOwner(QWidget* owner) {
  m_owner = owner;
  for (CSharedFileDialog* d : {m_openDialog.data(), m_saveDialog.data()})
    if (d && d->parentWidget() != owner) d->setParent(owner, d->windowFlags());
}

CSharedFileDialog* SharedFileDialogs::DialogOf(FileDialogKind kind) const {
  return KindEntry(kind).openDialog ? m_openDialog : m_saveDialog;
}

// With createNow it loads the options and makes whichever dialog is not there yet, through the
// factory if one is set. Without it the existing dialogs just get a freshly built filter, which
// picks up changed default extensions. It returns false only when a dialog could not be made.
bool SharedFileDialogs::CreateFileDialogs(bool createNow) {
  if (createNow) {
    LoadFileOptions();
    auto make = [this](bool open) {
      return m_factory ? m_factory(open, m_owner) : new CSharedFileDialog(open, m_owner);
    };
    if (!m_openDialog) m_openDialog = make(true);
    if (!m_saveDialog) m_saveDialog = make(false);
    if (!m_openDialog || !m_saveDialog) {
      ReportImageError(kOutOfMemory, 2011, nullptr);
      return false;
    }
  }
  const std::vector<FileFilterEntry> filter = BuildFileFilter();
  for (CSharedFileDialog* d : {m_openDialog.data(), m_saveDialog.data()})
    if (d) d->SetFilter(filter);
  return true;
}

void SharedFileDialogs::DestroyFileDialogs() {
  SaveFileOptions();
  delete m_openDialog.data();
  delete m_saveDialog.data();
}

bool SharedFileDialogs::PromptFileNames(std::string& path, int titleId, unsigned flags, FileDialogKind kind,
                                        FileDialogContext* context, std::vector<std::string>& chosen) {
  chosen.clear();
  // 1. One prompt at a time.
  if (m_nesting > 0) {
    WarningBeep();
    return false;
  }
  CSharedFileDialog* dialog = DialogOf(kind);
  if (!dialog) return false;
  ++m_nesting;
  // Lowers the count on every way out, including an exception; a count left above zero would block
  // all later prompts.
  struct Unnest {
    int& n;
    ~Unnest() { --n; }
  } unnest{m_nesting};

  // 2, 3. The context of the run and the kind's folder and filter.
  FileDialogContext temporary;
  FileDialogContext& ctx = context ? *context : temporary;
  const FileDialogKindEntry& entry = KindEntry(kind);
  ctx.options = entry.options();
  const std::string folder = GetSettingString(entry.folderRow);
  int filter = GetSettingInt(entry.filterRow);
  // The setting counts filters from 1 to 6 while the dialog counts from 0, hence the filter - 1
  // passed to Run and the + 1 when it is stored. A missing or damaged value becomes 6, which is
  // All Files at index 5.
  if (filter < 1 || filter > kFilterCount) filter = kFilterCount;
  // 4. Saving: the format's own filter when the name has its extension.
  if (!entry.openDialog) {
    const std::string ext = GetDefaultExtension(ctx.options->format);
    // If format 0 has the default extension fit, "m31.fit" gives filter 1, the format's own, and
    // "m31.dat" gives 6. The stored filter is replaced in both cases, so a name with a foreign
    // ending starts with the Format list enabled.
    filter = !ext.empty() && EndsWithNoCase(IPR_GetFileName(path), "." + ext) ? ctx.options->format + 1 : kFilterCount;
  }
  // 5. The record's kind; the hook works on its own copy of the context.
  ctx.options->kind = static_cast<int>(kind);
  // 6. Flags.
  unsigned all = flags | OFN_EXPLORER | OFN_ENABLETEMPLATE | OFN_ENABLEHOOK | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  // Opening demands an existing file; saving demands only that the folder exists, since the file
  // may be new.
  all |= entry.openDialog ? (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST) : OFN_PATHMUSTEXIST;
  // 7, 8. The run, over the main window, with drops refused meanwhile.
  QWidget* owner = m_owner ? m_owner : zf::GetMainWindow();
  if (dialog->parentWidget() != owner) dialog->setParent(owner, dialog->windowFlags());
  // The owner's earlier setting is kept and put back, so a window that did not take drops before
  // the run does not start to take them after it.
  const bool drops = owner && owner->acceptDrops();
  if (owner) owner->setAcceptDrops(false);
  const int result = dialog->Run(ctx, std::string(zf::LoadText(titleId)), all, folder, filter - 1, path);
  if (owner) owner->setAcceptDrops(drops);
  const bool ok = result == zf::IDOK;
  // 9. The chosen names.
  if (ok) {
    const int count = zf::CountSelectedFiles(dialog->FileDialog());
    for (int i = 0; i < count; ++i) chosen.push_back(zf::GetSelectedFile(dialog->FileDialog(), i));
    // A caller that allows several files must read chosen, as path is emptied. For a single file
    // path gets the name, and after Cancel it keeps what the caller passed in.
    if (flags & OFN_ALLOWMULTISELECT) path.clear();
    else if (!chosen.empty()) path = chosen.front();
  }
  // 10. The folder shown and the filter, whatever the outcome.
  if (entry.remember) {
    // Stored after Cancel too, so the next prompt of this kind starts in the folder the user last
    // looked at.
    SetSettingString(entry.folderRow, dialog->Folder().c_str());
    SetSettingInt(entry.filterRow, dialog->FilterIndex() + 1);
  }
  // OK without a single selected name counts as no choice, so a caller that gets true can take the
  // first entry of chosen without a check.
  return ok && !chosen.empty();
}
