/*
 * A table of remembered choices is filled with defaults, changed, saved to a registry key and
 * loaded into a fresh table, and the tests check what survives the trip. Bounds count at loading:
 * SetSettingInt keeps what it is given, while a stored number that does not fit leaves the default
 * in place. The dirty flag ties the steps together: a change sets it, a load or a successful save
 * clears it, and the autosave writes when it finds it set. Registry, clock and message sinks
 * belong to the tests, so failures can be injected, time moved by hand and reports counted.
 */
#include "shell/Settings.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <set>

#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/TestRegistry.h"
#include "shell/ErrorReport.h"

namespace zp = zylar::platform;

namespace {

// The key the program's own functions work on: the autosave test reads under it what
// SettingsAutosave has saved. With a different path here the tests would not find the saved
// values.
const char* kKey = "Software\\Halvane\\Zylar QX Parvo\\CurrentVersion";

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppErrorReporter() = CErrorReporter();
    // Screen and work area differ in height, 1080 against 1040, so a window default taken from the
    // wrong one shows up: ApplAppl_heig starts at 1040 but may go up to 1080.
    m_screen.screenWidth = 1920;
    m_screen.screenHeight = 1080;
    m_screen.workAreaKnown = true;
    m_screen.workRight = 1920;
    m_screen.workBottom = 1040;
    m_table.InitSettingDefaults(m_screen);
  }
  // Creates the key on first use and hands out a further handle on later calls. The handles are
  // remembered and closed in TearDown, so callers do not close them. A test that needs the key to
  // be absent must not call this.
  zp::RegKey Key() {
    zp::RegKey k = zp::kNoKey;
    EXPECT_EQ(zp::RegCreateKey(zp::HKEY_CURRENT_USER, kKey, &k), zp::ERROR_SUCCESS);
    m_keys.push_back(k);
    return k;
  }
  void TearDown() override {
    for (zp::RegKey k : m_keys) zp::RegCloseKey(k);
  }
  zp::ScopedTestRegistry m_reg;
  zp::RecordingMessageSink m_messages;
  zp::RecordingBeepSink m_beeps;
  zp::ScopedSinks m_sinks{m_messages, m_beeps};
  ScreenMetrics m_screen;
  AppSettings m_table;
  std::vector<zp::RegKey> m_keys;
};

