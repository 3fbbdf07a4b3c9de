/*
 * Turns status codes of the engine into message boxes. The free functions work out a name for the
 * failing document, image or file and hand it to one shared CErrorReporter, which looks the code
 * up in a table, fills the text and keeps the last error and the user's answer. Code 1 means
 * success throughout: nothing is shown and the result is 0, while any other code gives 1.
 */
#include "shell/ErrorReport.h"

#include "platform/MessageSink.h"
#include "strings/StringTable.h"

namespace zp = zylar::platform;
using zylar::strings::Text;

namespace {

constexpr int kInternalErrorText = 29069;
constexpr int kWithLocation = 28891;          // "%s  [%s]"
constexpr int kWithCodeAndLocation = 28890;   // "%s  [%s, %s]"
constexpr int kPrefixAndName = 28868;         // "%s %s"
constexpr int kUnknownImage = 28708;          // "Unknown_Image"

struct MessageRow {
  ImageStatus code;
  int id;  // 0: nothing is shown
  unsigned icon;
};

// The codes the program knows, with their texts' ids and icons.
constexpr MessageRow kMessages[] = {
    {-898, 29042, zp::MB_ICONWARNING}, {-897, 61475, zp::MB_ICONWARNING}, {-896, 29044, zp::MB_ICONWARNING},
    {-895, 61369, zp::MB_ICONWARNING}, {-894, 61474, zp::MB_ICONWARNING}, {-798, 29021, zp::MB_ICONWARNING},
    {-797, 29065, zp::MB_ICONWARNING}, {-698, 29046, zp::MB_ICONWARNING}, {-697, 29045, zp::MB_ICONWARNING},
    {-696, 29047, zp::MB_ICONWARNING}, {-695, 29048, zp::MB_ICONWARNING}, {-694, 29049, zp::MB_ICONWARNING},
    {-693, 61702, zp::MB_ICONWARNING}, {-692, 29081, zp::MB_ICONWARNING}, {-691, 29082, zp::MB_ICONWARNING},
    {-690, 61217, zp::MB_ICONWARNING}, {-689, 61218, zp::MB_ICONWARNING}, {-688, 29056, zp::MB_ICONWARNING},
    {-687, 29057, zp::MB_ICONWARNING}, {-686, 29058, zp::MB_ICONWARNING}, {-685, 29059, zp::MB_ICONWARNING},
    {-684, 29060, zp::MB_ICONWARNING}, {-678, 29024, zp::MB_ICONWARNING}, {-677, 29037, zp::MB_ICONWARNING},
    {-675, 29010, zp::MB_ICONWARNING}, {-674, 29073, zp::MB_ICONWARNING}, {-673, 29028, zp::MB_ICONWARNING},
    {-672, 29075, zp::MB_ICONWARNING}, {-671, 29018, zp::MB_ICONWARNING}, {-670, 29019, zp::MB_ICONWARNING},
    {-669, 29020, zp::MB_ICONWARNING}, {-668, 29036, zp::MB_ICONWARNING}, {-667, 29050, zp::MB_ICONWARNING},
    {-666, 29079, zp::MB_ICONWARNING}, {-665, 29014, zp::MB_ICONWARNING}, {-664, 29071, zp::MB_ICONWARNING},
    {-663, 29068, zp::MB_ICONWARNING}, {-662, 29043, zp::MB_ICONWARNING}, {-661, 62249, zp::MB_ICONWARNING},
    {-660, 29061, zp::MB_ICONWARNING}, {-659, 29067, zp::MB_ICONWARNING}, {-658, 29062, zp::MB_ICONWARNING},
    {-657, 29063, zp::MB_ICONWARNING}, {-656, 29064, zp::MB_ICONWARNING}, {-655, 29080, zp::MB_ICONERROR},
    {-654, 61222, zp::MB_ICONERROR},   {-653, 0, 0},
};

// A null result means that the code is unknown, which differs from a row with id 0: that code is
// known but shown to nobody.
const MessageRow* FindMessage(ImageStatus code) {
  for (const MessageRow& row : kMessages) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

ImageNameLookup g_imageNameLookup = nullptr;

// Quotes are removed first, so a quoted "/data/m31.fit" gives m31.fit. A path that ends in a slash
// gives an empty name.
std::string LastPathComponent(std::string_view path) {
  std::string name;
  for (char c : path) {
    if (c != '"') name.push_back(c);
  }
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

// Fills each %s in order and turns %% into one percent sign. With too few arguments the extra %s
// vanish, and unused arguments are ignored. Inserted text is not scanned again, so a percent sign
// in a file name stays as it is.
std::string FormatTableText(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        if (next != args.end()) out.append(*next++);
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
    }
    out.push_back(format[i]);
  }
  return out;
}

int WarningBeep() {
  zp::AlertBeep(static_cast<int>(zp::MB_ICONWARNING));
  return 1;
}

int CheckOrBeep(bool ok) { return ok ? 0 : WarningBeep(); }

// Name, location and code are recorded even on success or in silent mode, and the answer starts at
// 1, which stays when no box is shown. A code without a row gets the internal error text with its
// number.
int CErrorReporter::ReportError(ImageStatus code, int location, const char* name) {
  m_name = name ? name : "";
  m_location = location;
  m_code = code;
  m_answer = 1;
  if (code == 1) return 0;
  if (m_silent) return 1;
  const MessageRow* row = FindMessage(code);
  if (row && row->id != 0) {
    ShowErrorMessage(row->id, row->icon);
  } else if (!row) {
    ShowInternalError(code, location);
  }
  return 1;
}

void CErrorReporter::ShowErrorMessage(int id, unsigned iconStyle) {
  unsigned style = iconStyle;
  // Disk space, memory, image slots, temporary files and resources end a
  // multi-file open anyway: they never offer Cancel.
  if (m_code < -899 || m_code > -892) style |= m_extraStyle;
  std::string text = FormatTableText(Text(id), {m_name});
  // The finished message goes in as an argument and not as a format, so a file name with %s in it
  // cannot take up the location. Location -1 leaves the brackets out.
  if (m_location != -1) text = FormatTableText(Text(kWithLocation), {text, std::to_string(m_location)});
  m_answer = zp::MessageBoxText(text, style, 0);
}

void CErrorReporter::ShowInternalError(ImageStatus code, int location) {
  const std::string text = FormatTableText(
      Text(kWithCodeAndLocation), {Text(kInternalErrorText), std::to_string(code), std::to_string(location)});
  zp::MessageBoxText(text, zp::MB_ICONWARNING, 0);
}

CErrorReporter& AppErrorReporter() {
  static CErrorReporter reporter;
  return reporter;
}

int ReportError(ImageStatus code, int location, const char* name) {
  return AppErrorReporter().ReportError(code, location, name);
}

int ReportDocumentError(ImageStatus code, int location, std::string_view documentName) {
  const std::string name(documentName);
  return ReportError(code, location, name.c_str());
}

// A null image is reported without a name; an image with no lookup installed gets the
// "Unknown_Image" text.
int ReportImageError(ImageStatus code, int location, ImageHandle image) {
  if (!image) return ReportError(code, location, nullptr);
  const std::string name = g_imageNameLookup ? g_imageNameLookup(image) : std::string(Text(kUnknownImage));
  return ReportError(code, location, name.c_str());
}

// The prefix "Dark" and the file /data/d1.fit give the name "Dark d1.fit". With an index outside
// the list the prefix stands alone, and on success or with a list number outside 0 to 5 the name
// stays empty.
int ReportFileListError(ImageStatus code, int location, std::span<const std::string> files, int failingList,
                        int failingIndex, std::string_view prefix) {
  std::string name;
  if (code != 1 && failingList >= 0 && failingList <= 5) {
    // The index comes from the failing operation: check it against the list.
    if (failingIndex >= 0 && static_cast<std::size_t>(failingIndex) < files.size()) {
      name = FormatTableText(Text(kPrefixAndName),
                             {prefix, LastPathComponent(files[static_cast<std::size_t>(failingIndex)])});
    } else {
      name = std::string(prefix);
    }
  }
  return ReportError(code, location, name.c_str());
}

// Does not agree with the message box for each code: -661 has a row of its own but gives the
// internal error id here, as does -653, for which no box appears.
int ErrorMessageId(ImageStatus code) {
  if (code == 1) return 0;
  if (code >= -898 && code <= -654 && code != -661) {
    if (const MessageRow* row = FindMessage(code)) return row->id;
  }
  return kInternalErrorText;
}

void SetImageNameLookup(ImageNameLookup lookup) { g_imageNameLookup = lookup; }
