#pragma once

// Numbers the image document shares with the modules around it: string ids
// of its texts, the error locations it reports with and the settings rows of
// the New Image request.

namespace zylar::docview {

namespace text {
inline constexpr int kCopyPrefix = 28690;      // "Copy %d of "
inline constexpr int kUnknownImage = 28708;    // "Unknown_Image"
inline constexpr int kThumbnailImage = 28734;  // "Thumbnail_Image"
inline constexpr int kNegativePixels = 29070;  // "This file contained negative pixel values. ..."
inline constexpr int kUndoSeparator = 28879;   // " "
inline constexpr int kUndoLabel = 28766;       // "&Undo"
inline constexpr int kRedoLabel = 28767;       // "&Redo"
inline constexpr int kUndoKey = 28768;         // "\tCtrl+Z"
inline constexpr int kRedoKey = 28769;         // "\tCtrl+Y"
inline constexpr int kEditFlip = 28744;        // "Edit Flip"
inline constexpr int kSaveAsTitle = 61441;     // "Save As"
inline constexpr int kSaveCopyTitle = 61444;   // "Save Copy As"
inline constexpr int kUntitled = 61443;        // "Untitled"
}  // namespace text

// Error locations of the document's reports.
namespace location {
inline constexpr int kOpen = 6;
inline constexpr int kSaveCheck = 8;
inline constexpr int kSave = 9;
inline constexpr int kNewImage = 10;
inline constexpr int kClose = 11;
inline constexpr int kRegionCopy = 12;
inline constexpr int kImageInfo = 13;
inline constexpr int kUndoSwap = 14;
inline constexpr int kUndoCopy = 15;
inline constexpr int kUndoFree = 16;
inline constexpr int kRender = 19;
inline constexpr int kScreenStretch = 20;
inline constexpr int kHistogram = 21;
inline constexpr int kHistogramPicture = 2013;
inline constexpr int kPickList = 2018;
}  // namespace location

// Integer rows of the settings table that File > New remembers.
namespace row {
inline constexpr int kNewWidth = 3;   // "FileNew__widt"
inline constexpr int kNewHeight = 4;  // "FileNew__heig"
inline constexpr int kNewColour = 5;  // "FileNew__colo"
}  // namespace row

// Windows' OFN_SHAREAWARE, the flag the document's save dialog adds.
inline constexpr unsigned kOfnShareAware = 0x4000;

}  // namespace zylar::docview