TEST_F(SettingsTest, DefaultsKeysAndBounds) {
  std::set<std::string> keys;
  // A key is eight characters, an underscore and four more, 13 in all, such as ApplAppl_scmd;
  // another underscore and four characters make 18, as in ProcKern_size_ersn.
  auto checkKey = [&](const char* key) {
    const std::string k = key;
    EXPECT_TRUE(k.size() == 13 || k.size() == 18) << k;
    EXPECT_EQ(k[8], '_') << k;
    const std::string group = k.substr(0, 4);
    EXPECT_TRUE(group == "Appl" || group == "File" || group == "Edit" || group == "View" || group == "Proc" ||
                group == "Colo")
        << k;
    // insert reports false for a key already seen. Two rows with one key would write to the same
    // registry value, and the later one would overwrite the earlier.
    EXPECT_TRUE(keys.insert(k).second) << "twice: " << k;
  };
  for (int i = 0; i < kSettingIntRows; ++i) checkKey(m_table.IntRow(i).key);
  for (int i = 0; i < kSettingFloatRows; ++i) checkKey(m_table.FloatRow(i).key);
  for (int i = 0; i < kSettingBoolRows; ++i) checkKey(m_table.BoolRow(i).key);
  for (int i = 0; i < kSettingStringRows; ++i) checkKey(m_table.StringRow(i).key);
  for (int i = 0; i < kSettingBlockRows; ++i) checkKey(m_table.BlockRow(i).key);
  // 63 integers, 56 floats, 36 booleans, 4 texts and 6 blocks make 165, so no key was lost to a
  // duplicate.
  EXPECT_EQ(keys.size(), 165u);

  struct IntCase {
    int row;
    const char* key;
    int value, lower, upper;
  };
  // A default may lie outside its own bounds. EditCrop_widt starts at INT_MAX with bounds 16 to
  // 32767, and FileOpen_rwid at 0 with a lower bound of 16, so code that uses a value cannot
  // assume it is in range.
  const IntCase ints[] = {
      {0, "ApplAppl_scmd", 1, 0, 11},           {1, "ApplAppl_widt", 1920, 100, 1920},
      {2, "ApplAppl_heig", 1040, 100, 1080},    {3, "FileNew__widt", 256, 16, 32767},
      {8, "FileOpen_rwid", 0, 16, 32767},       {13, "FileSave_fmtt", 0, 0, 4},
      {16, "FileSave_filx", 6, 0, 6},           {19, "EditCrop_widt", INT_MAX, 16, 32767},
      {24, "ViewInfo_posy", INT_MAX, -4096, 4096}, {34, "ProcCalb_skip", 0, 0, 32767},
      {39, "ProcKern_size_ersn", 0, 0, 2},      {45, "ProcUnsh_user", 0, 0, 11},
      {49, "ProcHiEq_type", 5, 0, 6},           {50, "ProcPixM_oper", 4, 0, 4},
      {51, "ColoComb_cmbt", 0, 0, 3},           {55, "ApplAppl_left", 0, 0, 1920},
      {56, "ApplAppl_topp", 0, 0, 1080},        {59, "ApplAppl_innr", 10, 2, 20},
      {60, "ApplAppl_outr", 22, 3, 62},         {61, "ApplAppl_rgap", 4, 0, 30},
      {62, "FileComb_filx", 6, 0, 6},
  };
  for (const IntCase& c : ints) {
    const SettingIntRow& r = m_table.IntRow(c.row);
    EXPECT_STREQ(r.key, c.key);
    EXPECT_EQ(r.value, c.value) << c.key;
    EXPECT_EQ(r.lower, c.lower) << c.key;
    EXPECT_EQ(r.upper, c.upper) << c.key;
  }
  struct FloatCase {
    int row;
    const char* key;
    float value, lower, upper;
  };
  const FloatCase floats[] = {
      {0, "FileOpen_pasx", 1, 0, 1000},        {5, "EditEdtp_blue", 0, 0, kSettingFloatBig},
      {9, "ProcResz_pasx", FLT_MAX, 0.001f, 1000}, {13, "ProcKern_radi_gaub", 1, 0, 5},
      {22, "ProcUnsh_cuto_flow", 50, 0.01f, 100}, {23, "ProcStre_gamm", 1, 0.05f, 20},
      {28, "ProcPixM_cons", 0, -kSettingFloatBig, kSettingFloatBig}, {31, "ColoComb_scab", 1, 0.0001f, 10000},
      {37, "ColoReal_shyb", 0, -1000, 1000},   {40, "ColoBala_scab", 100, 0.005f, 2000000},
      {55, "ColoWUPZ_offb", 0, -kSettingFloatBig, kSettingFloatBig},
  };
  for (const FloatCase& c : floats) {
    const SettingFloatRow& r = m_table.FloatRow(c.row);
    EXPECT_STREQ(r.key, c.key);
    EXPECT_EQ(r.value, c.value) << c.key;
    EXPECT_EQ(r.lower, c.lower) << c.key;
    EXPECT_EQ(r.upper, c.upper) << c.key;
  }
  std::uint32_t bits = 0;
  // Comparing the bits pins the exact float, which a rounded decimal might miss. 0x7EFFFFFF is
  // half of FLT_MAX, so an unset FLT_MAX lies above even the widest float bound.
  std::memcpy(&bits, &kSettingFloatBig, 4);
  EXPECT_EQ(bits, 0x7EFFFFFFu);
  const int boolDefaults[] = {0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1,
                              1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < kSettingBoolRows; ++i) EXPECT_EQ(m_table.GetSettingBool(i), boolDefaults[i]) << i;
  EXPECT_STREQ(m_table.BoolRow(20).key, "ViewCCD__mode");
  EXPECT_STREQ(m_table.StringRow(3).key, "ProcCalb_idir");
  EXPECT_EQ(m_table.StringRow(3).upper, 270);
  EXPECT_FALSE(m_table.HasSettingString(0));

  // With a null destination and a count of 0 GetSettingBlock returns the block's size instead of
  // copying. Both bounds equal that size, so a stored block of another length does not fit.
  const int sizes[] = {20, 64, 48, 192, 2352, 296};
  for (int i = 0; i < kSettingBlockRows; ++i) {
    EXPECT_EQ(m_table.GetSettingBlock(nullptr, i, 0, 0), sizes[i]);
    EXPECT_EQ(m_table.BlockRow(i).lower, sizes[i]);
    EXPECT_EQ(m_table.BlockRow(i).upper, sizes[i]);
  }
  std::int32_t compression[5];
  EXPECT_EQ(m_table.GetSettingBlock(compression, 0, 20, 0), 20);
  EXPECT_EQ(std::vector<std::int32_t>(compression, compression + 5), (std::vector<std::int32_t>{0, 0, 6, 0, 0}));
  std::int32_t curve[74];
  EXPECT_EQ(m_table.GetSettingBlock(curve, 5, 296, 0), 296);
  EXPECT_EQ(curve[0], 0);
  EXPECT_EQ(curve[1], 255);
  EXPECT_EQ(curve[2], 255);
  EXPECT_EQ(curve[3], 0);
  EXPECT_EQ(curve[73], 0);
  // InitSettingDefaults leaves the table dirty although nobody changed a setting. A test that
  // watches for a change has to clear the flag first, by loading or with SetSettingsDirty(0).
  EXPECT_TRUE(m_table.Dirty());  // from the block defaults
}

