// The keywords an image file carries: by name for the front end's display
// levels, and the TIFF tags plus metadata block for TIFF files.
#include "files/ImageFilesKeywords.h"

#include <cstring>

#include "engine/FitsHeader.h"

namespace zylar::files::keywords {

bool GetInt(const CFitsHeader* header, const char* name, int* value) {
  return header && IPR_GetKeywordInt(const_cast<CFitsHeader*>(header), name, value) == 1;
}

bool GetString(const CFitsHeader* header, const char* name, std::string* value) {
  const char* text = nullptr;
  if (!header || IPR_GetKeywordString(const_cast<CFitsHeader*>(header), name, &text) != 1) {
    return false;
  }
  value->assign(text ? text : "");
  return true;
}

bool SetInt(CFitsHeader* header, const char* name, int value) {
  return header && IPR_SetKeywordInt(header, name, value) == 1;
}

bool SetString(CFitsHeader* header, const char* name, const std::string& value) {
  return header && IPR_SetKeywordString(header, name, value.c_str()) == 1;
}

bool Remove(CFitsHeader* header, const char* name) {
  return header && IPR_RemoveKeyword(header, name) == 1;
}

namespace {

MetadataEntry EntryOf(int index, const std::string& name, int type, const KeywordValue& v) {
  MetadataEntry e;
  e.index = index;
  e.name = index == 0 ? name : std::string();
  e.type = type;
  e.integer = type == kKeywordLogical ? v.logical : v.integer;
  e.real = v.real;
  e.text = v.text;
  return e;
}

}  // namespace

void HeaderToTiffTags(const CFitsHeader* header, const std::string& dateTime, TiffTags& tags) {
  tags = TiffTags{};
  tags.dateTime = dateTime;
  tags.hasDateTime = true;
  if (!header) return;
  for (int index = 0; index < kStandardKeywordCount; ++index) {
    if (StandardKeywords[index].alias == nullptr) continue;  // never written to TIFF
    if (!header->ExistsAt(index)) continue;
    int type = 0;
    KeywordValue value;
    if (!header->GetValueAt(index, &type, &value)) continue;
    switch (index) {
      case kKwNaxis1:
      case kKwNaxis2:
        continue;  // the image's own size goes into the size tags
      case kKwInstrume:
        tags.make = value.text;
        continue;
      case kKwObject:
        tags.description = value.text;
        continue;
      case 59:  // SWCREATE
        tags.software = value.text;
        continue;
      default:
        // DATE-OBS too: the DateTime tag holds the time of saving, so the
        // observation time travels in the block.
        if (type >= kKeywordString && type <= kKeywordText) {
          tags.block.push_back(EntryOf(index, {}, type, value));
        }
    }
  }
  for (int index = kStandardKeywordCount; index < header->KeywordCount(); ++index) {
    const char* key = header->GetKeywordName(index);
    if (!key || !*key) continue;
    int type = 0;
    KeywordValue value;
    if (!header->GetValue(key, &type, &value)) continue;
    std::string name = key;
    if (!header->TranslateName(name, true)) continue;
    if (name == "DocumentName" && type == kKeywordString) {
      tags.documentName = value.text;
      continue;
    }
    if (type >= kKeywordString && type <= kKeywordText) {
      tags.block.push_back(EntryOf(0, name, type, value));
    }
  }
}

void TiffTagsToHeader(const TiffTags& tags, ImageSlot* slot) {
  CFitsHeader* h = slot->header;
  if (h) {
    // Another program's DateTime is the best observation time there is; in
    // our files it is the time of saving and DATE-OBS is in the block.
    if (tags.hasDateTime && !tags.hasBlock) {
      h->SetStringAt(kKwDateObs, DateObsFromTiffDateTime(tags.dateTime).c_str());
    }
    if (tags.hasDocumentName) h->SetString("DocumentName", tags.documentName.c_str());
    if (tags.hasDescription) h->SetStringAt(kKwObject, tags.description.c_str());
    if (tags.hasMake) h->SetStringAt(kKwInstrume, tags.make.c_str());
    if (tags.hasSoftware) h->SetStringAt(59, tags.software.c_str());
  }
  for (const MetadataEntry& e : tags.block) {
    if (e.index > 72) continue;
    const bool named = e.index == 0;
    switch (e.type) {
      case kKeywordInteger:
        if (h) named ? h->SetInt(e.name.c_str(), e.integer) : h->SetIntAt(e.index, e.integer);
        break;
      case kKeywordLogical:
        if (h) {
          named ? h->SetLogical(e.name.c_str(), e.integer != 0)
                : h->SetLogicalAt(e.index, e.integer != 0);
        }
        break;
      case kKeywordReal: {
        // Reals travel at the precision the image keeps them in.
        const float single = static_cast<float>(e.real);
        if (h) {
          named ? h->SetReal(e.name.c_str(), single) : h->SetRealAt(e.index, single);
        }
        if (e.index == kKwExptime) slot->exposure = single;
        if (e.index == kKwXpixsz) slot->pixelWidth = single;
        if (e.index == kKwYpixsz) slot->pixelHeight = single;
        break;
      }
      default:
        if (h) {
          named ? h->SetString(e.name.c_str(), e.text.c_str())
                : h->SetStringAt(e.index, e.text.c_str());
        }
        break;
    }
  }
}

}  // namespace zylar::files::keywords
