#pragma once

// The image store: one fixed table of image slots, two undo tables of the same
// shape, image handles, plane allocation, undo copies, crop, flip and mirror,
// and the status codes of every engine operation.
//
// Callers never keep pixel pointers across calls: they keep an ImageHandle and
// every operation looks it up in ImageTable. The undo copies of the image in
// ImageTable[i] are UndoTable[0][i] and UndoTable[1][i].
//
// Two kinds of operations:
//  - public entry points first mask every floating-point exception of the
//    calling thread (not restored on return), then return an ImageStatus;
//  - internal operations (lookup, slot and plane management) leave the
//    floating-point control word alone.
// All of it is process-wide state without locks: use it from the
// user-interface thread only.

#include <cstddef>
#include <cstdint>

class CFitsHeader;  // the image's keyword store (engine/FitsHeader.h)

// ---------------------------------------------------------------------------
// Handles and status codes

// Opaque image handle. Issued from NextImageHandle (1, 2, 3, ...), never twice
// in one run; nullptr means "no image". Only compared for equality with
// ImageSlot::key, never dereferenced (the tag type is never defined).
struct ImageHandleTag;
using ImageHandle = ImageHandleTag*;

// Result of every public entry point and of most internal operations.
using ImageStatus = int;

inline constexpr ImageStatus IPR_OK = 1;
inline constexpr ImageStatus IPR_E_HANDLE = -997;        // the handle names no image (or no undo entry)
inline constexpr ImageStatus IPR_E_ARGUMENT = -998;      // argument or image state not acceptable
inline constexpr ImageStatus IPR_E_MEMORY = -897;        // out of memory
inline constexpr ImageStatus IPR_E_SLOTS = -896;         // all slots in use
inline constexpr ImageStatus IPR_E_DISKFULL = -898;      // a frame could not be stored in a temporary file
inline constexpr ImageStatus IPR_E_TEMPFILE = -895;      // a temporary file could not be created
inline constexpr ImageStatus IPR_E_OPEN = -698;          // file could not be opened
inline constexpr ImageStatus IPR_E_CREATE = -697;        // file could not be created
inline constexpr ImageStatus IPR_E_READ = -696;          // file could not be read
inline constexpr ImageStatus IPR_E_WRITE = -695;         // file could not be written
inline constexpr ImageStatus IPR_E_BMPTYPE = -691;       // BMP file not in 24-bit colour
inline constexpr ImageStatus IPR_E_READONLY = -685;      // an existing file that may not be written
inline constexpr ImageStatus IPR_E_FILETYPE = -688;      // file type not supported
inline constexpr ImageStatus IPR_E_UNREADABLE = -686;    // file content could not be read
inline constexpr ImageStatus IPR_E_CALSIZE = -671;       // calibration frame not the same size
inline constexpr ImageStatus IPR_E_CALCOLOR = -670;      // calibration frame not the same colour type
inline constexpr ImageStatus IPR_E_SIZEMISMATCH = -657;  // an image's size or colour does not match the others

// ---------------------------------------------------------------------------
// Display bitmap records (little-endian byte layout of a device-independent
// bitmap header and its palette; the display renderer fills them).

struct BitmapInfoHeader {
  std::uint32_t biSize;          // 40
  std::int32_t biWidth;          // pixels
  std::int32_t biHeight;         // positive: rows bottom-up
  std::uint16_t biPlanes;        // 1
  std::uint16_t biBitCount;      // 8 (mono, paletted) or 24 (colour, BGR)
  std::uint32_t biCompression;   // 0: uncompressed
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;       // 256 for mono
  std::uint32_t biClrImportant;
};

struct RgbQuad {
  std::uint8_t rgbBlue;
  std::uint8_t rgbGreen;
  std::uint8_t rgbRed;
  std::uint8_t rgbReserved;
};

// The 256-entry palette of an 8-bit display bitmap.
struct DisplayPalette {
  RgbQuad colors[256];
};

// Header and palette as one record, the layout a bitmap consumer expects.
struct BitmapInfo {
  BitmapInfoHeader bmiHeader;
  DisplayPalette bmiColors;
};