// Every row's key, default and bounds, as the table of remembered choices
// lists them (window rows for a 1920 x 1080 screen with a 1920 x 1040 work
// area). The key is the registry name: a wrong one loses the user's value.
TEST_F(SettingsTest, EveryRowAsTabled) {
  constexpr int kWorkW = 1920, kWorkH = 1040, kScreenW = 1920, kScreenH = 1080;
  constexpr float kB = kSettingFloatBig;
  struct IntRow {
    const char* key;
    int value, lower, upper;
  };
  // The position is the row number callers pass to the getters, so the order counts as much as the
  // contents: ViewHist_posx stands 22nd and is read with GetSettingInt(21). A row inserted in the
  // middle would shift the later ones for callers that use plain numbers.
  const IntRow ints[] = {
      {"ApplAppl_scmd", 1, 0, 11},
      {"ApplAppl_widt", kWorkW, 100, kScreenW},
      {"ApplAppl_heig", kWorkH, 100, kScreenH},
      {"FileNew__widt", 256, 16, 32767},
      {"FileNew__heig", 256, 16, 32767},
      {"FileNew__colo", 0, 0, 1},
      {"FileOpen_fmtt", 0, 0, 4},
      {"FileOpen_rawt", 0, 0, 3},
      {"FileOpen_rwid", 0, 16, 32767},
      {"FileOpen_rhei", 0, 16, 32767},
      {"FileOpen_skip", 0, 0, 32767},
      {"FileOpen_filx", 6, 0, 6},
      {"FileComb_cmbt", 0, 0, 3},
      {"FileSave_fmtt", 0, 0, 4},
      {"FileSave_rawt", 0, 0, 3},
      {"FileSave_cprt", 0, 0, 20},
      {"FileSave_filx", 6, 0, 6},
      {"EditCrop_left", 0, 0, 32767},
      {"EditCrop_top_", 0, 0, 32767},
      {"EditCrop_widt", 2147483647, 16, 32767},
      {"EditCrop_heig", 2147483647, 16, 32767},
      {"ViewHist_posx", 2147483647, -4096, 4096},
      {"ViewHist_posy", 2147483647, -4096, 4096},
      {"ViewInfo_posx", 2147483647, -4096, 4096},
      {"ViewInfo_posy", 2147483647, -4096, 4096},
      {"ProcResz_type", 0, 0, 2},
      {"ProcResz_widt", 2147483647, 16, 32767},
      {"ProcResz_heig", 2147483647, 16, 32767},
      {"ProcCalb_mode", 0, 0, 3},
      {"ProcCalb_fmtt", 0, 0, 4},
      {"ProcCalb_rawt", 0, 0, 3},
      {"ProcCalb_rwid", 0, 16, 32767},
      {"ProcCalb_rhei", 0, 16, 32767},
      {"ProcCalb_filx", 6, 0, 6},
      {"ProcCalb_skip", 0, 0, 32767},
      {"ProcKern_type", 0, 0, 11},
      {"ProcKern_size_aver", 0, 0, 2},
      {"ProcKern_size_medi", 0, 0, 2},
      {"ProcKern_size_dila", 0, 0, 2},
      {"ProcKern_size_ersn", 0, 0, 2},
      {"ProcKern_user", 0, 0, 11},
      {"ProcUnsh_type", 0, 0, 1},
      {"ProcUnsh_hard_flow", 0, 0, 1},
      {"ProcUnsh_size_klow", 0, 0, 2},
      {"ProcUnsh_size_klwp", 0, 0, 2},
      {"ProcUnsh_user", 0, 0, 11},
      {"ProcStre_type", 0, 0, 2},
      {"ProcStre_inpu", 0, 0, 3},
      {"ProcStre_outp", 0, 0, 3},
      {"ProcHiEq_type", 5, 0, 6},
      {"ProcPixM_oper", 4, 0, 4},
      {"ColoComb_cmbt", 0, 0, 3},
      {"ViewInfo_type", 0, 0, 3},
      {"EditFITS_posx", 2147483647, -4096, 4096},
      {"EditFITS_posy", 2147483647, -4096, 4096},
      {"ApplAppl_left", 0, 0, kScreenW},
      {"ApplAppl_topp", 0, 0, kScreenH},
      {"ViewZoom_posx", 2147483647, -4096, 4096},
      {"ViewZoom_posy", 2147483647, -4096, 4096},
      {"ApplAppl_innr", 10, 2, 20},
      {"ApplAppl_outr", 22, 3, 62},
      {"ApplAppl_rgap", 4, 0, 30},
      {"FileComb_filx", 6, 0, 6},
  };
  // Stops the build when a row is added or dropped without its line here; the loop below would
  // otherwise read past the list or leave a row unchecked.
  static_assert(std::size(ints) == kSettingIntRows);
  for (int i = 0; i < kSettingIntRows; ++i) {
    const SettingIntRow& r = m_table.IntRow(i);
    SCOPED_TRACE(ints[i].key);
    EXPECT_STREQ(r.key, ints[i].key) << "integer row " << i;
    EXPECT_EQ(r.value, ints[i].value);
    EXPECT_EQ(r.lower, ints[i].lower);
    EXPECT_EQ(r.upper, ints[i].upper);
  }
  struct FloatRow {
    const char* key;
    float value, lower, upper;
  };
  // The two ProcResz rows start at FLT_MAX, far above their limit of 1000, and so count as unset.
  // ProcPixM_cons reaches from -kB to kB, which admits ordinary numbers of both signs but keeps
  // infinity out when loading.
  const FloatRow floats[] = {
      {"FileOpen_pasx", 1, 0, 1000},
      {"FileOpen_pasy", 1, 0, 1000},
      {"EditEdtp_inte", 0, 0, kB},
      {"EditEdtp_red_", 0, 0, kB},
      {"EditEdtp_gree", 0, 0, kB},
      {"EditEdtp_blue", 0, 0, kB},
      {"ProcCalb_scal", 1, 0, 100},
      {"ProcCalb_pasx", 1, 0, 1000},
      {"ProcCalb_pasy", 1, 0, 1000},
      {"ProcResz_pasx", FLT_MAX, 0.001f, 1000},
      {"ProcResz_pasy", FLT_MAX, 0.001f, 1000},
      {"ProcKern_thre_dead", 80, 0, 100},
      {"ProcKern_thre_hotp", 20, 0, 100},
      {"ProcKern_radi_gaub", 1, 0, 5},
      {"ProcFftf_cuto_high", 50, 0.01f, 100},
      {"ProcFftf_cuto_low_", 50, 0.01f, 100},
      {"ProcFftf_weig_high", 50, 0, 100},
      {"ProcFftf_weig_low_", 50, 0, 100},
      {"ProcUnsh_mwei_flow", 50, 0, 100},
      {"ProcUnsh_mwei_klow", 50, 0, 100},
      {"ProcUnsh_mwei_klwm", 50, 0, 100},
      {"ProcUnsh_mwei_kusr", 50, 0, 100},
      {"ProcUnsh_cuto_flow", 50, 0.01f, 100},
      {"ProcStre_gamm", 1, 0.05f, 20},
      {"ProcStre_imax", 0, 0, kB},
      {"ProcStre_imin", 0, 0, kB},
      {"ProcPixM_scaa", 100, -1000000, 1000000},
      {"ProcPixM_scab", 100, -1000000, 1000000},
      {"ProcPixM_cons", 0, -kB, kB},
      {"ColoComb_scar", 1, 0.0001f, 10000},
      {"ColoComb_scag", 1, 0.0001f, 10000},
      {"ColoComb_scab", 1, 0.0001f, 10000},
      {"ColoReal_shxr", 0, -1000, 1000},
      {"ColoReal_shxg", 0, -1000, 1000},
      {"ColoReal_shxb", 0, -1000, 1000},
      {"ColoReal_shyr", 0, -1000, 1000},
      {"ColoReal_shyg", 0, -1000, 1000},
      {"ColoReal_shyb", 0, -1000, 1000},
      {"ColoBala_scar", 100, 0.005f, 2000000},
      {"ColoBala_scag", 100, 0.005f, 2000000},
      {"ColoBala_scab", 100, 0.005f, 2000000},
      {"ColoBala_offr", 0, -kB, kB},
      {"ColoBala_offg", 0, -kB, kB},
      {"ColoBala_offb", 0, -kB, kB},
      {"ColoMXcn_scar", 100, 0.005f, 2000000},
      {"ColoMXcn_scag", 100, 0.005f, 2000000},
      {"ColoMXcn_scab", 100, 0.005f, 2000000},
      {"ColoMXcn_offr", 0, -kB, kB},
      {"ColoMXcn_offg", 0, -kB, kB},
      {"ColoMXcn_offb", 0, -kB, kB},
      {"ColoWUPZ_scar", 100, 0.005f, 2000000},
      {"ColoWUPZ_scag", 100, 0.005f, 2000000},
      {"ColoWUPZ_scab", 100, 0.005f, 2000000},
      {"ColoWUPZ_offr", 0, -kB, kB},
      {"ColoWUPZ_offg", 0, -kB, kB},
      {"ColoWUPZ_offb", 0, -kB, kB},
  };
  static_assert(std::size(floats) == kSettingFloatRows);
  for (int i = 0; i < kSettingFloatRows; ++i) {
    const SettingFloatRow& r = m_table.FloatRow(i);
    SCOPED_TRACE(floats[i].key);
    EXPECT_STREQ(r.key, floats[i].key) << "float row " << i;
    EXPECT_EQ(r.value, floats[i].value);
    EXPECT_EQ(r.lower, floats[i].lower);
    EXPECT_EQ(r.upper, floats[i].upper);
  }
  struct BoolRow {
    const char* key;
    int value;
  };
  // Booleans are held as int, which is how a row can carry 1073741823 after a reset or a 7 that
  // was set.
  const BoolRow bools[] = {
      {"FileOpen_ipts", 0},
      {"FileOpen_opxs", 0},
      {"FileComb_adjr", 0},
      {"FileSett_hfas", 1},
      {"ViewHist_mode", 1},
      {"ViewInfo_mode", 0},
      {"ProcCalb_ipts", 0},
      {"ProcCalb_opxs", 0},
      {"ProcKern_autp", 1},
      {"ProcFftf_autp", 1},
      {"ProcUnsh_autp", 1},
      {"ProcUnsh_geom", 0},
      {"ProcStre_autp", 1},
      {"ProcHiEq_autp", 1},
      {"ProcPixM_autp", 1},
      {"ColoComb_adjr", 0},
      {"ColoReal_autp", 1},
      {"ColoBala_autp", 1},
      {"FileSave_auts", 1},
      {"FileComb_medn", 0},
      {"ViewCCD__mode", 0},
      {"ProcCalb_mbia", 0},
      {"ProcCalb_mdar", 0},
      {"ProcCalb_mfla", 0},
      {"ProcCalb_mafl", 0},
      {"FileSett_ufit", 0},
      {"ColoMXcn_autp", 1},
      {"EditFITS_mode", 0},
      {"ColoBala_mous", 1},
      {"ColoWUPZ_autp", 1},
      {"ViewZoom_mode", 0},
      {"ViewProf_mode", 0},
      {"ProcCalb_mflb", 0},
      {"ProcCalb_mflg", 0},
      {"ProcCalb_colo", 0},
      {"ProcCalb_mdff", 0},
  };
  static_assert(std::size(bools) == kSettingBoolRows);
  for (int i = 0; i < kSettingBoolRows; ++i) {
    EXPECT_STREQ(m_table.BoolRow(i).key, bools[i].key) << "boolean row " << i;
    EXPECT_EQ(m_table.BoolRow(i).value, bools[i].value) << bools[i].key;
  }
  // The limit of 270 counts bytes with the closing NUL, so the longest folder that loads has 269
  // characters.
  const char* texts[] = {"FileOpen_idir", "FileComb_idir", "FileSave_idir", "ProcCalb_idir"};
  for (int i = 0; i < kSettingStringRows; ++i) {
    EXPECT_STREQ(m_table.StringRow(i).key, texts[i]);
    EXPECT_FALSE(m_table.HasSettingString(i)) << texts[i];
    EXPECT_EQ(m_table.StringRow(i).lower, 0) << texts[i];
    EXPECT_EQ(m_table.StringRow(i).upper, 270) << texts[i];
  }
  const char* blocks[] = {"FileSave_cprs", "EditEdtp_clrs", "ProcKern_user_size", "ProcKern_user_name",
                          "ProcKern_user_matx", "ProcHiEq_user"};
  for (int i = 0; i < kSettingBlockRows; ++i) EXPECT_STREQ(m_table.BlockRow(i).key, blocks[i]);
}

