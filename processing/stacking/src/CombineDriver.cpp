/*
 * Turns a list of images or files into records, pads open images to a common size and runs the
 * align dialog on a new working document. The records carry the original sizes through the whole
 * command, and the padding is undone from them. Once the padding has succeeded, each way out
 * passes through RestoreImageSizes if sizes differed. The working document is then either released
 * or completed as the result: name first, then the copied header, the time keywords and the
 * history line.
 */
#include "combine/CombineDriver.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "app/FileChooser.h"
#include "app/MainFrame.h"
#include "app/ProcessingRegistry.h"
#include "app/Seams.h"
#include "combine/DlgProcAlign.h"
#include "combine/DlgSubImageList.h"
#include "docview/Documents.h"
#include "docview/ZylarDoc.h"
#include "engine/FitsHeader.h"
#include "engine/Geometry.h"
#include "engine/ImageFiles.h"
#include "framework/DialogItems.h"
#include "framework/Sinks.h"
#include "framework/WindowUtils.h"
#include "platform/MessageSink.h"
#include "shell/ErrorReport.h"
#include "strings/StringTable.h"

namespace zf = zylar::fw;
namespace zp = zylar::platform;

namespace combine {

namespace {

namespace text {
constexpr int kNotEnoughImages = 61345;
constexpr int kCouldNotOpen = 61347;
constexpr int kAlign = 61363;
constexpr int kCombineImages = 61362;
constexpr int kCombineFromDisk = 28672;
}  // namespace text

// Compared whole and case-sensitively with the INSTRUME keyword of an open image, to choose the
// stretch mode of the result.
constexpr const char* kSolarSystemImager = "Kavro Vistrel Solar System Imager";

std::string Text(int id) { return std::string(zylar::strings::Text(id)); }

// The general failure message: the error table's text for the status.
void ShowFailure(ImageStatus status) {
  zp::MessageBoxText(Text(ErrorMessageId(status)), zp::MB_ICONWARNING, 0);
}

// Gives null for a file entry and for an image without a document, so callers test the result
// before using it.
CZylarDoc* DocumentOf(const AlignImageRecord& r) { return r.Image ? FindDocumentByImage(r.Image) : nullptr; }

bool SizeDiffers(const ImageSlot* slot, const AlignImageRecord& r) {
  return slot->width != r.InitialWidth || slot->height != r.InitialHeight;
}

// Puts an image enlarged by EqualizeImageSizes back as it was: the smaller
// canvas keeps the original pixels; when even that fails, the undo copy
// (the image before the enlargement) comes back.
void CutBack(AlignImageRecord& r, CZylarDoc* doc, bool tookUndo) {
  const ImageSlot* slot = IPR_FindImageSlot(r.Image);
  if (!slot) return;
  // The undo copy is a fallback only if it was taken for this enlargement; an older copy would
  // bring back some earlier state of the image instead.
  if (SizeDiffers(slot, r) && IPR_ResizeCanvas(r.Image, r.InitialWidth, r.InitialHeight) != IPR_OK && tookUndo) {
    int size[2] = {0, 0};
    int colour = 0;
    if (IPR_SwapUndo(r.Image, 0, size, &colour) == IPR_OK) IPR_DiscardUndo(r.Image, 0);
  }
  // Looked up again so that the document receives the size the image has now, whichever of the
  // steps above succeeded.
  slot = IPR_FindImageSlot(r.Image);
  doc->SetDocumentSize(slot->width, slot->height);
  // Our own undo copy goes with the step that failed; a copy the document
  // already had stays.
  doc->ImageChanged(0, tookUndo ? 4 : 0, 0, false);
}

}  // namespace

bool EqualizeImageSizes(CDlgProcAlign& dialog, int count, int width, int height, bool scripted) {
  (void)scripted;
  // Which documents were given their undo copy here.
  std::vector<std::uint8_t> took(static_cast<std::size_t>(std::max(count, 0)), 0);
  for (int i = 0; i < count; ++i) {
    AlignImageRecord& r = dialog.Records[i];
    const ImageSlot* slot = IPR_FindImageSlot(r.Image);
    CZylarDoc* doc = DocumentOf(r);
    // The target combines the largest width and the largest height, which may come from different
    // images: 1000 x 800 and 900 x 1000 both grow to 1000 x 1000.
    if (!slot || !doc || (slot->width >= width && slot->height >= height)) continue;
    // The copy must be taken before the canvas changes, because CutBack may need the image as it
    // was. An existing copy is left alone and not marked in took.
    if (!doc->HasUndo()) {
      doc->SaveUndo();
      took[i] = 1;
    }
    const ImageStatus status = IPR_ResizeCanvas(r.Image, width, height);
    if (status == IPR_OK) continue;
    ShowFailure(status);
    // Every image enlarged so far, and this one, as it was.
    for (int j = 0; j <= i; ++j)
      if (CZylarDoc* d = DocumentOf(dialog.Records[j])) CutBack(dialog.Records[j], d, took[j] != 0);
    return false;
  }
  return true;
}

bool RestoreImageSizes(bool restoreAll, CDlgProcAlign& dialog, int count, int width, int height, bool scripted) {
  (void)scripted;
  // Without a valid reference the first record takes its place.
  const int reference = dialog.IsValidIndex(dialog.ReferenceIndex) ? dialog.ReferenceIndex : 0;
  bool failed = false;
  bool shown = false;
  for (int k = 0; k < count; ++k) {
    // Starts at the reference and wraps round: with four records and reference 2 the order is 2,
    // 3, 0, 1.
    const int i = (reference + k) % count;
    AlignImageRecord& r = dialog.Records[i];
    CZylarDoc* doc = DocumentOf(r);
    const ImageSlot* slot = IPR_FindImageSlot(r.Image);
    if (!doc || !slot) continue;
    if (!restoreAll && i != reference) {
      const AlignImageRecord& ref = dialog.Records[reference];
      if (slot->width > ref.InitialWidth || slot->height > ref.InitialHeight) {
        // Padding was added at the right and bottom, so a rectangle from the origin keeps the
        // pixels aligned with the reference. From a common 1200 x 900 and a reference of 1000 x
        // 800, the others become 1000 x 800.
        const ImageRect rect{0, 0, ref.InitialWidth, ref.InitialHeight};
        if (IPR_CropImage(r.Image, &rect, 0) == IPR_OK) {
          doc->SetDocumentSize(ref.InitialWidth, ref.InitialHeight);
          doc->ImageChanged(0, 0, 0, false);
        }
      }
      continue;
    }
    if (dialog.HadUndo && dialog.HadUndo[i]) {
      int size[2] = {0, 0};
      int colour = 0;
      if (IPR_SwapUndo(r.Image, 0, size, &colour) == IPR_OK) {
        doc->SetDocumentSize(size[0], size[1]);
        doc->colour = colour;
        // The modified flag the document had when the copy was taken.
        if (doc->undoSnapshot.valid) doc->SetModifiedFlag(doc->undoSnapshot.modified != 0);
        doc->ImageChanged(4, 4, 0, false);
      }
      continue;
    }
    bool cutBack = false;
    if (SizeDiffers(slot, r)) {
      const ImageStatus status = IPR_ResizeCanvas(r.Image, r.InitialWidth, r.InitialHeight);
      if (status != IPR_OK) {
        // A failure does not stop the loop: the remaining images still get their sizes back, but
        // only the first message is shown.
        if (!shown) ShowFailure(status);
        shown = true;
        failed = true;
        slot = IPR_FindImageSlot(r.Image);
        doc->SetDocumentSize(slot->width, slot->height);
        doc->ImageChanged(0, 1, 0, false);
        continue;
      }
      cutBack = true;
    }
    doc->SetDocumentSize(r.InitialWidth, r.InitialHeight);
    // True also for an image that had the common size from the start and so was never padded.
    const bool whole = cutBack || (r.InitialWidth == width && r.InitialHeight == height);
    doc->ImageChanged(whole ? 9 : 0, doc->HasUndo() ? 4 : 0, 0, whole);
  }
  return !failed;
}

void StartCombine(CMainFrame* frame, const CombineList& list, int mode, int kind) {
  (void)frame;
  const bool files = mode == 3;
  const int entries = static_cast<int>(files ? list.paths.size() : list.images.size());
  if (entries < 2) {
    zf::MessageBoxId(text::kNotEnoughImages, zp::MB_ICONWARNING, 0);
    return;
  }
  CDlgProcAlign dialog(entries);
  // A channel list has at most four entries; one byte per record.
  std::vector<std::uint8_t> hadUndo(static_cast<std::size_t>(entries), 0);
  // The dialog gets a raw pointer into this vector, which is sized once and must not grow while
  // the dialog uses it.
  if (mode == 1) dialog.HadUndo = hadUndo.data();
  int count = 0;
  int width = 0, height = 0;
  bool differ = false;
  for (int j = 0; j < entries; ++j) {
    AlignImageRecord record;
    if (!files) {
      ImageHandle image = list.images[j];
      const ImageSlot* slot = image ? IPR_FindImageSlot(image) : nullptr;
      // A null entry (a repeated channel) makes no record; nor does a handle
      // that names no image any more.
      if (!slot) continue;
      record.Image = image;
      // Channel keeps the position in the list although skipped entries leave no gap in the
      // records: red, null, blue gives records 0 and 1 with channels 0 and 2.
      if (kind != 0) record.Channel = static_cast<std::uint8_t>(j);
      const char* instrument = nullptr;
      const bool solar = slot->header && IPR_GetKeywordString(slot->header, "INSTRUME", &instrument) == 1 &&
                         instrument && std::string(instrument) == kSolarSystemImager;
      dialog.ResultStretchMode = solar ? 3 : 1;
      record.InitialWidth = slot->width;
      record.InitialHeight = slot->height;
    } else {
      record.Path = list.paths[j];
      FileOptions options = TheFileOptions().open;
      options.name = record.Path;
      // Only the file's information is read here, for its size. One unreadable file ends the whole
      // command, before any document has been made.
      if (IPR_GetFileInfo(&options, nullptr) != 1 || options.detectedFormat == -1) {
        zf::MessageBoxId(text::kCouldNotOpen, zp::MB_ICONWARNING, 0);
        return;
      }
      record.InitialWidth = options.width;
      record.InitialHeight = options.height;
    }
    // The first record only sets the size, since width and height start at 0. Later ones are
    // compared with the running maximum, so a third image of 90 x 80 after two of 100 x 80 sets
    // the flag.
    if ((record.InitialWidth != width || record.InitialHeight != height) && count > 0) differ = true;
    width = std::max(width, record.InitialWidth);
    height = std::max(height, record.InitialHeight);
    if (mode == 1) {
      const CZylarDoc* doc = FindDocumentByImage(record.Image);
      // Indexed by count rather than j, so that each byte matches its record even after skipped
      // entries.
      hadUndo[count] = doc && doc->HasUndo() ? 1 : 0;
    }
    dialog.Records[count++] = record;
  }
  const bool openImages = mode == 1 || mode == 2;
  // On failure the images have already been cut back and the message shown, so nothing is left to
  // undo.
  if (openImages && differ && !EqualizeImageSizes(dialog, count, width, height, false)) return;
  // The sources as they were when the working document cannot be made.
  auto giveBack = [&] {
    if (openImages && differ) RestoreImageSizes(true, dialog, count, width, height, false);
  };

  ImageHandle working = nullptr;
  if (IPR_NewHandle(&working) != IPR_OK) return giveBack();
  if (IPR_AllocColor(working, std::max(width, 1), std::max(height, 1)) != IPR_OK) {
    // Until a document holds the working image, its handle has to be freed here; later exits
    // release the document instead.
    IPR_FreeImage(&working);
    return giveBack();
  }
  CZylarDoc* doc = NewDocumentFromImage(working, width, height, 1, nullptr, true);
  if (!doc) {
    IPR_FreeImage(&working);
    return giveBack();
  }
  doc->SetTitle(Text(text::kAlign));
  ImageSlot* slot = IPR_InvalidateImage(working);
  slot->rangeWarning = 1;
  IPR_InitHeader(width, height, 1, &slot->header);
  doc->ResetFileFormat();

  // Skipped entries make count smaller than the number of records the dialog was constructed with;
  // the rest stay empty and must not be visited.
  dialog.ImageCount = count;
  dialog.CurrentIndex = 0;
  dialog.m_pDocument = doc;
  dialog.ChannelKind = kind;
  dialog.Combining = mode == 2 || mode == 3 ? 1 : 0;
  dialog.m_bMakeUndo = 0;
  const bool ok = dialog.DoModal() != 3;

  // Sizes are given back before the result is completed; if that fails the working document is
  // dropped, even after a successful combination.
  if (openImages && !RestoreImageSizes(!ok || dialog.Combining, dialog, count, width, height, false)) {
    AlignCombineRun::ReleaseDocument(doc);
    return;
  }
  // Aligning changes the open images themselves, so its working document holds no result worth
  // keeping.
  if (!dialog.Combining || !ok) {
    AlignCombineRun::ReleaseDocument(doc);
    return;
  }
  doc->SetTitle(dialog.CombinedName);
  doc->fileFormat.formatKnown = 1;
  doc->fileFormat.format = 0;
  doc->fileFormat.sampleType = 3;
  doc->fileFormat.optionKnown = 1;
  doc->fileFormat.formatOption = 0;
  // The keywords of the first included record from the reference on.
  const int reference = dialog.IsValidIndex(dialog.ReferenceIndex) ? dialog.ReferenceIndex : 0;
  for (int k = 0; k < count; ++k) {
    const AlignImageRecord& r = dialog.Records[(reference + k) % count];
    if (!r.Included || (files && r.Unavailable)) continue;
    // A file entry has no open image, so a hidden document is made to reach its header. The copy
    // must come before the release, because the header belongs to that document. A source without
    // a header is passed over for the next one.
    CZylarDoc* hidden = r.Image ? nullptr : CreateDocument(r.Path, true);
    const ImageSlot* source = IPR_FindImageSlot(r.Image ? r.Image : hidden ? hidden->image : nullptr);
    const bool found = source && source->header;
    if (found) IPR_CopyHeader(source->header, &IPR_FindImageSlot(working)->header, 1);
    AlignCombineRun::ReleaseDocument(hidden);
    if (found) break;
  }
  // Called after the header copy, so the run's time keywords are set on top of those taken from
  // the source.
  dialog.SetResultTimeKeys(working);
  // Process has left the output method's name in StatusText, so the line ends in "(Median)", for
  // example.
  doc->AddHistory(Text(files ? text::kCombineFromDisk : text::kCombineImages) + " (" + dialog.StatusText + ")");
  doc->ImageChanged(0, 1, 0, false);
  CMainFrame* main = GetMainFrame();
  // The cast gives null when there is no header window or it lacks this interface, and the step is
  // then skipped.
  if (auto* header = main ? dynamic_cast<FitsHeaderSeam*>(main->FitsHeaderWindow()) : nullptr)
    header->SetDocument(doc);
}

void OnCombine(CMainFrame* frame) {
  CDlgSubImageList picker(frame);
  if (picker.DoModal() != zp::IDOK) return;
  CombineList list;
  // The order of choice becomes the order of the records. The picker's default minimum of two
  // images matches what StartCombine demands.
  list.images = picker.SelectedImages;
  StartCombine(frame, list, 2, 0);
}

void InstallCombineDriver() {
  // The two callbacks capture nothing, so the registry can keep them after this function returns;
  // they only turn the frame reference into a pointer.
  ProcessingRegistry::CombineDriver driver;
  driver.onCombine = [](CMainFrame& frame) { OnCombine(&frame); };
  driver.startCombine = [](CMainFrame& frame, const CombineList& list, int mode, int kind) {
    StartCombine(&frame, list, mode, kind);
  };
  TheProcessingRegistry().RegisterCombineDriver(std::move(driver));
}

}  // namespace combine
