// The driver library as a client meets it: registered from VistrelASCOM.so,
// made by its ProgID through the object layer, called through dispatch.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AscomCamera.h"
#include "Vistrel2TestSupport.h"
#include "platform/ModuleLoader.h"
#include "platform/ObjectLayer.h"
#include "platform/TestRegistry.h"

namespace zp = zylar::platform;
namespace za = zylar::ascom;
namespace fs = std::filesystem;

namespace {

// CLSID_Camera in its registry spelling; the two have to change together.
constexpr char kClsid[] = "{8045B417-0588-4B74-8D60-A8D1C4CA90CE}";

// A text value of a key below HKEY_CLASSES_ROOT, or "(none)".
std::string Text(const std::string& path, const std::string& name = "") {
  std::string text;
  // A missing value reads as "(none)", which keeps it apart from a value that is present but
  // empty.
  return zp::ReadClassesText(path, name, &text) ? text : "(none)";
}

bool Exists(const std::string& path) {
  zp::RegKey key = zp::kNoKey;
  if (zp::RegOpenKey(zp::HKEY_LOCAL_MACHINE, std::string(zp::kClassesRoot) + "\\" + path, &key) != zp::ERROR_SUCCESS)
    return false;
  zp::RegCloseKey(key);
  return true;
}

// The names of a key's direct subkeys. A missing key gives an empty list just like a key without
// subkeys, so a test that needs to tell them apart must also ask Exists.
std::vector<std::string> SubKeys(const std::string& path) {
  std::vector<std::string> names;
  zp::RegKey key = zp::kNoKey;
  if (zp::RegOpenKey(zp::HKEY_LOCAL_MACHINE, "Software\\Classes\\" + path, &key) != zp::ERROR_SUCCESS) return names;
  std::string name;
  // The number of names found so far is the next index, so the push in the body is what moves the
  // enumeration on; the first result other than success ends it.
  while (zp::RegEnumKey(key, static_cast<std::uint32_t>(names.size()), &name) == zp::ERROR_SUCCESS)
    names.push_back(name);
  zp::RegCloseKey(key);
  return names;
}

// Loads the built library and looks up its entry points, so that the tests call registration as a
// registration tool would. The fixture's own handle on the library is separate from the servers
// the object layer loads, which LoadedServerCount counts.
class DriverLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Asked for under a .dll name, though the file in the folder is VistrelASCOM.so; the loader
    // has to accept that spelling.
    m_library = zp::Module::Load(ZYLAR_BIN_DIR, "VistrelASCOM.dll");
    ASSERT_TRUE(m_library.loaded()) << m_library.error();
    m_register = m_library.Function<zp::DllRegisterServerFn>("DllRegisterServer");
    m_unregister = m_library.Function<zp::DllRegisterServerFn>("DllUnregisterServer");
    m_canUnload = m_library.Function<zp::DllCanUnloadNowFn>("DllCanUnloadNow");
    ASSERT_TRUE(m_register && m_unregister && m_canUnload);
    ASSERT_NE(m_library.Symbol("DllGetClassObject"), nullptr);
    // Nothing else of the library is exported (the plug-in's exports are
    // its linked library's).
    EXPECT_EQ(m_library.Symbol("_ZN5zylar5ascom12CameraModuleEv"), nullptr);
    // The symbol is found through the driver library, but its address lies in the library that
    // defines it, and that file is what ModulePathOf names.
    const std::string plugIn = zp::ModulePathOf(m_library.Symbol("NewPlugIn"));
    EXPECT_EQ(fs::path(plugIn).filename(), "CCDPlugVistrel2.so");
  }
  // Runs before the members are destroyed, so servers a test has released are unloaded while the
  // test registry still exists.
  void TearDown() override { zp::FreeUnusedLibraries(); }

  // First member, so it is in place before the library loads and goes last. The tests count on it
  // starting without classes: CLSID must hold exactly the one they register.
  zp::ScopedTestRegistry m_registry;
  zp::Module m_library;
  zp::DllRegisterServerFn m_register = nullptr;
  zp::DllRegisterServerFn m_unregister = nullptr;
  zp::DllCanUnloadNowFn m_canUnload = nullptr;
};