TEST_F(SettingsTest, ScreenSizesAreClampedAndAMissingWorkAreaIsTheScreen) {
  ScreenMetrics s;
  // The width of 8000 is cut to 4096 and the height of 50 raised to 100. With no work area known
  // the window defaults come from these clamped screen sizes, and the upper bound of the window's
  // top follows them too, as row 56 shows.
  s.screenWidth = 8000;
  s.screenHeight = 50;
  s.workAreaKnown = false;
  m_table.InitSettingDefaults(s);
  EXPECT_EQ(m_table.IntRow(1).value, 4096);
  EXPECT_EQ(m_table.IntRow(1).upper, 4096);
  EXPECT_EQ(m_table.IntRow(2).value, 100);
  EXPECT_EQ(m_table.IntRow(56).upper, 100);
}

TEST_F(SettingsTest, ResetLeavesRowsThatAcceptNothing) {
  // A lower bound of INT_MAX above an upper one of INT_MIN leaves no number in range, so a load
  // cannot bring a value into an integer row that was reset but not set up. 1073741823 is half of
  // INT_MAX, rounded down.
  m_table.ResetSettingTables();
  EXPECT_STREQ(m_table.IntRow(0).key, "NULL");
  EXPECT_EQ(m_table.IntRow(0).value, 1073741823);
  EXPECT_EQ(m_table.IntRow(0).lower, INT_MAX);
  EXPECT_EQ(m_table.IntRow(0).upper, INT_MIN);
  EXPECT_EQ(m_table.FloatRow(0).value, kSettingFloatBig);
  EXPECT_EQ(m_table.GetSettingBool(0), 1073741823);
  EXPECT_EQ(m_table.GetSettingBlock(nullptr, 0, 0, 0), 0);
}

