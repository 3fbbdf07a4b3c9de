/*
 * Lets the user choose an AVI file, a start frame and a frame count, then turns the frames into
 * open images or numbered BMP files. RunOpenAviCommand builds the dialog, needs the splitter
 * library to be present, and calls Convert after OK. Convert passes the path and range to the
 * library, which calls back through FrameProc into OnFrame, and that hands each valid frame to
 * OpenFrame or WriteBmp. The members frameNumber, status, firstName and lastName carry the outcome
 * from the callbacks back to Convert, which reports it and stores the choices for the next run.
 */
#include "filedlg/FileOpenAviDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/AppIds.h"
#include "app/MainFrame.h"
#include "app/ProcessingRegistry.h"
#include "app/ZylarApp.h"
#include "engine/ImageFiles.h"
#include "engine/Utilities.h"
#include "framework/DialogItems.h"
#include "framework/Format.h"
#include "framework/Strings.h"
#include "framework/UpDown.h"
#include "framework/WindowUtils.h"
#include "platform/MessageSink.h"
#include "platform/SafeSave.h"
#include "shell/ErrorReport.h"

namespace zf = zylar::fw;
namespace zp = zylar::platform;

namespace {

constexpr int kTitle = 32919;
constexpr int kFilterText = 29106;
constexpr int kActions = 32896;
constexpr int kNoSplitter = 32907;
constexpr int kNoGraph = 32902;
constexpr int kPastEnd = 32904;
constexpr int kShortFile = 32906;
constexpr int kConvertedOne = 32894;
constexpr int kConvertedMany = 32895;
constexpr int kTemplateHeight = 145 + 30;

std::string Text(int id) { return std::string(zf::LoadText(id)); }

void Box(const std::string& text) { zp::MessageBoxText(text, zp::MB_OK, 0); }

// The function-local static is built on first use, so a maker can be set at any point of start-up.
// It is empty until then, which OpenFrame tests for.
CDlgFileOpenAvi::DocumentMaker& Maker() {
  static CDlgFileOpenAvi::DocumentMaker maker;
  return maker;
}

// Writes the low byte first whatever the host's byte order, and p needs no alignment: 0x1234 is
// stored as 34 12. Bits above the lower 16 are dropped, which PutLe32 relies on.
void PutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}

}  // namespace

void CDlgFileOpenAvi::SetDocumentMaker(DocumentMaker maker) { Maker() = std::move(maker); }

CDlgFileOpenAvi::CDlgFileOpenAvi(QWidget* parent, const std::string& programFolder)
    : CFileDialogHost(kDialogNumber, kTemplateHeight, parent), zf::CDlgUtilities(kDialogNumber) {
  // 1. An open dialog for one existing .avi file, the title and the filter.
  m_fileDialog->setAcceptMode(QFileDialog::AcceptOpen);
  m_fileDialog->setFileMode(QFileDialog::ExistingFile);
  m_fileDialog->setDefaultSuffix("avi");
  m_fileDialog->SetFlags(OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_ENABLETEMPLATE | OFN_NOCHANGEDIR | OFN_HIDEREADONLY);
  setWindowTitle(QString::fromStdString(Text(kTitle)));
  {
    // "description|patterns|...|" pairs.
    QStringList parts = QString::fromStdString(Text(kFilterText)).split(u'|');
    QStringList filters;
    // Takes the descriptions at even positions and drops the patterns. "A|*.a||" splits into four
    // parts, of which "A" is kept and the empty third is skipped; a last part without a partner is
    // never reached.
    for (int i = 0; i + 1 < parts.size(); i += 2)
      if (!parts[i].isEmpty()) filters << parts[i];
    m_fileDialog->setNameFilters(filters);
  }
  // Template 495 below the embedded dialog.
  QGroupBox* group = AddGroupBox(0, "Action");
  Place(group, 7, 145, 107, 27);
  Place(AddComboBox(kAction), 11, 155, 99, 12);
  PlaceLabel(AddStatic(0, "Start at frame number"), 152, 146, 225);
  Place(AddEdit(kStart), 225, 145, 40, 12);
  Place(AddUpDown(kStartSpin, kStart), 265, 145, 10, 12);
  PlaceLabel(AddStatic(0, "Number of frames"), 152, 163, 225);
  Place(AddEdit(kCount), 225, 160, 40, 12);
  Place(AddUpDown(kCountSpin, kCount), 265, 160, 10, 12);
  for (int spin : {kStartSpin, kCountSpin}) Item<zf::CUpDown>(spin)->SetBuddyInt(true);

  // 2. The remembered choices.
  m_rememberedPath = ReadSetting("LastAVI", "");
  m_rememberedStart = ReadSettingInt("StartFrame", 0, kStartLimit, 0);
  frameCount = ReadSettingInt("FrameCount", 1, kCountLimit, 100);
  action = ReadSettingInt("Action", 0, 1, 0);
  frameNumber = m_rememberedStart;
  std::error_code ec;
  // The error-code overload does not throw on a failed lookup. A remembered file that has since
  // gone is still offered as the starting path; a folder is not.
  if (!std::filesystem::is_directory(m_rememberedPath, ec)) path = m_rememberedPath;

  // 3. The library, from the program's folder only.
  m_library = zp::Module::Load(programFolder, kSplitAviModule);
  // m_split stays null when the library is not loaded, and Convert treats that as a failed split.
  // The reason is kept in m_libraryError.
  if (m_library.loaded()) m_split = m_library.Function<SplitAviFunction>(kSplitAviExport, &m_libraryError);
  else m_libraryError = m_library.error();
}

