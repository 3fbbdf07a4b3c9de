#pragma once

// FITS files: the header facts of a file, loading pixels and keywords into
// an engine image, and saving an image with a chosen BITPIX.
//
// The three entry points mask every floating-point exception of the calling
// thread first. They are called by the file front end, on the
// user-interface thread only; the two options are unsynchronised globals.

#include <string>

#include "engine/ImageStore.h"

// The unsigned flag (setting "Save Data in Unsigned Format"): on save, 16-
// and 32-bit data are written as raw unsigned values with BZERO 0 instead of
// the standard offset encoding (BZERO 32768 / 2147483648). Default 0.
void IPR_SetFitsOptions(int unsignedFlag);

// The program-wide ForcePositive value (0 or 1, default 0): how 16-bit data
// with negative samples is loaded. 0 adds 65536 to each negative sample; 1
// shifts all samples up by the smallest one and records it in PEDESTAL. The
// shell sets it whenever its setting is loaded or changed.
void IPR_SetFitsForcePositive(int forcePositive);
int IPR_GetFitsForcePositive();

// Header facts of the file at path, without reading pixels. Every output
// may be null. Mono for NAXIS 2 or NAXIS3 = 1, colour for NAXIS3 >= 2;
// pixel sizes (micrometres) from XPIXSZ / YPIXSZ with 0 read as 1;
// exposure (seconds) from EXPTIME, else a real EXPOSURE, else 3.4028235e38
// (unknown); the texts are the values of OBJECT, TELESCOP, INSTRUME,
// OBSERVER and NOTES ("" when absent) and CCD-TEMP as "%1.2f" ("" when
// absent). Returns 0 on success, 1 when the file cannot be opened as FITS,
// NAXIS is not 2 or 3, or NAXIS3 is below 1 (not an ImageStatus).
int IPR_FitsReadInfo(const char* path, int* width, int* height, int* bitpix, float* pixelWidth,
                     float* pixelHeight, float* exposure, int* colour, std::string* object,
                     std::string* telescope, std::string* instrument, std::string* observer,
                     std::string* notes, std::string* ccdTemperature);

// Loads the file at path into the image *h. With readPixels the image gets
// new planes of the file's size (colour: red, green, blue from planes 1..3
// of the file, missing ones zero, further ones ignored) filled with the
// samples as floats, BSCALE and BZERO applied; without it only a header of
// the file's size and colour is made. In both cases the file's header
// becomes the image's keywords. *addedConstant (may be null) receives what
// was added to every sample to make 16-bit data positive (ForcePositive 1),
// else 0.
// Results: IPR_OK; IPR_E_HANDLE for an unknown image; IPR_E_OPEN when the
// file cannot be opened as FITS; IPR_E_UNREADABLE when NAXIS is not 2 or 3,
// an axis is 0, or the pixel data cannot be read (short file); IPR_E_MEMORY.
// After a failed open or a refused NAXIS the image is left as it was; after
// a failed pixel read or allocation it is freed and *h cleared.
ImageStatus IPR_FitsLoad(ImageHandle* h, const char* path, int readPixels, float* addedConstant);

// Saves the image of slot as a FITS file at path with BITPIX 8, 16, 32 or
// -32 (any other value is taken as -32), replacing an existing file only
// when the new one is complete. An image without header gets one (its size,
// then the user's default keywords). The mirror of the header gets BITPIX,
// BSCALE 1, NAXIS, NAXIS1..3 and BZERO of the encoding; the typed keywords
// keep their values. Samples: 8 bit clamped to 0..255; 16 bit value - 32768
// clamped to a signed 16-bit value (BZERO 32768) or, with the unsigned
// flag, clamped to 0..65535 (BZERO 0); 32 bit likewise with 2147483648;
// -32 as they are; truncated towards zero; not-a-number pixels are taken as
// 0. A BLANK keyword is written only when BITPIX, BSCALE and BZERO are those
// the header held before (the encoding its value belongs to). Results: IPR_OK; IPR_E_ARGUMENT for a null slot or one without planes;
// IPR_E_MEMORY when a header or its mirror cannot be made or updated;
// IPR_E_WRITE when the file cannot be written.
ImageStatus IPR_FitsSave(const char* path, ImageSlot* slot, int bitpix);

// IPR_FitsSave that, without overwrite, makes only a new file: a file
// already at path, or one that appears there while the samples are written,
// is never replaced and gives IPR_E_CREATE (the existence test and the
// rename of the finished file are one step). With overwrite it is the save
// above.
ImageStatus IPR_FitsSave(const char* path, ImageSlot* slot, int bitpix, bool overwrite);
