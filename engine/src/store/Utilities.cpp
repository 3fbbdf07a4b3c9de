// File names, format detection, string lists, small helpers and the
// comma-separated-line reader.

#include "engine/Utilities.h"

#include <cctype>
#include <cstring>

#include "strings/StringTable.h"

namespace {

// String-table ids of the built-in default extension of each format, in
// format order.
constexpr unsigned kDefaultExtensionIds[kImageFormatCount] = {28814, 28816, 28817, 28818, 28819};

// The fixed extension table of the format detection, in search order.
struct KnownExtension {
  unsigned textId;
  int format;
};
constexpr KnownExtension kKnownExtensions[] = {
    {28814, kImageFormatFits}, {28882, kImageFormatFits}, {28883, kImageFormatFits},
    {28816, kImageFormatTiff}, {28874, kImageFormatTiff}, {28817, kImageFormatJpeg},
    {28818, kImageFormatPng},  {28819, kImageFormatBmp},
};

DefaultExtensionHook& ExtensionHook() {
  static DefaultExtensionHook hook;
  return hook;
}

TraceSink& Trace() {
  static TraceSink sink;
  return sink;
}

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Equal ignoring case, where a '?' of the pattern matches any one character.
bool WildcardEqual(std::string_view pattern, std::string_view text) {
  if (pattern.size() != text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] != '?' && Lower(pattern[i]) != Lower(text[i])) return false;
  }
  return true;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// File names
// ---------------------------------------------------------------------------

void IPR_SplitPath(const char* path, std::string* name, std::string* folder) {
  if (name) name->clear();
  if (folder) folder->clear();
  if (!path) return;
  const std::string_view p(path);
  const std::size_t slash = p.rfind('/');
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view n = p.substr(nameStart);
  if (!n.empty() && n.front() == '"') {
    n.remove_prefix(1);
    const std::size_t close = n.find('"');
    if (close != std::string_view::npos) n = n.substr(0, close);
  }
  if (name) name->assign(n);
  if (folder) folder->assign(p.substr(0, nameStart));
}

std::string IPR_GetFileName(const std::string& path) {
  std::string name;
  IPR_SplitPath(path.c_str(), &name, nullptr);
  return name;
}

std::string IPR_UnquotePath(const std::string& path) {
  std::string name;
  std::string folder;
  IPR_SplitPath(path.c_str(), &name, &folder);
  if (name.empty()) return {};
  return folder + name;
}

int IPR_CountQuotedNames(const char* path) {
  if (!path) return 0;
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  if (*name == '\0' || *name == ' ') return 0;
  int quotes = 0;
  for (const char* c = name; *c; ++c) {
    if (*c == '"') ++quotes;
  }
  return quotes / 2 > 1 ? quotes / 2 : 1;
}

void IPR_SetDefaultExtensionHook(DefaultExtensionHook hook) { ExtensionHook() = std::move(hook); }

std::string IPR_DefaultExtension(int format) {
  if (format < 0 || format >= kImageFormatCount) return {};
  if (const auto& hook = ExtensionHook()) return hook(format);
  return std::string(zylar::strings::Text(static_cast<int>(kDefaultExtensionIds[format])));
}

int IPR_FormatFromExtension(const std::string& path, std::string* extension) {
  // Only the file name can carry the extension: a dot in a folder name is not
  // one.
  const std::size_t slash = path.rfind('/');
  const std::string_view name =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kImageFormatNone;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 4) return kImageFormatNone;

  int format = kImageFormatNone;
  for (int f = 0; f < kImageFormatCount && format < 0; ++f) {
    const std::string def = IPR_DefaultExtension(f);
    if (!def.empty() && EqualNoCase(def, ext)) format = f;
  }
  if (format < 0) {
    int wildcardFormat = kImageFormatNone;
    for (const KnownExtension& k : kKnownExtensions) {
      const std::string_view text = zylar::strings::Text(static_cast<int>(k.textId));
      if (text.empty()) continue;
      if (EqualNoCase(text, ext)) {
        format = k.format;
        break;
      }
      if (wildcardFormat < 0 && text.find('?') != std::string_view::npos && WildcardEqual(text, ext)) {
        wildcardFormat = k.format;
      }
    }
    if (format < 0) format = wildcardFormat;
  }
  if (format < 0 || format >= kImageFormatCount) return kImageFormatNone;
  if (extension) {
    extension->assign(ext);
    for (char& c : *extension) c = Lower(c);
  }
  return format;
}

// ---------------------------------------------------------------------------
// String lists
// ---------------------------------------------------------------------------