CDlgFileOpenAvi::~CDlgFileOpenAvi() = default;

void CDlgFileOpenAvi::PlaceLabel(QWidget* label, int x, int y, int editX) {
  // A text wider than the room before its edit ends just before the edit.
  Place(label, x, y, editX - x - 2, 8);
  // A rectangle of no size, used just to turn editX from dialog units into pixels.
  zf::CRect edit(editX, 0, editX, 0);
  zf::MapDialogRect(this, &edit);
  // With the edit at 300 and a label 120 wide at 200, the label would end at 320, past 298, so it
  // moves to 178. The lower bound of 0 keeps its start inside the dialog.
  if (label->x() + label->width() > edit.left - 2) label->move(std::max(0, edit.left - 2 - label->width()), label->y());
}

int CDlgFileOpenAvi::Run() {
  std::string name = path;
  // "/v/a.avi" gives the folder "/v/" and the name "a.avi"; a path without a slash goes into the
  // name field whole.
  if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) {
    SetFolder(name.substr(0, slash + 1));
    name = name.substr(slash + 1);
  }
  SetDlgItemText(filedlg_id::kFileName, name);
  m_fileDialog->setVisible(true);
  const int result = DoModal();
  // On destroy the controls are read into the members.
  UpdateData(true);
  // From here on OnSelectionChange returns at once, so late signals cannot overwrite the values
  // just read.
  m_initialised = false;
  if (result == zf::IDOK) {
    const int count = zf::CountSelectedFiles(m_fileDialog);
    // The path changes just on OK with a selection; otherwise the earlier one stays.
    if (count > 0) path = zf::GetSelectedFile(m_fileDialog, 0);
  }
  return result;
}

bool CDlgFileOpenAvi::OnInitDialog() {
  ResetContent(kAction);
  // The order of these lines is the action number that OnFrame tests: the first, 0, opens frames
  // as images and the second, 1, writes BMP files.
  for (const QString& a : QString::fromStdString(Text(kActions)).split(u'\n')) AddString(kAction, a.toStdString());
  Item<zf::CUpDown>(kStartSpin)->SetRange32(0, kStartLimit);
  Item<zf::CUpDown>(kStartSpin)->SetPos32(frameNumber);
  zf::SetSpinRange(this, kCountSpin, 1, kCountLimit, frameCount);
  // EnableOk skips calls that change nothing, so the cached state must start as enabled for the
  // first disabling call to reach the button.
  m_okEnabled = true;
  const bool result = zf::CDialog::OnInitDialog();
  // Selections before this point came from filling the dialog.
  m_initialised = true;
  OnSelectionChange();
  return result;
}

void CDlgFileOpenAvi::DoDataExchange(zf::DataExchange& dx) {
  zf::DDX_CBIndex(dx, kAction, action);
  zf::DDX_Text(dx, kStart, frameNumber);
  zf::DDX_Text(dx, kCount, frameCount);
  if (dx.m_bSaveAndValidate) {
    // Typed values stay inside the spin ranges.
    frameNumber = std::clamp(frameNumber, 0, kStartLimit);
    frameCount = std::clamp(frameCount, 1, kCountLimit);
  }
}