TEST_F(DriverLibrary, RegistersScript103AndTheTypeLibraryOnce) {
  ASSERT_EQ(m_register(), zp::S_OK);
  // Registering again must succeed and leave the same keys, not a second set.
  ASSERT_EQ(m_register(), zp::S_OK);
  // Resolved to its canonical form because the comparison with the registered path is plain text.
  const std::string module = fs::canonical(std::string(ZYLAR_BIN_DIR) + "/VistrelASCOM.so").string();
  EXPECT_EQ(SubKeys("CLSID"), std::vector<std::string>{kClsid});
  EXPECT_EQ(SubKeys(std::string("CLSID\\") + kClsid),
            (std::vector<std::string>{"InprocServer32", "ProgID", "VersionIndependentProgID"}));
  struct Row {
    std::string key, name, value;
  };
  const std::string cls = std::string("CLSID\\") + kClsid;
  const Row rows[] = {
      {"VistrelASCOM.Camera.1", "", "ASCOM Camera Driver for Vistrel"},
      {"VistrelASCOM.Camera.1\\CLSID", "", kClsid},
      {"VistrelASCOM.Camera", "", "ASCOM Camera Driver for Vistrel"},
      {"VistrelASCOM.Camera\\CLSID", "", kClsid},
      {cls, "", "ASCOM Camera Driver for Vistrel"},
      {cls + "\\ProgID", "", "VistrelASCOM.Camera.1"},
      {cls + "\\VersionIndependentProgID", "", "VistrelASCOM.Camera"},
      {cls + "\\InprocServer32", "", module},
      {cls + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {"TypeLib\\{4DB780BB-FB6C-498F-8857-8F0368D61BF9}\\1.0", "", "VistrelASCOM 1.0 Type Library"},
      {"TypeLib\\{4DB780BB-FB6C-498F-8857-8F0368D61BF9}\\1.0\\409\\linux64", "", module},
      {"Interface\\{D95FBC6E-0705-458B-84C0-57E3295DBCCE}", "", "ICamera"},
  };
  for (const Row& r : rows) EXPECT_EQ(Text(r.key, r.name), r.value) << r.key << " " << r.name;

  ASSERT_EQ(m_unregister(), zp::S_OK);
  for (const char* gone : {"VistrelASCOM.Camera.1", "VistrelASCOM.Camera", "TypeLib\\{4DB780BB-FB6C-498F-8857-8F0368D61BF9}",
                           "Interface\\{D95FBC6E-0705-458B-84C0-57E3295DBCCE}"})
    EXPECT_FALSE(Exists(gone)) << gone;
  EXPECT_EQ(SubKeys("CLSID"), std::vector<std::string>{});
  // Needed beside the empty list above, which a removed CLSID key would give as well.
  EXPECT_TRUE(Exists("CLSID"));  // the root itself stays
}

TEST_F(DriverLibrary, ACameraMadeByProgIdHoldsTheLibraryAndAnswersByName) {
  // Declared outside the inner block, so the simulated bus outlives the connected camera object.
  SimulatedCameras sim;
  sim.Plug(1);
  ASSERT_EQ(m_register(), zp::S_OK);
  // Registration alone leaves no object behind, so the library may go; the answer turns to S_FALSE
  // once a camera exists.
  EXPECT_EQ(m_canUnload(), zp::S_OK);
  {
    // The block bounds the lifetime of every interface pointer to the camera. Its end releases
    // them all, which the unload checks after it rely on.
    zp::ComPtr<za::ICamera> camera;
    std::string why;
    ASSERT_EQ(zp::CreateInstanceByProgId("VistrelASCOM.Camera", za::IID_ICamera, camera.Out(), &why, ZYLAR_BIN_DIR),
              zp::S_OK)
        << why;
    EXPECT_EQ(m_canUnload(), zp::S_FALSE);
    zp::ComPtr<zp::ISupportErrorInfo> errors;
    ASSERT_EQ(camera->QueryInterface(zp::IID_ISupportErrorInfo, errors.Out()), zp::S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(za::IID_ICamera), zp::S_OK);

    // By name, as a script would: connect, bin 2 through BinY, read BinX.
    zp::ComPtr<zp::IDispatch> dispatch;
    ASSERT_EQ(camera->QueryInterface(zp::IID_IDispatch, dispatch.Out()), zp::S_OK);
    // Looks a member up by name without regard to case, as "connected" and "BINY" show. A failed
    // lookup is recorded and yields id 0.
    auto id = [&](const char* name) {
      const std::string n = name;
      zp::DISPID d = 0;
      EXPECT_EQ(dispatch->GetIDsOfNames(&n, 1, &d), zp::S_OK) << name;
      return d;
    };
    const zp::Variant yes[] = {zp::ToVariant(true)};
    ASSERT_EQ(dispatch->Invoke(id("connected"), zp::DISPATCH_PROPERTYPUT, yes, nullptr), zp::S_OK);
    // A 32-bit value for a 16-bit property: dispatch converts it on the way in, and the read below
    // returns it as VT_I2.
    const zp::Variant two[] = {zp::Variant::Int32(2)};
    ASSERT_EQ(dispatch->Invoke(id("BINY"), zp::DISPATCH_PROPERTYPUT, two, nullptr), zp::S_OK);
    zp::Variant v;
    // 0x65 is BinX and 0x66 BinY. The value was put through BinY, so reading 2 here shows that
    // both share one binning.
    ASSERT_EQ(dispatch->Invoke(0x65, zp::DISPATCH_PROPERTYGET, {}, &v), zp::S_OK);
    EXPECT_EQ(v.type, zp::VT_I2);
    EXPECT_EQ(v.intValue, 2);
    const zp::Variant three[] = {zp::Variant::Int32(3)};
    EXPECT_EQ(dispatch->Invoke(0x66, zp::DISPATCH_PROPERTYPUT, three, nullptr), zp::DISP_E_EXCEPTION);
    zp::ErrorInfo error;
    ASSERT_TRUE(zp::TakeErrorInfo(&error));
    EXPECT_EQ(error.description, "Invalid Binning");
    ASSERT_EQ(dispatch->Invoke(id("CameraXSize"), zp::DISPATCH_PROPERTYGET, {}, &v), zp::S_OK);
    EXPECT_EQ(v.intValue, 752);
    // Arguments stand in declared order, Duration and then Light. Taken the other way round, true
    // would become a valid duration and the call would not fail with this message.
    const zp::Variant exposure[] = {zp::ToVariant(-1.0), zp::ToVariant(true)};
    EXPECT_EQ(dispatch->Invoke(id("StartExposure"), zp::DISPATCH_METHOD, exposure, nullptr), zp::DISP_E_EXCEPTION);
    ASSERT_TRUE(zp::TakeErrorInfo(&error));
    EXPECT_EQ(error.description, "Illegal exposure duration");
    ASSERT_EQ(dispatch->Invoke(id("Description"), zp::DISPATCH_PROPERTYGET, {}, &v), zp::S_OK);
    EXPECT_EQ(v.text, "ASCOM Driver for Kavro Vistrel II and Pro");
    zp::FreeUnusedLibraries();
    // The living camera keeps its library loaded even when unused ones are freed; only after the
    // block does the count drop to 0.
    EXPECT_EQ(zp::LoadedServerCount(), 1u);
  }
  EXPECT_EQ(m_canUnload(), zp::S_OK);
  zp::FreeUnusedLibraries();
  EXPECT_EQ(zp::LoadedServerCount(), 0u);
}

TEST_F(DriverLibrary, AClassKeyNamingALibraryElsewhereIsRefused) {
  ASSERT_EQ(m_register(), zp::S_OK);
  const fs::path elsewhere = fs::path(ZYLAR_TEST_TMP) / "elsewhere";
  fs::create_directories(elsewhere);
  // A real copy of the library, so that the refusal can only come from its place and not from a
  // missing or broken file. Overwriting lets the test run again over an older copy.
  fs::copy_file(std::string(ZYLAR_BIN_DIR) + "/VistrelASCOM.so", elsewhere / "VistrelASCOM.so",
                fs::copy_options::overwrite_existing);
  zp::RegKey key = zp::kNoKey;
  ASSERT_EQ(zp::RegOpenKey(zp::HKEY_LOCAL_MACHINE, std::string("Software\\Classes\\CLSID\\") + kClsid + "\\InprocServer32",
                           &key),
            zp::ERROR_SUCCESS);
  // Only the path in the class key changes; ProgID and class id still lead to it, so creation gets
  // as far as choosing the library.
  zp::RegSetString(key, "", (elsewhere / "VistrelASCOM.so").string());
  zp::RegCloseKey(key);
  zp::ComPtr<za::ICamera> camera;
  std::string why;
  EXPECT_EQ(zp::CreateInstanceByProgId("VistrelASCOM.Camera", za::IID_ICamera, camera.Out(), &why, ZYLAR_BIN_DIR),
            zp::E_ACCESSDENIED);
  EXPECT_NE(why.find("outside the program's folder"), std::string::npos) << why;
  EXPECT_EQ(zp::LoadedServerCount(), 0u);
}

// Pins the table that scripts bind to: 37 properties with ids 0x65 to 0x89, then 5 methods from
// 0x191 to 0x195. Inserting or moving a member shifts the ids behind it and fails here.
TEST(CameraDispatch, TheMemberTableIsTheTypeLibrarysInterface) {
  const zp::InterfaceInfo& info = za::CameraDispatch().Info();
  ASSERT_EQ(info.members.size(), 42u);
  for (std::size_t i = 0; i < 37; ++i) {
    EXPECT_EQ(info.members[i].id, 0x65 + static_cast<int>(i)) << info.members[i].name;
    // Kinds are bit flags, since a property that can be read and written has a single entry for
    // both; hence the mask instead of an equality as for the methods.
    EXPECT_TRUE(info.members[i].kinds & zp::DISPATCH_PROPERTYGET);
    EXPECT_EQ(info.members[i].Help(), "property " + info.members[i].name);
  }
  for (std::size_t i = 37; i < 42; ++i) {
    EXPECT_EQ(info.members[i].id, 0x191 + static_cast<int>(i - 37)) << info.members[i].name;
    EXPECT_EQ(info.members[i].kinds, zp::DISPATCH_METHOD);
  }
  struct Row {
    const char* name;
    zp::VarType type;
    bool put;
  };
  const Row rows[] = {
      {"BinX", zp::VT_I2, true},           {"CameraState", zp::VT_I4, false}, {"CanAbortExposure", zp::VT_BOOL, false},
      {"CCDTemperature", zp::VT_R8, false}, {"Connected", zp::VT_BOOL, true},  {"Description", zp::VT_BSTR, false},
      {"ImageArray", zp::VT_VARIANT, false}, {"MaxBinY", zp::VT_I2, false},    {"NumY", zp::VT_I4, true},
      {"SetCCDTemperature", zp::VT_R8, true}, {"StartY", zp::VT_I4, true},     {"LastExposureStartTime", zp::VT_BSTR, false},
  };
  for (const Row& r : rows) {
    const zp::DispMember* m = info.FindName(r.name);
    ASSERT_NE(m, nullptr) << r.name;
    EXPECT_EQ(m->type, r.type) << r.name;
    EXPECT_EQ((m->kinds & zp::DISPATCH_PROPERTYPUT) != 0, r.put) << r.name;
  }
  const zp::DispMember* start = info.FindName("startexposure");
  ASSERT_NE(start, nullptr);
  // Must stop the test on failure, because the lines below index both parameters.
  ASSERT_EQ(start->params.size(), 2u);
  EXPECT_EQ(start->params[0].name, "Duration");
  EXPECT_EQ(start->params[0].type, zp::VT_R8);
  EXPECT_EQ(start->params[1].type, zp::VT_BOOL);
  EXPECT_EQ(info.FindName("PulseGuide")->params[1].type, zp::VT_I4);
  const zp::TypeLibInfo& lib = za::CameraTypeLib();
  EXPECT_EQ(lib.help, "VistrelASCOM 1.0 Type Library");
  EXPECT_EQ(lib.coclasses[0]->help, "Camera Class");
  EXPECT_EQ(info.help, "ICamera Interface");
}

}  // namespace