// What a stored value of each kind, type and size loads as.
TEST_F(SettingsTest, LoadTable) {
  struct Case {
    const char* what;
    const char* name;
    std::uint32_t type;
    std::string bytes;
    std::function<void(const AppSettings&)> check;
  };
  auto dword = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto fbits = [](float f) { return std::string(reinterpret_cast<const char*>(&f), 4); };
  // A number is taken when it is a REG_DWORD of four bytes within the bounds, ends included;
  // otherwise the default stays. Nothing is clamped: 32768 for FileNew__widt gives 256, not 32767.
  // NaN compares false with both bounds, so the check must accept on a true comparison, not reject
  // on one. A folder has to be REG_SZ with a closing NUL and at most 270 bytes; a REG_DWORD stands
  // for no text and clears the row, while the other misfits leave the earlier text.
  const Case cases[] = {
      {"int below bound", "FileNew__widt", zp::REG_DWORD, dword(8),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingInt(3), 256); }},
      {"int at lower bound", "FileNew__widt", zp::REG_DWORD, dword(16),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingInt(3), 16); }},
      {"int at upper bound", "FileNew__widt", zp::REG_DWORD, dword(32767),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingInt(3), 32767); }},
      {"int above bound", "FileNew__widt", zp::REG_DWORD, dword(32768),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingInt(3), 256); }},
      {"int as text", "FileNew__widt", zp::REG_SZ, std::string("100\0", 4),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingInt(3), 256); }},
      {"int of two bytes", "FileNew__widt", zp::REG_DWORD, std::string("\x64\x00", 2),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingInt(3), 256); }},
      {"int of eight bytes", "FileNew__widt", zp::REG_BINARY, dword(100) + dword(0),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingInt(3), 256); }},
      {"int as binary", "FileNew__widt", zp::REG_BINARY, dword(100),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingInt(3), 256); }},
      {"unset position survives", "ViewHist_posx", zp::REG_DWORD, dword(0x7FFFFFFF),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingInt(21), INT_MAX); }},
      {"position out of range", "ViewHist_posx", zp::REG_DWORD, dword(5000),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingInt(21), INT_MAX); }},
      {"negative position", "ViewHist_posx", zp::REG_DWORD, dword(static_cast<std::uint32_t>(-4096)),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingInt(21), -4096); }},
      {"window wider than screen", "ApplAppl_widt", zp::REG_DWORD, dword(2560),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingInt(1), 1920); }},
      {"float in range", "ProcStre_gamm", zp::REG_DWORD, fbits(2.5f),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingFloat(23), 2.5f); }},
      {"float at lower bound", "ProcStre_gamm", zp::REG_DWORD, fbits(0.05f),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingFloat(23), 0.05f); }},
      {"float above", "ProcStre_gamm", zp::REG_DWORD, fbits(25.0f),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingFloat(23), 1.0f); }},
      {"float NaN", "ProcStre_gamm", zp::REG_DWORD, dword(0x7FC00000),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingFloat(23), 1.0f); }},
      {"float infinity", "ProcPixM_cons", zp::REG_DWORD, dword(0x7F800000),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingFloat(28), 0.0f); }},
      {"unset float survives", "ProcResz_pasx", zp::REG_DWORD, fbits(FLT_MAX),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingFloat(9), FLT_MAX); }},
      {"float below", "ProcResz_pasx", zp::REG_DWORD, fbits(0.0005f),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingFloat(9), FLT_MAX); }},
      {"bool 0", "FileSett_hfas", zp::REG_DWORD, dword(0),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingBool(3), 0); }},
      {"bool 2", "FileSett_hfas", zp::REG_DWORD, dword(2),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingBool(3), 1); }},
      {"folder", "FileOpen_idir", zp::REG_SZ, std::string("/data/night\0", 12),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingString(0), "/data/night"); }},
      {"folder as dword", "FileOpen_idir", zp::REG_DWORD, dword(0),
       [](const AppSettings& t) { EXPECT_FALSE(t.HasSettingString(0)); }},
      {"folder of 270 bytes", "FileOpen_idir", zp::REG_SZ, std::string(269, 'a') + std::string(1, '\0'),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingString(0), std::string(269, 'a')); }},
      {"folder of 300 bytes", "FileOpen_idir", zp::REG_SZ, std::string(299, 'a') + std::string(1, '\0'),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingString(0), "kept"); }},
      {"unterminated folder", "FileOpen_idir", zp::REG_SZ, "abc",
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingString(0), "kept"); }},
      {"zero-size folder", "FileOpen_idir", zp::REG_SZ, "",
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingString(0), "kept"); }},
      {"folder as binary", "FileOpen_idir", zp::REG_BINARY, "abc",
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingString(0), "kept"); }},
      {"folder with inner NUL", "FileOpen_idir", zp::REG_SZ, std::string("a\0b\0", 4),
       [](const AppSettings& t) { EXPECT_EQ(t.GetSettingString(0), "a"); }},
      {"matrix too short", "ProcKern_user_matx", zp::REG_BINARY, std::string(2348, 'Z'),
       [](const AppSettings& t) {
         // b starts at 1, so reading 0 shows that a byte was copied and that it comes from the
         // default block, not from the stored Zs.
         unsigned char b = 1;
         EXPECT_EQ(t.GetSettingBlock(&b, 4, 1, 0), 1);
         EXPECT_EQ(b, 0);
       }},
      {"matrix of its size", "ProcKern_user_matx", zp::REG_BINARY, std::string(2352, 'Z'),
       [](const AppSettings& t) {
         unsigned char b = 1;
         EXPECT_EQ(t.GetSettingBlock(&b, 4, 1, 2351), 1);
         EXPECT_EQ(b, 'Z');
       }},
      {"matrix as text", "ProcKern_user_matx", zp::REG_SZ, std::string(2351, 'Z') + std::string(1, '\0'),
       [](const AppSettings& t) {
         // With its NUL this text has exactly the 2352 bytes a matrix needs, so it is the type
         // alone that gets it refused.
         unsigned char b = 1;
         EXPECT_EQ(t.GetSettingBlock(&b, 4, 1, 0), 1);
         EXPECT_EQ(b, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zp::RegKey k = Key();
    zp::RegDeleteTree(k, "");
    ASSERT_EQ(zp::RegSetValue(k, c.name, c.type, c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())),
              zp::ERROR_SUCCESS);
    AppSettings t;
    t.InitSettingDefaults(m_screen);
    // Setting a text first tells two outcomes apart after loading: "kept" means the stored value
    // was ignored, no text means it was taken as a cleared row.
    t.SetSettingString(0, "kept");
    t.LoadSettings(k);
    EXPECT_FALSE(t.Dirty());
    c.check(t);
  }
  EXPECT_EQ(m_messages.Count(), 0u);  // nothing of this is reported
}

