#pragma once

// Internal helpers shared by the header and data halves of the library.

#include <string>
#include <string_view>
#include <vector>

#include "fits/Fits.h"

namespace fits_detail {

inline constexpr int kCardChars = 80;
inline constexpr int kBlockBytes = 2880;
inline constexpr int kCardsPerBlock = kBlockBytes / kCardChars;

inline constexpr int kIndexSimple = 0;
inline constexpr int kIndexBitpix = 1;
inline constexpr int kIndexNaxis = 2;
inline constexpr int kIndexNaxis1 = 3;
inline constexpr int kIndexNaxis4 = 6;
inline constexpr int kIndexComment = 17;
inline constexpr int kIndexHistory = 18;
inline constexpr int kIndexBlankComment = 19;
inline constexpr int kIndexBscale = 20;
inline constexpr int kIndexBzero = 21;
inline constexpr int kIndexBlank = 23;

bool IsValidBitpix(int bitpix);
bool IsValidKeyName(std::string_view name);
// Keywords the library writes itself from the data layout (SIMPLE, BITPIX,
// NAXIS, NAXISn, EXTEND, END, XTENSION) or never carries over (CHECKSUM,
// DATASUM, which would not match a rewritten unit).
bool IsWrittenByLibrary(std::string_view name);
// Removes the cards "name = ..." of one kind (kFitsVerbatimCard: the
// keyword is about to get a value of its own; kFitsRepeatedCard: the
// keyword is removed) and the CONTINUE cards after each from the
// commentary.
void DropFileCards(FITSHEADER& header, std::string_view name, int kind);
// True for printable ASCII (32..126) only.
bool IsPrintableAscii(std::string_view text);
// Characters a string takes inside its quotes once apostrophes are doubled.
size_t QuotedLength(std::string_view text);

// Axis lengths NAXIS1..NAXISn from a header's entries; false when NAXIS or
// one of the axes is missing or invalid.
bool HeaderAxes(const FITSHEADER& header, int& bitpix, std::vector<int64_t>& axes);
// Bytes of a data unit of these axes (0 for none); false on overflow.
bool DataBytes(int bitpix, const std::vector<int64_t>& axes, int64_t& bytes, int64_t& samples);

// Parses the cards of one header (already split into 80-character cards,
// END excluded) into header. False when a mandatory keyword is missing or
// invalid.
bool ParseCards(const std::vector<std::string_view>& cards, FITSHEADER& header);

// Makes an empty header with all 73 standard entries named and typed.
void InitStandardEntries(FITSHEADER& header, int room);

}  // namespace fits_detail
