/*
 * Keeps the default file extensions of five image formats and passes them, with the force-positive
 * flag, between the profile, the shell and the engine. LoadDefaultExtensions fills the table once
 * from the profile; the engine then asks through a hook, so both sides read the same table. The
 * flag is held by the engine alone. The setters change memory and leave storing to the caller.
 */
#include "shell/DefaultExtensions.h"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <cwchar>

#include "engine/FitsFile.h"
#include "engine/Utilities.h"
#include "framework/ProfileValues.h"
#include "platform/TempFile.h"
#include "shell/TempFiles.h"
#include "strings/StringTable.h"

namespace zp = zylar::platform;
namespace zf = zylar::fw;
using zylar::strings::Text;

namespace {

// Both id tables and g_extensions share the format index, so their order must stay the same. The
// format's name is also part of its profile key.
constexpr int kFormatNameTexts[5] = {28805, 28807, 28808, 28809, 28810};
constexpr int kDefaultExtensionTexts[5] = {28814, 28816, 28817, 28818, 28819};

std::array<std::string, 5> g_extensions = {"fit", "tiff", "jpg", "png", "bmp"};

// The engine asks for the extensions here from now on; asking again changes nothing.
void ForwardExtensions() { IPR_SetDefaultExtensionHook(&GetDefaultExtension); }

}  // namespace

void LoadDefaultExtensions() {
  zp::SetProgramTempFolderSource(&CurrentTempFolder);
  SetForcePositive(zf::ReadProfileValueInt("D142_ForcePositive", 0, 1, 0));
  for (int i = 0; i < 5; ++i) {
    g_extensions[static_cast<std::size_t>(i)] = zf::ReadProfileValue(
        "D142_DefExt" + std::string(Text(kFormatNameTexts[i])), Text(kDefaultExtensionTexts[i]));
  }
  ForwardExtensions();
}

std::string GetDefaultExtension(int format) {
  if (format < 0 || format > 4) return std::string();
  return g_extensions[static_cast<std::size_t>(format)];
}

int GetForcePositive() { return IPR_GetFitsForcePositive(); }

void SetForcePositive(int forcePositive) { IPR_SetFitsForcePositive(forcePositive ? 1 : 0); }

void SetDefaultExtension(int format, const std::string& extension) {
  if (format < 0 || format > 4) return;
  g_extensions[static_cast<std::size_t>(format)] = extension;
  ForwardExtensions();
}

// ASCII letters, digits and the underscore pass directly; other characters are decoded as UTF-8
// and must be letters or digits. "fi.t" fails at its dot, while an empty text passes.
bool IsValidExtension(const std::string& text) {
  static locale_t s_utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::mbstate_t state{};
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
      ++p;
      continue;
    }
    if (!s_utf8) return false;
    wchar_t wc = 0;
    // The locale is switched for this thread and for the one conversion, then put back at once.
    locale_t old = uselocale(s_utf8);
    const std::size_t n = std::mbrtowc(&wc, p, static_cast<std::size_t>(end - p), &state);
    uselocale(old);
    if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return false;
    if (!iswalnum_l(static_cast<wint_t>(wc), s_utf8)) return false;
    p += n;
  }
  return true;
}
