/*
 * Keeps the camera windows' settings as texts in one shared profile and does the number work of
 * their edit fields. The free functions use a key as given, while the CDialogSettings methods
 * first turn a setting's name into a value name of their dialog; both end in the same profile.
 * FormatNumber, ExposureFieldText and SpinDelta read one shared exposure record, so
 * SetExposureMinimum has to run before exposure texts and steps follow a camera.
 */
#include "settings/DialogSettings.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "framework/Format.h"
#include "framework/ProfileValues.h"
#include "framework/Strings.h"
#include "platform/Profile.h"

namespace zylar::camera {

namespace zf = zylar::fw;

namespace {

constexpr int kIntFormatText = 95;       // "%i"
constexpr int kDecimalsFormatText = 2897;  // "%.*f"

// The initial values equal what SetExposureMinimum(0) would store: no minimum, six decimals.
struct ExposureField {
  float minimum = 0;
  int decimals = 6;
};

// A function-local static is built on the first call, so use during static initialisation
// elsewhere is in order too.
ExposureField& Exposure() {
  static ExposureField field;
  return field;
}

// The decimals that |value| needs when at most `most` are shown: one fewer
// for every decade from 9.999999 / 10^(most - 1) up.
int MagnitudeDecimals(float value, int most) {
  // With most = 3 the limits are about 0.1, 1 and 10: 0.05 keeps 3 decimals, 2.5 passes two limits
  // and gets 1, 25 gets 0. The limits lie just under the decade so that a float rounded slightly
  // below it still counts as having reached it.
  const double magnitude = std::fabs(static_cast<double>(value));
  int decimals = most;
  double divisor = std::pow(10.0, most - 1);
  while (decimals > 0 && magnitude >= 9.999999 / divisor) {
    --decimals;
    divisor /= 10.0;
  }
  return decimals;
}

// The step of one decade step from g (the value's magnitude, nudged up when
// the step moves away from zero).
float DecadeStep(float g, bool exposureStyle) {
  // The two finest steps apply only when the field shows enough decimals to make them visible.
  // With a minimum of 0.001 (3 decimals) a value of 0.0005 therefore steps by 0.001.
  const int shown = ExposureDecimals();
  if (exposureStyle && g <= 0.0001f && shown >= 5) return 0.00001f;
  if (exposureStyle && g <= 0.001f && shown >= 4) return 0.0001f;
  if (g <= 0.01f) return 0.001f;
  if (g <= 0.1f) return 0.01f;
  if (g <= 1.0f) return 0.1f;
  if (g <= 10.0f) return 1.0f;
  if (g <= 100.0f) return 10.0f;
  if (g <= 1000.0f) return 100.0f;
  return 1000.0f;
}

}  // namespace

zylar::platform::AppProfile& CameraProfile() {
  static zylar::platform::AppProfile profile(kCameraRegistryKey, kCameraProfileName);
  return profile;
}

void WriteProfileText(std::string_view key, std::string_view text) {
  zf::WriteProfileValue(CameraProfile(), key, text);
}

std::string ReadProfileText(std::string_view key, std::string_view defaultText) {
  return zf::ReadProfileValue(CameraProfile(), key, defaultText);
}

void WriteProfileNumber(std::string_view key, int value) { zf::WriteProfileValueInt(CameraProfile(), key, value); }

int ReadProfileNumber(std::string_view key, int minimum, int maximum, int def) {
  return zf::ReadProfileValueInt(CameraProfile(), key, minimum, maximum, def);
}

bool EnumMachineSubkey(std::string_view keyPath, int index, std::string* name, std::string* defaultText) {
  name->clear();
  defaultText->clear();
  // Checked before the cast, which would turn -1 into a huge unsigned index. Both outputs are
  // already empty by then.
  if (index < 0) return false;
  return zf::EnumRegSubKey(keyPath, static_cast<std::uint32_t>(index), name, defaultText);
}

CDialogSettings::CDialogSettings(int dialogNumber) : m_dialogNumber(dialogNumber) {}

std::string CDialogSettings::ValueName(std::string_view name) const {
  return zf::DialogValueName(m_dialogNumber, name);
}

void CDialogSettings::WriteText(std::string_view name, std::string_view text) {
  zf::WriteProfileValue(CameraProfile(), ValueName(name), text);
}

std::string CDialogSettings::ReadText(std::string_view name, std::string_view defaultText) const {
  return zf::ReadProfileValue(CameraProfile(), ValueName(name), defaultText);
}

void CDialogSettings::WriteInt(std::string_view name, int value) {
  zf::WriteProfileValue(CameraProfile(), ValueName(name),
                        zf::FormatPrintf(zf::LoadText(kIntFormatText, zf::TextTable::Camera), value));
}

int CDialogSettings::ReadInt(std::string_view name, int minimum, int maximum, int defaultValue) const {
  return zf::ReadProfileValueInt(CameraProfile(), ValueName(name), minimum, maximum, defaultValue);
}

bool CDialogSettings::ReadBool(std::string_view name, bool defaultValue) const {
  // The full int range keeps the clamp from changing anything, so a stored -1 also reads as true.
  return ReadInt(name, INT_MIN, INT_MAX, defaultValue ? 1 : 0) != 0;
}

void CDialogSettings::WriteFloat(std::string_view name, float value) {
  zf::WriteProfileValueFloat(CameraProfile(), ValueName(name), value);
}

float CDialogSettings::ReadFloat(std::string_view name, float minimum, float maximum, float defaultValue) const {
  return zf::ReadProfileValueFloat(CameraProfile(), ValueName(name), minimum, maximum, defaultValue,
                                   zf::StoredNan::Lower);
}

std::string FormatNumber(float value, int decimals) {
  if (decimals == kAutoDecimals) {
    decimals = MagnitudeDecimals(value, 3);
  } else if (decimals == kExposureDecimals) {
    // For a minimum of 0.001 (3 decimals), 0.5 needs 2 by its magnitude and shows as 0.50, while
    // 0.002 would need 4 and is cut to 3.
    decimals = std::min(MagnitudeDecimals(value, 6), ExposureDecimals());
  }
  if (decimals >= 0 && decimals <= 6) {
    return zf::FormatPrintf(zf::LoadText(kDecimalsFormatText, zf::TextTable::Camera), decimals, value);
  }
  // Here decimals is a text id, and that text must be a format taking exactly one floating-point
  // value.
  return zf::FormatPrintf(zf::LoadText(decimals, zf::TextTable::Camera), value);
}

void SetExposureMinimum(float minimumSeconds) {
  int decimals = 0;
  double m = minimumSeconds;
  // The limit is 0.9999 and not 1 because a float such as 0.01 is stored slightly low: two
  // multiplications give 0.99999998, and a limit of 1 would add a third decimal. The cap of 6 also
  // ends the loop for zero and negative input.
  while (m < 0.9999 && decimals < 6) {
    m *= 10.0;
    ++decimals;
  }
  Exposure().decimals = decimals;
  Exposure().minimum = minimumSeconds;
}

float ExposureMinimum() { return Exposure().minimum; }

int ExposureDecimals() { return Exposure().decimals; }

float CorrectExposureSeconds(float seconds) {
  const float minimum = ExposureMinimum();
  // With a minimum of 0.01, 0.004 becomes 0 and 0.007 becomes 0.01. A NaN fails the comparison and
  // is returned unchanged.
  if (seconds < minimum) return seconds < minimum / 2 ? 0.0f : minimum;
  return seconds;
}

std::string ExposureFieldText(float seconds) {
  std::string text = FormatNumber(seconds, ExposureDecimals());
  // Zeros are stripped only behind a decimal point; otherwise "10" shown without decimals would
  // shrink to "1".
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

SpinResult SpinDelta(const SpinRule& rule, std::string_view text, int delta) {
  SpinResult result;
  if (rule.integer) {
    // The sum is formed in 64 bits, so a large delta cannot overflow before the bounds are
    // applied.
    long long v = static_cast<long long>(zf::ParseIntText(text)) + delta;
    if (v > rule.intMaximum) {
      result.beep = true;
      v = rule.intMaximum;
    } else if (v < rule.intMinimum) {
      result.beep = true;
      v = rule.intMinimum;
    }
    result.text = zf::FormatPrintf(zf::LoadText(kIntFormatText, zf::TextTable::Camera), v);
    return result;
  }
  float v = static_cast<float>(zf::ParseFloatText(text));
  if (rule.step != 0.0f) {
    v += static_cast<float>(delta) * rule.step;
  } else {
    const bool exposureStyle = rule.decimals == kExposureDecimals;
    const float l = delta > 0 ? 1.0f : -1.0f;
    // Widened first because the magnitude of INT_MIN does not fit an int. A delta of 0 takes no
    // step, and the value is only held to the bounds and formatted again.
    const long long count = std::llabs(static_cast<long long>(delta));
    // Once past the bound in the direction of travel, further steps cannot
    // change the held result: a huge delta ends there instead of looping.
    for (long long i = 0; i < count; ++i) {
      if ((delta > 0 && v > rule.maximum) || (delta < 0 && v < rule.minimum)) break;
      const bool away = (v >= 0 && delta > 0) || (v < 0 && delta < 0);
      // The nudge settles values on a decade boundary: 1 going up looks like 1.000001 and steps by
      // 1 to 2, while 1 going down steps by 0.1 to 0.9.
      const float g = std::fabs(v) * (away ? 1.000001f : 1.0f);
      v += l * DecadeStep(g, exposureStyle);
      // Values between the entry's minimum and the exposure minimum are skipped. With 0 and 0.1, a
      // step up from 0 lands on 0.1 and a step down from 0.1 lands on 0. The break stops there,
      // since a further step would fall below the minimum and cause a beep.
      if (exposureStyle && v < ExposureMinimum() && !(v < rule.minimum)) {
        if (delta > 0) {
          v = ExposureMinimum();
        } else {
          v = rule.minimum;
          break;
        }
      }
    }
  }
  if (v > rule.maximum) {
    result.beep = true;
    // Written as a negated comparison so that a NaN also ends at the minimum.
    v = rule.maximum;
  } else if (!(v >= rule.minimum)) {
    result.beep = true;
    v = rule.minimum;
  }
  result.text = FormatNumber(v, rule.decimals);
  return result;
}

}  // namespace zylar::camera