static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(offsetof(BitmapInfoHeader, biWidth) == 4);
static_assert(offsetof(BitmapInfoHeader, biHeight) == 8);
static_assert(offsetof(BitmapInfoHeader, biPlanes) == 12);
static_assert(offsetof(BitmapInfoHeader, biBitCount) == 14);
static_assert(offsetof(BitmapInfoHeader, biCompression) == 16);
static_assert(offsetof(BitmapInfoHeader, biSizeImage) == 20);
static_assert(offsetof(BitmapInfoHeader, biXPelsPerMeter) == 24);
static_assert(offsetof(BitmapInfoHeader, biYPelsPerMeter) == 28);
static_assert(offsetof(BitmapInfoHeader, biClrUsed) == 32);
static_assert(offsetof(BitmapInfoHeader, biClrImportant) == 36);
static_assert(sizeof(RgbQuad) == 4);
static_assert(sizeof(DisplayPalette) == 1024);
static_assert(sizeof(BitmapInfo) == 1064);
static_assert(offsetof(BitmapInfo, bmiColors) == 40);

// A rectangle of image pixels: width = right - left, height = bottom - top.
// Callers clip it to the image; crop and rectangle copy refuse one that does
// not lie inside the image or holds no pixel (IPR_E_ARGUMENT).
struct ImageRect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};

// ---------------------------------------------------------------------------
// The slot record. Other modules read and write these fields directly; the
// order is part of the engine's interface. Defaults are those of IPR_InitSlot.
//
// Ownership: the slot owns its planes (allocated with IPR_AllocPlane, freed
// with IPR_FreePlane), its display bits (IPR_AllocDisplayBits), its bins
// (std::malloc/std::calloc, freed with std::free) and its header (freed with
// IPR_DeleteHeader). An undo entry owns its own copies.
//
// Planes: width x height floats, row-major, no gaps between rows, row 0 the top
// of the picture. Mono: monoPlane only. Colour: red, green and blue, no mono.
struct ImageSlot {
  ImageHandle key;                 // handle of the image held; nullptr = slot free
  float* monoPlane;                // mono plane; null for colour
  float* redPlane;                 // colour planes
  float* greenPlane;
  float* bluePlane;
  std::uint8_t* displayBits;       // rows of the display bitmap
  BitmapInfoHeader displayHeader;  // kept by IPR_InitSlot
  DisplayPalette displayPalette;   // kept by IPR_InitSlot; follows displayHeader (one BitmapInfo)
  CFitsHeader* header;             // the image's keyword store
  std::int32_t* bins;              // histogram counts, binCount entries
  std::int32_t inUse;              // slot is taken
  std::int32_t colour;             // 0 mono; nonzero colour (1; 3 and 2 while a tricolour set fills)
  std::int32_t width;              // pixels
  std::int32_t height;             // pixels
  std::int32_t displayStride;      // bytes per display row
  std::int32_t displayRows;        // rows of the allocated display bitmap
  std::int32_t histogramValid;     // bins allocated and filled
  std::int32_t binCount;           // number of histogram bins
  std::int32_t sampleCount;        // pixels counted into the bins
  std::int32_t maxBinCount;        // largest count among all bins but the last (default 1)
  std::int32_t rangeIndex;         // current histogram range, 0..3
  float rangeLow[4];               // low bound of each histogram range
  float rangeHigh[4];              // high bound of each histogram range
  std::int32_t displayDirty;       // display bitmap must be rendered again (default 1)
  std::int32_t histogramDirty;     // histogram must be recomputed (default 1)
  float displayLow;                // black level of the screen stretch (default 0)
  float displayHigh;               // white level of the screen stretch (default 65535)
  float renderedLow;               // black level of the last full render (default 0)
  float renderedHigh;              // white level of the last full render (default 65535)
  std::int32_t stretchMode;        // screen-stretch preset 0..6, 6 = Manual (default 1, Medium)
  std::int32_t levelsFixed;        // levels set by a permanent stretch
  float pixelWidth;                // micrometres (default 1.0)
  float pixelHeight;               // micrometres (default 1.0)
  float exposure;                  // seconds; 0 = unknown
  std::int32_t rangeWarning;       // values may exceed the save format's range
  float mean;                      // mean of the last histogram's samples
  float sigma;                     // standard deviation of those samples
};

