#pragma once

// The file formats' view of an image's keyword store: the few reads and
// writes that the front end and the TIFF tags need, by keyword name.

#include <string>

#include "engine/ImageStore.h"
#include "engine/Tiff.h"

namespace zylar::files::keywords {

// True and the value when the keyword is present with that type.
bool GetInt(const CFitsHeader* header, const char* name, int* value);
bool GetString(const CFitsHeader* header, const char* name, std::string* value);
// True when the keyword store took the value.
bool SetInt(CFitsHeader* header, const char* name, int value);
bool SetString(CFitsHeader* header, const char* name, const std::string& value);
bool Remove(CFitsHeader* header, const char* name);

// The TIFF tags and metadata entries of a header, walked by keyword index
// (standard keywords, then extra keywords), with `dateTime` as tag 306.
void HeaderToTiffTags(const CFitsHeader* header, const std::string& dateTime, TiffTags& tags);

// Sets the keywords of tags read from a TIFF file into the slot's header
// (tag texts first, then the block, which may override them; DateTime as
// DATE-OBS only when the file has no block) and, from the
// block, the slot's exposure (EXPTIME) and pixel size (XPIXSZ, YPIXSZ).
void TiffTagsToHeader(const TiffTags& tags, ImageSlot* slot);

}  // namespace zylar::files::keywords

