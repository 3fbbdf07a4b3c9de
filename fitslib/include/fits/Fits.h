#pragma once

// FITS: the small FITS library of the image engine.
//
// It reads and writes the primary header and data unit of FITS files as the
// FITS standard (version 4.0) defines them: 2880-byte blocks, 80-character
// header cards, the mandatory keywords first and in order, big-endian data
// of BITPIX 8, 16, 32, 64, -32 and -64. Extensions after the primary unit
// are not read. CONTINUE cards are never made here: a string value that
// does not fit one card is refused, the caller splits long texts. A long
// string read from a file is one value (fits_entry_text joins its pieces).
//
// Nothing a file holds is lost by reading it and writing its header back:
// cards this library cannot hold as keyword values (HIERARCH cards, cards
// without a value, undefined or complex values, lower-case keywords, a
// standard keyword with a value of the wrong type, cards with a blank
// keyword) are kept as the file wrote them and written back; the
// CONTINUE cards of a long string stay with its keyword while its value is
// unchanged. A keyword written more than once has the value of its first
// card; its further cards are kept as read and written back. Only the
// cards this library writes itself (SIMPLE, BITPIX, NAXIS, NAXISn, EXTEND),
// CHECKSUM and DATASUM, which would be stale, and further cards of BSCALE,
// BZERO and BLANK, which would contradict the data's encoding, are not
// carried over.
//
// Card order: the mandatory cards come first (SIMPLE, BITPIX, NAXIS,
// NAXISn, then EXTEND when present). Every other card read from a file is
// written where the file had it, also after a change of its value. A
// keyword given a value here that the file did not have goes after the
// file's last keyword card (before the COMMENT and HISTORY cards that end
// most headers), new COMMENT and HISTORY cards go at the end. WCSAXES, and
// WCSAXESa, are written before the first coordinate keyword (CTYPEi,
// CRPIXj, CDi_j, ...) of their description, as the WCS convention demands,
// wherever they were found or made.
//
// A FITSHEADER is the keyword set of one header. Its entries 0..72 are the
// standard keywords, numbered as the engine's StandardKeywords table numbers
// them (index 1 is BITPIX); entries from 73 on are further keywords in the
// order they were found or inserted. COMMENT (17) and HISTORY (18) are held
// only as commentary cards in their order, never as keyword values, so that
// reading a file and handing its header on never duplicates them.
//
// Ownership: every FITSHEADER* returned here belongs to the caller and is
// freed with fits_close. Nothing here is thread-safe across one header; two
// headers may be used from two threads. No function throws.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Value types of an entry, as the library numbers them.
enum FitsValueType : int {
  FITS_TYPE_NONE = 0,
  FITS_TYPE_LOGICAL = 2,
  FITS_TYPE_INTEGER = 3,
  FITS_TYPE_REAL = 4,
  FITS_TYPE_STRING = 5,
};

// Number of standard entries (SIMPLE .. MIDPOINT) that every header has.
inline constexpr int kFitsStandardCount = 73;
// Longest string value, in characters inside the quotes of one card with
// every apostrophe written twice (80 - 10 columns of keyword and "= ", minus
// the two quotes).
inline constexpr int kFitsMaxStringChars = 68;
// Longest text of one COMMENT or HISTORY card (columns 9..80).
inline constexpr int kFitsMaxCommentaryChars = 72;

// A keyword value handed to fits_modify and fits_append. Which member counts
// is given by the entry's type: integer i, real d, logical l (0 or 1), string
// s (NUL-terminated, at most 68 characters after doubling apostrophes).
union VAL {
  int32_t i;
  double d;
  uint8_t l;
  char s[kFitsMaxStringChars + 1];
};

// Result of fits_anykeyfind: found is 1 when the header has an entry of that
// name (standard entries always exist, present or not), type its value type
// and index its entry number; found 0 leaves type 0 and index -1.
struct KEYFIND {
  int found;
  int type;
  int index;
};

// How fits_write finds the samples in its buffer.
enum PACK : int {
  // Samples of the header's BITPIX type in the machine's byte order, planes
  // one after the other, each plane row after row. The library writes them
  // big-endian.
  PACK_NATIVE = 0,
};