static_assert(offsetof(ImageSlot, displayPalette) ==
                  offsetof(ImageSlot, displayHeader) + sizeof(BitmapInfoHeader),
              "the display header and palette must form one BitmapInfo");

// The slot's display header and palette viewed as one BitmapInfo.
inline BitmapInfo* IPR_SlotBitmapInfo(ImageSlot* slot) {
  return reinterpret_cast<BitmapInfo*>(&slot->displayHeader);
}

inline constexpr int kImageSlotCount = 2048;
inline constexpr int kStretchModeManual = 6;

// ---------------------------------------------------------------------------
// Engine tables and parameters (zero at load; IPR_Startup clears the tables).

extern ImageSlot ImageTable[kImageSlotCount];
extern ImageSlot UndoTable[2][kImageSlotCount];  // undo slot 0 and undo slot 1
extern std::uint64_t NextImageHandle;            // starts at 1; 64-bit so it never wraps
extern int FastHistogram;                        // initial 1
extern int HistogramBinCount;                    // initial 128
extern int HistogramDisplayHeight;               // initial 1

// ---------------------------------------------------------------------------
// Public entry points (mask floating-point exceptions first)

// Clears the three tables, registers the TIFF tags and resets the colour
// display cache. Called once before any other engine operation. Returns 1.
ImageStatus IPR_Startup();

// Frees the engine's caches (colour index buffers, histogram bytes, camera
// frame cache, calibration masters). Images in slots are not freed. Returns 1.
ImageStatus IPR_Shutdown();

// shape = {histogram bin count, histogram display height}. Frees the histogram
// bytes, stores the parameters, marks every image's display and histogram
// dirty and hands unsignedFits to the FITS writer. Returns 1.
ImageStatus IPR_SetParameters(int fastHistogram, const int shape[2], int unsignedFits);

// size = {width, height}. A new zeroed image (colour nonzero: three planes).
// Every failure returns IPR_E_MEMORY and *out = nullptr.
ImageStatus IPR_NewImage(const int size[2], int colour, ImageHandle* out);

// IPR_FreeImage.
ImageStatus IPR_DeleteImage(ImageHandle* h);

// A new image with the pixels of r (inside the source), its levels, preset,
// pixel size, exposure and a full copy of its header.
ImageStatus IPR_CopyRect(ImageHandle source, const ImageRect* r, ImageHandle* out);

// Writes each non-null output: pixel size (micrometres), exposure in seconds
// (FLT_MAX when unknown) and the largest pixel value (never below 0).
ImageStatus IPR_GetImageInfo(ImageHandle h, float* pixelWidth, float* pixelHeight,
                             float* exposure, float* maxPixel);

// Stores undo slot which (0 or 1) of h: other null = deep copy of h; other = h
// keeps an existing undo copy (returns 1); another image = that image is moved
// into the undo entry without copying pixels and left empty (its caller
// deletes it).
ImageStatus IPR_SaveUndo(ImageHandle h, ImageHandle other, int which);

// Exchanges h with its undo entry which (undo and redo); size = {width,
// height}, *colour = 1 or 0 of the image now current.
ImageStatus IPR_SwapUndo(ImageHandle h, int which, int size[2], int* colour);

// Empties undo slot which of h.
ImageStatus IPR_DiscardUndo(ImageHandle h, int which);

// Crops h to r; discardOriginal 0 keeps the uncropped image as undo slot 0.
// On failure the image is unchanged.
ImageStatus IPR_CropImage(ImageHandle h, const ImageRect* r, unsigned char discardOriginal);

// flags bit 0: top to bottom; bit 1: left to right; both: 180 degrees.
ImageStatus IPR_FlipImage(ImageHandle h, int flags);

// ---------------------------------------------------------------------------
// Internal operations (no floating-point masking)