namespace {

// Calls visit(index, string) for each string of the list, within the scan
// limit; returns the bytes scanned including the terminating NULs that were
// reached.
template <class Visit>
std::size_t WalkList(const char* list, Visit visit) {
  if (!list) return 0;
  std::size_t pos = 0;
  int index = 0;
  while (pos < kMultiStrScanLimit) {
    if (list[pos] == '\0') return pos + 1;  // the empty string that ends the list
    const std::size_t start = pos;
    while (pos < kMultiStrScanLimit && list[pos] != '\0') ++pos;
    if (!visit(index++, std::string_view(list + start, pos - start))) return pos;
    if (pos == kMultiStrScanLimit) break;
    ++pos;  // past this string's NUL
  }
  return pos;
}

}  // namespace

std::string IPR_MultiStrGetAt(const char* list, int n) {
  std::string result;
  if (n < 0) return result;
  WalkList(list, [&](int index, std::string_view s) {
    if (index == n) {
      result.assign(s);
      return false;
    }
    return true;
  });
  return result;
}

int IPR_MultiStrCount(const char* list) {
  int count = 0;
  WalkList(list, [&](int, std::string_view) {
    ++count;
    return true;
  });
  return count;
}

int IPR_MultiStrLength(const char* list) {
  if (!list) return 0;
  const std::size_t scanned = WalkList(list, [](int, std::string_view) { return true; });
  // An empty list is stored as two NULs, as every list ends in two.
  return list[0] == '\0' ? 2 : static_cast<int>(scanned);
}

void IPR_SetTraceSink(TraceSink sink) { Trace() = std::move(sink); }

void IPR_MultiStrDump(const char* list) {
  const TraceSink& sink = Trace();
  if (!sink) return;
  WalkList(list, [&](int index, std::string_view s) {
    std::string line = "Sub-string " + std::to_string(index) + "=<";
    line.append(s);
    line += ">\n";
    sink(line);
    return true;
  });
}

// ---------------------------------------------------------------------------
// Other helpers
// ---------------------------------------------------------------------------

std::string IPR_LoadString(unsigned id) {
  if (id > static_cast<unsigned>(INT_MAX)) return {};
  return std::string(zylar::strings::Text(static_cast<int>(id)));
}

float IPR_RelativeDifference(float a, float b) {
  if ((a < 0 && b > 0) || (a > 0 && b < 0)) return 1.0f;
  const float mean = std::fabs((a + b) / 2.0f);
  if (mean == 0.0f) return a == b ? 0.0f : 1.0f;
  return std::fabs(a - b) / mean;
}

// ---------------------------------------------------------------------------
// Comma-separated lines
// ---------------------------------------------------------------------------

namespace {

// Splits line in place; returns the field count, or -1 on a syntax error or
// more than maxFields fields.
int SplitCsvFields(char* line, char** fields, int maxFields) {
  char* p = line;
  int count = 0;
  for (;;) {
    while (IsSpace(*p)) ++p;
    if (*p == '\0' || *p == '#') return count;
    if (count >= maxFields) return -1;
    if (*p == '"') {
      char* start = p + 1;
      char* close = std::strchr(start, '"');
      if (!close) return -1;
      *close = '\0';
      fields[count++] = start;
      p = close + 1;
      while (IsSpace(*p)) ++p;
      if (*p == ',') {
        ++p;
        continue;
      }
      if (*p == '\0' || *p == '#') return count;
      return -1;
    }
    char* start = p;
    while (*p != '\0' && *p != ',' && *p != '"' && *p != '#') ++p;
    const char stop = *p;
    char* end = p;
    while (end > start && IsSpace(end[-1])) --end;
    if (stop == '"') return -1;
    *end = '\0';
    fields[count++] = start;
    if (stop != ',') return count;  // end of the line or a comment
    ++p;
  }
}

}  // namespace

int IPR_ReadCsvLine(std::FILE* file, char* buffer, int size, char** fields, int maxFields) {
  if (!file || !buffer || size < 2 || maxFields < 0 || (maxFields > 0 && !fields)) return -1;
  for (;;) {
    if (!std::fgets(buffer, size, file)) return std::ferror(file) ? -1 : 0;
    std::size_t length = std::strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n') {
      buffer[--length] = '\0';
    } else {
      // No newline: either the line does not fit the buffer, or it is the last
      // line of a file that does not end in one, which is a record like any
      // other.
      const int next = std::fgetc(file);
      if (next != EOF) {
        std::ungetc(next, file);
        return -1;
      }
      if (std::ferror(file)) return -1;
    }
    // Files written on Windows end their lines in CR LF.
    if (length > 0 && buffer[length - 1] == '\r') buffer[--length] = '\0';
    const int count = SplitCsvFields(buffer, fields, maxFields);
    if (count != 0) return count;
    if (std::feof(file)) return 0;
  }
}