TEST_F(SettingsTest, SaveWritesEveryRowAndLoadsItBack) {
  m_table.SetSettingInt(3, 5);  // below its bound: kept now, refused at the next start
  m_table.SetSettingInt(4, 300);
  m_table.SetSettingFloat(23, 3.5f);
  m_table.SetSettingBool(19, 1);
  m_table.SetSettingString(2, "/home/u/fits");
  const std::int32_t compression[5] = {1, 2, 3, 4, 5};
  m_table.SetSettingBlock(0, compression, 20, 0);
  EXPECT_TRUE(m_table.Dirty());
  zp::RegKey k = Key();
  EXPECT_EQ(m_table.SaveAllSettings(k), zp::ERROR_SUCCESS);
  EXPECT_FALSE(m_table.Dirty());
  EXPECT_EQ(m_table.GetSettingInt(3), 5);

  std::uint32_t count = 0;
  while (zp::RegEnumValue(k, count, nullptr, nullptr, nullptr) == zp::ERROR_SUCCESS) ++count;
  EXPECT_EQ(count, 165u);
  std::uint32_t type = 0, size = 0, word = 7;
  size = 4;
  // word held 7 before, so the 0 comes from the registry. Loading reads a REG_DWORD under a
  // folder's name as no text, which is what keeps an emptied folder empty at the next start.
  ASSERT_EQ(zp::RegQueryValue(k, "FileOpen_idir", &type, &word, &size), zp::ERROR_SUCCESS);
  EXPECT_EQ(type, zp::REG_DWORD);  // a row without text
  EXPECT_EQ(word, 0u);
  // A null data pointer asks for type and size: the 12 characters of the folder and the NUL make
  // 13.
  ASSERT_EQ(zp::RegQueryValue(k, "FileSave_idir", &type, nullptr, &size), zp::ERROR_SUCCESS);
  EXPECT_EQ(type, zp::REG_SZ);
  EXPECT_EQ(size, 13u);
  // The query before left 13 in size, and size goes in as the room in the buffer, so it is set
  // back to 4 within the call. 0x40600000 is 3.5 as float bits.
  ASSERT_EQ(zp::RegQueryValue(k, "ProcStre_gamm", &type, &word, &(size = 4)), zp::ERROR_SUCCESS);
  EXPECT_EQ(word, 0x40600000u);

  m_reg.Reread();
  k = Key();
  // A new table starts from the defaults, so a value that differs from them came from the
  // registry. Row 3 shows the opposite: the saved 5 is below 16, and 256 stays.
  AppSettings next;
  next.InitSettingDefaults(m_screen);
  next.LoadSettings(k);
  EXPECT_EQ(next.GetSettingInt(3), 256);
  EXPECT_EQ(next.GetSettingInt(4), 300);
  EXPECT_EQ(next.GetSettingFloat(23), 3.5f);
  EXPECT_EQ(next.GetSettingBool(19), 1);
  EXPECT_EQ(next.GetSettingString(2), "/home/u/fits");
  EXPECT_FALSE(next.HasSettingString(0));
  std::int32_t back[5] = {};
  EXPECT_EQ(next.GetSettingBlock(back, 0, 20, 0), 20);
  EXPECT_EQ(std::memcmp(back, compression, 20), 0);
  EXPECT_EQ(next.GetSettingInt(21), INT_MAX);  // the unset default survives the round trip
  EXPECT_EQ(next.GetSettingFloat(9), FLT_MAX);
}