// One keyword of a header.
struct FITSENTRY {
  int present = 0;            // has a value (a standard entry may be absent)
  char name[9] = {};          // upper case, at most 8 characters; "" = unused
  int type = FITS_TYPE_NONE;  // FitsValueType
  int32_t i = 0;              // integer value
  double d = 0.0;             // real value
  uint8_t l = 0;              // logical value
  // String values. A plain string keyword has one; the standard text
  // keywords AUTHOR, REFERENC and SWMODIFY may have several, one card each.
  std::vector<std::string> texts;
  std::string comment;        // comment text of the card (after " / ")
  // continuation[k]: the CONTINUE cards (80 columns, as read) that followed
  // the card of texts[k] in the file; written back after it. Any change of
  // the entry's value drops them.
  std::vector<std::vector<std::string>> continuation;
  // cardNumbers[k]: where the card of line k (texts[k], or the one value of
  // a number or logical) stood in the file, counted from 0; a line without
  // a number here was made by the program. Sets the order of the cards.
  std::vector<int> cardNumbers;
  // A number as the file wrote it, written back instead of the value while
  // it is unchanged: an integer held as a real (EXPTIME = 30, or one beyond
  // 32 bits) would otherwise come back with a decimal point and, past 2^53,
  // rounded.
  std::string fileToken;
};

// commentary index of a card kept as the file wrote it.
inline constexpr int kFitsVerbatimCard = -1;
// commentary index of a further card of a keyword that already has its
// value from an earlier card (ANNOTATE, or ORIGIN written twice), kept as
// the file wrote it.
inline constexpr int kFitsRepeatedCard = -2;

// One COMMENT or HISTORY card, or a card kept verbatim.
struct FITSCOMMENTARY {
  // 17 COMMENT, 18 HISTORY, kFitsVerbatimCard or kFitsRepeatedCard
  int index = 0;
  // COMMENT, HISTORY: the text (at most 72 characters, no trailing blanks);
  // verbatim and repeated: the whole card, trailing blanks dropped. The
  // CONTINUE cards of such a card follow it as cards of the same kind.
  std::string text;
  // Where the card stood in the file (counted from 0), or -1 for one made
  // by the program.
  int cardNumber = -1;
};

struct FITSHEADER {
  std::vector<FITSENTRY> entries;          // 0..72 standard, then others
  // COMMENT, HISTORY, verbatim and repeated cards in file order, then those
  // added by the program.
  std::vector<FITSCOMMENTARY> commentary;

  // Layout of the data unit of the file this header was read from (all 0
  // for a header made in memory). fits_read uses these, never the entries,
  // which the program may change.
  int fileBitpix = 0;
  std::vector<int64_t> fileAxes;
  double fileBscale = 1.0;
  double fileBzero = 0.0;
  int fileHasBlank = 0;
  int64_t fileBlank = 0;
  int64_t dataOffset = 0;        // byte offset of the data unit
  int64_t dataBytes = 0;         // bytes the data unit needs
  int64_t fileSize = 0;          // bytes of the file when it was opened
  int fd = -1;                   // file kept open for fits_read, or -1
};

// Name of standard entry 0..72, or null outside.
const char* fits_standard_name(int index);
// Value type of standard entry 0..72 (FITS_TYPE_NONE for the blank-comment
// entry 19 and outside the range).
int fits_standard_type(int index);

// Reads the primary header of the file at path. room is the number of
// further entries to reserve room for (a hint). Null when the file cannot be
// opened, is not a FITS file, or its header is malformed (a missing or
// invalid mandatory keyword, no END card, a header longer than the file).
// The file stays open for fits_read until fits_release_file or fits_close.
FITSHEADER* p_fits_open(const char* path, int room);

// A new header in memory: SIMPLE = T, BITPIX, NAXIS and NAXIS1..NAXIS4 up to
// naxis (n3 and n4 are ignored when naxis is smaller). room as above. Null
// for an invalid BITPIX or NAXIS outside 0..4.
FITSHEADER* p_fits_newopen(int room, int bitpix, int naxis, int n1, int n2, int n3, int n4);

// An independent copy of every entry and commentary card; the copy has no
// open file. Null for a null source or without memory.
FITSHEADER* p_fits_copy(const FITSHEADER* source);

// Frees a header (null allowed) and closes its file.
void fits_close(FITSHEADER* header);

// Closes the file a header was read from; the header stays a keyword set.
void fits_release_file(FITSHEADER* header);

// True when the file a header was read from is still open and holds all the
// bytes its data unit needs. Checked before a caller sizes a buffer by the
// file's axes.
bool fits_data_complete(const FITSHEADER* header);

// Number of samples of the file's data unit (product of its axes), or 0.
int64_t fits_sample_count(const FITSHEADER* header);