// First ImageTable entry whose key equals h; null for a null or unknown handle.
ImageSlot* IPR_FindImageSlot(ImageHandle h);

// Undo entry which (0 or 1) of h; null for an unknown handle or another which.
ImageSlot* IPR_FindShadowSlot(ImageHandle h, int which);

// Takes the first free slot (inUse 0 and no key: a slot whose planes were
// taken away keeps its key until its owner deletes it) without planes and
// issues a new handle.
// IPR_E_SLOTS and *out = nullptr when all slots are in use.
ImageStatus IPR_NewHandle(ImageHandle* out);

// Discards both undo entries, frees everything the slot owns, frees the slot
// and sets *h = nullptr.
ImageStatus IPR_FreeImage(ImageHandle* h);

// Defaults of every field but the display header and palette.
void IPR_InitSlot(ImageSlot* slot);

// IPR_InitSlot on every entry of the three tables.
void IPR_ClearSlots();

// New zeroed plane(s) of width x height, colour 0 / 1, inUse 1, and the header
// made or its size keywords rewritten. The new planes are allocated before any
// planes the slot still holds are freed: a failure leaves the slot as it was.
// IPR_E_HANDLE, IPR_E_ARGUMENT (width or height below 1, or a size that
// overflows), IPR_E_MEMORY.
ImageStatus IPR_AllocMono(ImageHandle h, int width, int height);
ImageStatus IPR_AllocColor(ImageHandle h, int width, int height);

// The mono plane becomes the red plane; green and blue are zero (zeroOthers
// nonzero) or copies. IPR_E_ARGUMENT for a colour image or no mono plane.
ImageStatus IPR_MonoToColor(ImageHandle h, char zeroOthers);

// Free the colour planes (or the mono plane) and the bins; clear histogramValid
// and inUse. Null for an unknown handle.
ImageSlot* IPR_FreeColorPlanes(ImageHandle h);
ImageSlot* IPR_FreeMonoPlane(ImageHandle h);

// Move the four plane pointers out (the slot's become null) / put four in.
void IPR_DetachPlanes(ImageSlot* slot, float** mono, float** red, float** green, float** blue);
void IPR_AttachPlanes(ImageSlot* slot, float* mono, float* red, float* green, float* blue);

// Sets displayDirty and histogramDirty; rangeIndex = 0 unless stretchMode is Manual.
void IPR_InvalidateSlot(ImageSlot* slot);
ImageSlot* IPR_InvalidateImage(ImageHandle h);

// Makes displayBits hold displayRows = height rows of displayStride bytes
// (width x 3 for colour, x 1 for mono, rounded up to a multiple of 4); content
// undefined. *isNew = 1 when newly allocated.
ImageStatus IPR_AllocDisplayBits(ImageHandle h, int* isNew);

// Undo entries.
ImageStatus IPR_CopyToShadow(ImageHandle h, int which);
ImageStatus IPR_MoveToShadow(ImageHandle h, ImageHandle other, int which);
ImageStatus IPR_DiscardShadow(ImageHandle h, int which);
ImageStatus IPR_SwapWithShadow(ImageHandle h, int which);
ImageStatus IPR_SwapSlots(ImageSlot* a, ImageSlot* b);

// Plane helpers. IPR_FlipRows: IPR_E_MEMORY without its row buffer.
void IPR_MirrorRows(float* plane, int width, int height);
ImageStatus IPR_FlipRows(float* plane, int width, int height);
void IPR_ExchangeFloat(float* a, float* b);
void IPR_ExchangeInt(int* a, int* b);

// The one allocator of image planes: count floats (zeroed when zero is true),
// or null when count is 0 or no memory can be had. Large planes are aligned to
// 2 MiB and offered to the kernel for transparent huge pages. Every plane that
// a slot holds comes from here and goes back through IPR_FreePlane (null is
// allowed).
float* IPR_AllocPlane(std::size_t count, bool zero = true);
void IPR_FreePlane(float* plane);

// width x height as a plane element count; false when either is below 1 or the
// product overflows.
bool IPR_PlaneCount(int width, int height, std::size_t* count);
