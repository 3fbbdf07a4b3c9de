#pragma once

// The steps that turn the raw words of a readout into the image: the binning
// reduction, the interleave of two fields, dropping the rows above the image
// and the crop of the subframe. All work in place on the frame buffer (the
// interleave reads a work area of two frames), and none reads or writes
// outside the sizes it is given, whatever the geometry.

#include <cstddef>
#include <cstdint>

#include "VistrelModels.h"

// The binning reduction: every raw row (L words) becomes L / 2 words, each
// the first of a pair with its lowest bit cleared, packed at L / 2; the words
// above the image go; on non-Pro models each binned row but the last is then
// averaged (rounded down) with the row below it.
void BinningReduction(std::uint16_t* frame, std::size_t capacity, const VistrelModelSize& size, bool pro);

// Output row i (0 to R - 1, L words) from the two fields in work (2 x L x R
// words): source k = i, or i + 1 when shifted; an even k is row k / 2 of the
// first field, an odd k row (k / 2) + 1 of the second, which starts at row R / 2.
void InterleaveFields(const std::uint16_t* work, std::size_t workCapacity, std::uint16_t* frame,
                      std::size_t capacity, const VistrelModelSize& size, bool shifted);

// Moves the image's H rows (of L words, from row R0) to the start of the frame.
void DropRowsAboveImage(std::uint16_t* frame, std::size_t capacity, const VistrelModelSize& size);

// Copies the subframe (x, y, width, height in binned pixels) to the start of
// the frame, rows of width words: the source starts at the first image column
// (halved when binned) plus x, and for non-Pro models y rows of L / B words
// further on (the Pro camera has windowed its rows itself). Nothing for B 0.
void CropFrame(std::uint16_t* frame, std::size_t capacity, const VistrelModelSize& size, bool pro, int x, int y,
               int width, int height, int binning);