// Reads every sample of the data unit as float, BSCALE and BZERO applied,
// planes one after the other, into buffer (fits_sample_count floats). With
// checkNull nonzero, integer samples equal to BLANK become nullValue and
// *anyNull (when given) tells whether there were any. Nonzero on success;
// 0 when the file is closed, short, or its BITPIX is not readable.
int fits_read(FITSHEADER* header, float* buffer, double nullValue, int checkNull, int* anyNull);

// Reads count samples starting at sample first (the same conversion as
// fits_read). Lets a caller read one plane straight into its own plane.
int fits_read_samples(FITSHEADER* header, int64_t first, int64_t count, float* buffer,
                      double nullValue, int checkNull, int* anyNull);

// Writes the header's entries and the samples of buffer (in the BITPIX type
// of the header, see PACK) to path: first to a new file beside it, which is
// flushed to disk and then renamed over path, so that a failure never
// destroys an existing file (a link is followed and the file it names
// replaced, keeping its mode; a read-only file is not replaced and gives 0).
// Nonzero on success. The buffer must hold the
// product of NAXIS1..NAXISn samples. BLANK is left out for floating-point
// data and CHECKSUM/DATASUM are never written (they would not match).
int fits_write(const FITSHEADER* header, const void* buffer, PACK pack, const char* path);

// Fills out with count samples of the data unit starting at sample first,
// as big-endian bytes of the header's BITPIX type. False stops the write.
using FitsSampleSource = bool (*)(void* context, int64_t first, int64_t count, unsigned char* out);

// fits_write with the samples supplied piece by piece (at most 1 MiB at a
// time, in order), so that a caller converting from another sample type
// needs no buffer of the whole data unit.
int fits_write_samples(const FITSHEADER* header, FitsSampleSource source, void* context,
                       const char* path);

// fits_write_samples that only makes a new file: the finished file takes
// the name path only when no file of that name exists at that moment (the
// test and the rename are one step, so a file that appears while the samples
// are written is never replaced). 0 on failure, and then *existed (when
// given) tells whether a file of that name was in the way.
int fits_write_samples_new(const FITSHEADER* header, FitsSampleSource source, void* context,
                           const char* path, int* existed);

// The header as the cards fits_write would write, 80 characters each, in
// the order described at the top, the END card last.
std::vector<std::string> fits_header_cards(const FITSHEADER* header);

// Line k of a string entry as one text: a long string read from a file
// with its CONTINUE cards joined, the '&' that ends each piece removed (as
// other FITS readers join them); otherwise texts[k] itself. Empty for a
// line the entry does not have.
std::string fits_entry_text(const FITSENTRY& entry, size_t line);

// Sets the value of entry index, marking it present. The VAL member used is
// the entry's type. A string entry with several values keeps only this one;
// for COMMENT and HISTORY every card of that kind is replaced by one card of
// the text s. A verbatim value card of the same keyword (one whose value
// could not be read) is dropped, so that the file never holds the keyword
// twice; fits_keyinsert, fits_append and fits_remove do the same. 0 for a
// bad index, an unused entry, or a value that cannot be
// written (a string of more than 68 characters once apostrophes are doubled,
// or with characters outside printable ASCII).
int fits_modify(FITSHEADER* header, int index, const VAL* value);

// Removes entry index: a standard entry becomes absent, a further entry is
// dropped (its number may be taken by a later insert); the further cards
// the file had for that keyword go with it. option is accepted for callers
// and has no effect on this library. 0 for a bad index.
int fits_remove(FITSHEADER* header, int index, uint8_t option);

// Finds an entry by name, letter case ignored (FITS keywords are upper
// case). fits_anykeyfind finds every entry, the standard ones whether
// present or not; fits_keyfind finds only entries that hold a value.
KEYFIND fits_keyfind(const FITSHEADER* header, const char* name);
KEYFIND fits_anykeyfind(const FITSHEADER* header, const char* name);

// Adds a further entry named key (1..8 characters of A-Z 0-9 - _) of the
// given type, absent until fits_modify. Returns its index, or the index of
// the existing entry of that name when it has the same type; negative for an
// invalid key, a type clash or a standard name.
int fits_keyinsert(FITSHEADER* header, const char* key, int type);

// Adds one value line to a text entry: for COMMENT (17) and HISTORY (18) a
// commentary card holding cardText (value must be null); for other string
// entries one more value taken from value->s (cardText null). 0 when the
// text cannot be written (too long, not printable ASCII).
int fits_append(FITSHEADER* header, int index, const VAL* value, const char* cardText);