TEST_F(SettingsTest, AFailedSaveIsReportedAndClearsNothing) {
  zp::RegKey k = Key();
  m_table.SetSettingInt(0, 3);
  // Fails one write. It hits the first row, so ApplAppl_scmd is not stored; the second save finds
  // the failure used up and goes through.
  zp::RegInjectFailure(zp::RegFailure::Write, zp::ERROR_DISK_FULL, 1);
  EXPECT_EQ(m_table.SaveAllSettings(k), zp::ERROR_DISK_FULL);
  // The flag has to stay set after a failed save, or the autosave would take the table as clean
  // and not try again.
  EXPECT_TRUE(m_table.Dirty());
  ASSERT_EQ(m_messages.Count(), 1u);
  EXPECT_EQ(m_messages.Last().text, "Unable to access the Windows Registry  [2025]");
  std::uint32_t size = 0;
  EXPECT_EQ(zp::RegQueryValue(k, "ApplAppl_scmd", nullptr, nullptr, &size), zp::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(m_table.SaveAllSettings(k), zp::ERROR_SUCCESS);
  EXPECT_FALSE(m_table.Dirty());
}

TEST_F(SettingsTest, KeyFailuresReportTheirLocations) {
  // Nothing has created the key yet, and opening does not create it, so this fails. The number in
  // brackets tells the places apart: 2024 for opening, 2023 for creating, 2025 for saving the
  // rows.
  EXPECT_EQ(RegOpenSettingsKey(), zp::kNoKey);
  EXPECT_EQ(m_messages.Last().text, "Unable to access the Windows Registry  [2024]");
  zp::RegInjectFailure(zp::RegFailure::Create, zp::ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreate_HKCurrentUser(), zp::kNoKey);
  EXPECT_EQ(m_messages.Last().text, "Unable to access the Windows Registry  [2023]");
  zp::RegClearInjectedFailures();
  zp::RegKey k = RegCreate_HKCurrentUser();
  EXPECT_NE(k, zp::kNoKey);
  zp::RegCloseKey(k);
  k = RegOpenSettingsKey();
  EXPECT_NE(k, zp::kNoKey);
  zp::RegCloseKey(k);
  EXPECT_EQ(m_messages.Count(), 2u);
}

TEST_F(SettingsTest, BlocksTextsAndTheDirtyFlag) {
  m_table.SetSettingsDirty(0);
  const std::uint8_t few[4] = {9, 8, 7, 6};
  m_table.SetSettingBlock(1, few, 4, 0);  // shorter than the block: its size stays
  EXPECT_TRUE(m_table.Dirty());
  EXPECT_EQ(m_table.GetSettingBlock(nullptr, 1, 0, 0), 64);
  std::uint8_t out[64] = {};
  EXPECT_EQ(m_table.GetSettingBlock(out, 1, 4, 0), 4);
  EXPECT_EQ(out[3], 6);
  EXPECT_EQ(m_table.GetSettingBlock(out, 1, 0, 0), 0);
  // The range must end within the 64 bytes: 60 + 5 is 65 and gives 0, whereas 60 + 4 ends exactly
  // at 64 and is copied.
  EXPECT_EQ(m_table.GetSettingBlock(out, 1, 5, 60), 0);
  EXPECT_EQ(m_table.GetSettingBlock(out, 1, 4, 60), 4);
  // 62 + 4 would end at 66. The two bytes that would have fitted are left out as well, so the read
  // below finds 0.
  m_table.SetSettingBlock(1, few, 4, 62);  // would run past the end: nothing copied
  EXPECT_EQ(m_table.GetSettingBlock(out, 1, 2, 62), 2);
  EXPECT_EQ(out[0], 0);
  m_table.SetSettingsDirty(0);
  m_table.ResizeSettingBlock(1, 10);  // a smaller size changes nothing
  EXPECT_FALSE(m_table.Dirty());
  // A size of 0 removes the block, unlike the smaller size tried above. A block set afterwards
  // gets the size of the data given, 4, and not its former 64.
  m_table.ResizeSettingBlock(1, 0);
  EXPECT_EQ(m_table.GetSettingBlock(nullptr, 1, 0, 0), 0);
  EXPECT_TRUE(m_table.Dirty());
  m_table.SetSettingBlock(1, few, 4, 0);
  EXPECT_EQ(m_table.GetSettingBlock(nullptr, 1, 0, 0), 4);

  m_table.SetSettingString(0, "longer text");
  m_table.SetSettingString(0, "short");
  EXPECT_EQ(m_table.GetSettingString(0), "short");
  m_table.SetSettingString(0, nullptr);
  // GetSettingString gives an empty text for a row without one, so HasSettingString is the call
  // that tells whether a text is set.
  EXPECT_FALSE(m_table.HasSettingString(0));
  EXPECT_EQ(m_table.GetSettingString(0), "");
  m_table.SetSettingBool(0, 7);  // stored as given
  EXPECT_EQ(m_table.GetSettingBool(0), 7);
  EXPECT_EQ(m_table.SetSettingsDirty(5), 1);
  EXPECT_EQ(m_table.SetSettingsDirty(0), 0);
}

// A block removed from the table is removed from the registry too, so the old
// one does not come back at the next start.
TEST_F(SettingsTest, ARemovedBlockDoesNotComeBack) {
  zp::RegKey k = Key();
  const std::uint8_t ones[64] = {1};
  m_table.SetSettingBlock(1, ones, 64, 0);
  ASSERT_EQ(m_table.SaveAllSettings(k), zp::ERROR_SUCCESS);
  m_table.ResizeSettingBlock(1, 0);
  ASSERT_EQ(m_table.SaveAllSettings(k), zp::ERROR_SUCCESS);
  AppSettings next;
  next.InitSettingDefaults(m_screen);
  next.LoadSettings(k);
  // Three outcomes stay apart: 9 would mean that nothing was copied, 1 that the removed block came
  // back, and 0 that the default block is in place.
  std::uint8_t b = 9;
  EXPECT_EQ(next.GetSettingBlock(&b, 1, 1, 0), 1);
  EXPECT_EQ(b, 0);
}

TEST_F(SettingsTest, AutosaveEveryTenMinutesWhenDirty) {
  zp::TestClock clock(std::chrono::hours(1));
  zp::ScopedClock scoped(clock);
  zp::RegKey k = Key();
  // Nothing is stored yet, so this load changes no value; it serves to clear the dirty flag that
  // the defaults set.
  m_table.LoadSettings(k);  // clean
  SettingsAutosave autosave(m_table);
  autosave.Start();
  // 599999 ms are one short of ten minutes, and the next millisecond makes the tick due. Tick
  // returns true when the time is up, not when something was saved.
  clock.AdvanceMs(599999);
  EXPECT_FALSE(autosave.Tick());
  clock.AdvanceMs(1);
  EXPECT_TRUE(autosave.Tick());  // clean: nothing written, the ten minutes restart
  std::uint32_t size = 0;
  EXPECT_EQ(zp::RegQueryValue(k, "ApplAppl_scmd", nullptr, nullptr, &size), zp::ERROR_FILE_NOT_FOUND);
  // The next date counts from the tick that was due, so a clean table does not stay overdue.
  EXPECT_EQ(autosave.DueAtMs(), clock.NowMs() + 600000);
  m_table.SetSettingInt(0, 2);
  // Two steps of 300000 ms make up the period. The change does not bring the save forward: the
  // tick halfway returns false.
  clock.AdvanceMs(300000);
  EXPECT_FALSE(autosave.Tick());
  clock.AdvanceMs(300000);
  EXPECT_TRUE(autosave.Tick());
  std::uint32_t v = 0;
  size = 4;
  ASSERT_EQ(zp::RegQueryValue(k, "ApplAppl_scmd", nullptr, &v, &size), zp::ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
  EXPECT_FALSE(m_table.Dirty());
  EXPECT_EQ(m_messages.Count(), 0u);
}

TEST_F(SettingsTest, AutosaveWithoutTheKeyReportsEachTime) {
  zp::TestClock clock;
  zp::ScopedClock scoped(clock);
  // Key() is not called, so there is no key to open, and the defaults have left the table dirty,
  // so the autosave has something to write.
  SettingsAutosave autosave(m_table);
  autosave.Start();
  for (int i = 0; i < 2; ++i) {
    // A failed save restarts the ten minutes like a good one, so the second report comes after a
    // full further period.
    clock.AdvanceMs(600000);
    EXPECT_TRUE(autosave.Tick());
  }
  ASSERT_EQ(m_messages.Count(), 2u);
  EXPECT_EQ(m_messages.Last().text, "Unable to access the Windows Registry  [2024]");
  // The flag is still set after both failures, so a later due tick tries to save again.
  EXPECT_TRUE(m_table.Dirty());
}

}  // namespace
