#pragma once

#include <string>
#include <string_view>

#include "framework/Export.h"

namespace zylar::fw {

// Texts by number, from the two tables of zylar_strings: the main program's
// (strings/texts/main/*.inc; the framework's own texts are in framework.inc
// there) and the camera control library's (strings/texts/camera/*.inc), whose
// numbers were assigned apart from the main program's and overlap them.
enum class TextTable { Main, Camera };

// The text of id in the table, or an empty text when the table has no such id.
// Views stay valid for the whole run.
ZYLAR_FRAMEWORK_API std::string_view LoadText(int id, TextTable table = TextTable::Main);
ZYLAR_FRAMEWORK_API bool HasText(int id, TextTable table = TextTable::Main);

// Checks of the camera table itself: its entry count and the first id that
// appears twice (0 when none does).
ZYLAR_FRAMEWORK_API int CameraTextCount();
ZYLAR_FRAMEWORK_API int CameraTextFirstDuplicate();

// Ids of the framework's own texts (their texts live in the main table).
namespace text_id {
inline constexpr int kOleInitFailed = 61291;
inline constexpr int kOpenTitle = 61440;
inline constexpr int kSaveAsTitle = 61441;
inline constexpr int kUntitled = 61443;
inline constexpr int kSaveCopyAsTitle = 61444;
inline constexpr int kResourceUnavailable = 61474;
inline constexpr int kOutOfMemory = 61475;
inline constexpr int kPrintJobFailed = 61702;
inline constexpr int kParseInt = 61712;
inline constexpr int kParseReal = 61713;
inline constexpr int kParseIntRange = 61714;
inline constexpr int kParseRealRange = 61715;
inline constexpr int kParseStringSize = 61716;
inline constexpr int kAskToSave = 61718;
inline constexpr int kFloatDecimalsFormat = 61232;
inline constexpr int kIntRangeWarning = 61257;
inline constexpr int kFloatRangeWarning = 61258;
inline constexpr int kIntEditFormat = 61259;
inline constexpr int kFloatRangeFixed = 29078;
inline constexpr int kFloatRangeGeneral = 29034;
inline constexpr int kComponentNotLoaded = 62032;
inline constexpr int kCopyPrefix = 28690;
}  // namespace text_id

}  // namespace zylar::fw