void CDlgFileOpenAvi::EnableOk(bool enable) {
  if (enable == m_okEnabled) return;
  m_okEnabled = enable;
  if (auto* box = m_fileDialog->findChild<QDialogButtonBox*>("buttonBox"))
    if (QPushButton* ok = box->button(QDialogButtonBox::Open)) ok->setEnabled(enable);
}

void CDlgFileOpenAvi::OnSelectionChange() {
  if (!m_initialised) return;
  const std::string current = CurrentPath();
  std::error_code ec;
  const auto state = std::filesystem::status(current, ec);
  const bool isFile = !current.empty() && !ec && std::filesystem::exists(state) && !std::filesystem::is_directory(state);
  // Reads the controls first, because UpdateData(false) below writes all three fields and would
  // otherwise undo a count or action the user has just entered.
  UpdateData(true);
  if (isFile) {
    // The remembered start belongs to one file, so another file starts at frame 0.
    frameNumber = current == m_rememberedPath ? m_rememberedStart : 0;
    UpdateData(false);
  }
  EnableOk(isFile);
}

// A plain function pointer cannot carry an object, so user holds the dialog that Convert passes as
// this.
int CDlgFileOpenAvi::FrameProc(const AviFrameHeader* header, const void* pixels, void* user) {
  return static_cast<CDlgFileOpenAvi*>(user)->OnFrame(header, pixels);
}

int CDlgFileOpenAvi::OnFrame(const AviFrameHeader* header, const void* pixels) {
  // A call without a header carries no frame: pixels, if set, then points to an int with the last
  // frame index, which Convert uses in its past-the-end message.
  if (!header) {
    m_lastFrameIndex = pixels ? *static_cast<const int*>(pixels) : 0;
    return 0;
  }
  if (header->biWidth < 1 || header->biHeight < 1 || header->biBitCount != 24 || !pixels) {
    status = IPR_E_ARGUMENT;
    return 1;
  }
  // The extension of the file-name part goes; a "." of a folder stays.
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
  // For "/v/a.avi" and frame 7 the base is "/v/a_00007". Numbers above 99999 simply become longer.
  const std::string base = stem + zf::FormatPrintf("_%05d", frameNumber);
  const auto* bytes = static_cast<const std::uint8_t*>(pixels);
  if (action == 1) {
    const std::string name = base + ".bmp";
    if (firstName.empty()) firstName = name;
    else lastName = name;
    const int written = WriteBmp(name, *header, bytes);
    if (written != 1) {
      status = written;
      m_failedName = name;
      // A file that could not be made ends the split; a failed write does not.
      if (written == IPR_E_CREATE) return 1;
    }
  } else if (action == 0) {
    const int opened = OpenFrame(*header, bytes, base);
    if (opened != 1) {
      status = opened;
      return -1;
    }
  } else {
    status = kStatusBadAction;
    return 1;
  }
  // Serves both as the number in the next name and as Convert's progress count, so the early
  // returns above leave the frame uncounted.
  ++frameNumber;
  return 0;
}

int CDlgFileOpenAvi::WriteBmp(const std::string& name, const AviFrameHeader& header, const std::uint8_t* pixels) {
  const int width = header.biWidth, height = header.biHeight;
  // Rows padded to 4 bytes, as every reader of BMP files expects.
  const int stride = zf::DibRowStride(width);
  // The product is taken in 64 bits so that it cannot wrap before the check below, which keeps the
  // whole file within the header's 32-bit size field.
  const std::uint64_t image = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height);
  if (stride == 0 || image + 54 > 0xFFFFFFFFull) return IPR_E_WRITE;
  zp::SafeSave save;
  if (save.Begin(name) != zp::SaveStart::kReady) return IPR_E_CREATE;
  std::FILE* out = save.Stream();
  if (!out) return IPR_E_CREATE;
  // 14 bytes of file header and 40 of info header. Fields not set below stay 0, among them the
  // compression, which means uncompressed.
  std::uint8_t head[54] = {};
  head[0] = 'B';
  head[1] = 'M';
  PutLe32(head + 2, static_cast<std::uint32_t>(54 + image));
  PutLe32(head + 10, 54);
  PutLe32(head + 14, 40);
  PutLe32(head + 18, static_cast<std::uint32_t>(width));
  // A positive height marks the rows as stored bottom first, the same order in which OpenFrame
  // reads them.
  PutLe32(head + 22, static_cast<std::uint32_t>(height));
  PutLe16(head + 26, 1);
  PutLe16(head + 28, 24);
  PutLe32(head + 34, static_cast<std::uint32_t>(image));
  bool ok = std::fwrite(head, 1, sizeof head, out) == sizeof head;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(stride), 0);
  const std::size_t used = static_cast<std::size_t>(width) * 3;
  for (int y = 0; ok && y < height; ++y) {
    // Source rows are packed without padding. For a width of 3, 9 bytes are copied and 12 written;
    // the last 3 keep the zeros the buffer was made with.
    std::copy_n(pixels + used * static_cast<std::size_t>(y), used, row.begin());
    ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
  }
  if (!ok || !save.Commit()) return IPR_E_WRITE;
  return 1;
}

int CDlgFileOpenAvi::OpenFrame(const AviFrameHeader& header, const std::uint8_t* pixels, const std::string& base) {
  const int width = header.biWidth, height = header.biHeight;
  const int size[2] = {width, height};
  ImageHandle image = nullptr;
  const ImageStatus made = IPR_NewImage(size, 1, &image);
  if (made != 1) return made;
  ImageSlot* slot = IPR_FindImageSlot(image);
  const std::size_t w = static_cast<std::size_t>(width);
  for (int i = 0; i < height; ++i) {
    // Bitmap row i is image row height - 1 - i; each pixel blue, green, red.
    const std::uint8_t* src = pixels + w * 3 * static_cast<std::size_t>(i);
    // With a height of 4, source row 0 fills image row 3 and source row 3 fills image row 0.
    const std::size_t at = w * static_cast<std::size_t>(height - 1 - i);
    for (std::size_t x = 0; x < w; ++x) {
      slot->redPlane[at + x] = src[3 * x + 2];
      slot->greenPlane[at + x] = src[3 * x + 1];
      slot->bluePlane[at + x] = src[3 * x];
    }
  }
  IPR_SetLevels8Bit(slot);
  IPR_InvalidateSlot(slot);
  // The maker takes over the image when it returns true. Without a maker, or when it refuses, the
  // image is still owned here and is deleted.
  if (!Maker() || !Maker()(image, width, height, IPR_GetFileName(base), base)) IPR_DeleteImage(&image);
  return 1;
}

void CDlgFileOpenAvi::Convert() {
  const int first = frameNumber;
  status = 1;
  m_lastFrameIndex.reset();
  firstName.clear();
  lastName.clear();
  m_failedName.clear();
  // frameNumber goes in as the start, and the callbacks then advance it. Starting at 10 with 5
  // good frames it ends at 15, so processed is 5 and the names run from _00010 to _00014.
  const int result = m_split ? m_split(path.c_str(), frameNumber, frameCount, &FrameProc, this) : -1;
  const int processed = frameNumber - first;
  if (result < 0) {
    Box(Text(kNoGraph));
  } else if (status != 1) {
    if (status == kStatusBadAction) {
      Box(Text(kStatusBadAction));
    } else {
      Box(FormatTableText(zf::LoadText(ErrorMessageId(status)), {m_failedName}));
    }
  } else if (result == 1) {
    if (m_lastFrameIndex) Box(zf::FormatPrintf(zf::LoadText(kPastEnd), path, *m_lastFrameIndex));
    else if (action != 1) Box(zf::FormatPrintf(zf::LoadText(kShortFile), processed));
    // Reset after processed was worked out, so the messages below keep their count while the next
    // run begins at the start of the film.
    frameNumber = 0;
  }
  if (processed > 0 && action == 1) {
    if (processed == 1) Box(zf::FormatPrintf(zf::LoadText(kConvertedOne), firstName));
    else Box(zf::FormatPrintf(zf::LoadText(kConvertedMany), processed, firstName, lastName));
  }
  // Unless it was reset above, this is the frame after the last one processed, so choosing the
  // same file again continues from there.
  WriteSettingInt("StartFrame", frameNumber);
  WriteSettingInt("FrameCount", frameCount);
  WriteSetting("LastAVI", path);
  WriteSettingInt("Action", action);
}

void RunOpenAviCommand(QWidget* parent, const std::string& programFolder) {
  CDlgFileOpenAvi dialog(parent, programFolder);
  // Checked before the dialog is shown, so nobody picks a file that cannot be split.
  if (!dialog.HasSplitter()) {
    Box(Text(kNoSplitter));
    return;
  }
  if (dialog.Run() == zf::IDOK) dialog.Convert();
}
