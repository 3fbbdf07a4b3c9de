/*
 * Exercises the object layer from its small parts up to whole servers: GUID text, variant
 * conversion, registry scripts, then objects created from a test library. Registry tests run
 * inside a ScopedTestRegistry. The ServerTest fixture registers the test server through its own
 * export, so that a ProgID leads to a class id, from there to a library path, and on to an object.
 * The later tests follow that path: calls through IDispatch, how long the library stays loaded,
 * and which paths are refused.
 */
#include "platform/ObjectLayer.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/ModuleLoader.h"
#include "platform/TestRegistry.h"

namespace zp = zylar::platform;
namespace fs = std::filesystem;

namespace {

// The class id the test server registers for its counter; SetServerPath and the class factory test
// both depend on it.
constexpr char kCounterClsid[] = "{5A11E001-0001-4000-8000-000000000001}";

// A text value of a key below HKEY_CLASSES_ROOT, or "(none)".
std::string ClassesText(const std::string& path, const std::string& name = "") {
  std::string text;
  return zp::ReadClassesText(path, name, &text) ? text : "(none)";
}

// Classes are stored under kClassesRoot in HKEY_LOCAL_MACHINE, so the key is looked up there. The
// opened key is closed again, as only its presence matters.
bool Exists(const std::string& path) {
  zp::RegKey key = zp::kNoKey;
  if (zp::RegOpenKey(zp::HKEY_LOCAL_MACHINE, std::string(zp::kClassesRoot) + "\\" + path, &key) != zp::ERROR_SUCCESS)
    return false;
  zp::RegCloseKey(key);
  return true;
}

// n is both the index asked for and the count: enumeration starts at 0 and stops at the first
// index that fails. A missing key gives 0, the same as a key without subkeys.
std::size_t SubKeyCount(const std::string& path) {
  zp::RegKey key = zp::kNoKey;
  if (zp::RegOpenKey(zp::HKEY_LOCAL_MACHINE, std::string(zp::kClassesRoot) + "\\" + path, &key) != zp::ERROR_SUCCESS)
    return 0;
  std::size_t n = 0;
  std::string name;
  while (zp::RegEnumKey(key, static_cast<std::uint32_t>(n), &name) == zp::ERROR_SUCCESS) ++n;
  zp::RegCloseKey(key);
  return n;
}

// Reads the kernel's list of files mapped into this process, independent of the code under test.
// It matches part of a line, so a full path should be passed.
bool Mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(path) != std::string::npos) return true;
  return false;
}

// Registers the test server from its own folder through its own export.
void RegisterTestServer() {
  // A failed ASSERT leaves only this helper, but as it is called from SetUp, the test body is then
  // skipped.
  zp::Module m = zp::Module::Load(ZYLAR_TEST_MODULE_DIR, "ZylarTestServer");
  ASSERT_TRUE(m.loaded()) << m.error();
  auto reg = m.Function<zp::DllRegisterServerFn>("DllRegisterServer");
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg(), zp::S_OK);
}

// Points the registered class at another library, leaving the rest of its registration as it was,
// so a test can choose what CreateInstanceByProgId finds.
void SetServerPath(const std::string& path) {
  zp::RegKey key = zp::kNoKey;
  ASSERT_EQ(zp::RegCreateKey(zp::HKEY_LOCAL_MACHINE,
                             std::string(zp::kClassesRoot) + "\\CLSID\\" + kCounterClsid + "\\InprocServer32", &key),
            zp::ERROR_SUCCESS);
  zp::RegSetString(key, "", path);
  zp::RegCloseKey(key);
}

TEST(ObjectLayer, GuidsParseAndPrint) {
  zp::GUID g;
  ASSERT_TRUE(zp::ParseGuid("{8045b417-0588-4B74-8D60-A8D1C4CA90CE}", &g));
  EXPECT_EQ(g.data1, 0x8045B417u);
  EXPECT_EQ(g.data2, 0x0588u);
  EXPECT_EQ(g.data4[7], 0xCEu);
  // Input may mix upper and lower case, but the printed form is upper case.
  EXPECT_EQ(zp::GuidText(g), "{8045B417-0588-4B74-8D60-A8D1C4CA90CE}");
  EXPECT_EQ(zp::GuidText(zp::IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
  // Among these are a missing brace pair, a last group one digit short, a plus for a dash, a G
  // that is no hex digit, and a character after the closing brace.
  for (const char* bad : {"", "8045B417-0588-4B74-8D60-A8D1C4CA90CE", "{8045B417-0588-4B74-8D60-A8D1C4CA90C}",
                          "{8045B417+0588-4B74-8D60-A8D1C4CA90CE}", "{8045B417-0588-4B74-8D60-A8D1C4CA90CG}",
                          "{8045B417-0588-4B74-8D60-A8D1C4CA90CE}x"}) {
    // Starts from a known value to show that a failed parse leaves the output alone.
    zp::GUID untouched = zp::IID_IUnknown;
    EXPECT_FALSE(zp::ParseGuid(bad, &untouched)) << bad;
    EXPECT_EQ(untouched, zp::IID_IUnknown);
  }
}

TEST(ObjectLayer, VariantsConvertAsAutomationDoes) {
  // One conversion: the input, the wanted type, the expected result code, and then what each field
  // of the output must hold.
  struct Case {
    zp::Variant in;
    zp::VarType to;
    zp::HRESULT hr;
    std::int32_t i;
    double d;
    const char* text;
  };
  auto I4 = [](std::int32_t v) { return zp::Variant::Int32(v); };
  auto R8 = [](double v) { return zp::ToVariant(v); };
  auto S = [](const char* t) { return zp::ToVariant(std::string(t)); };
  // Integers are range checked, so 40000 does not fit VT_I2, whose largest value is 32767. True is
  // held as -1, which is why 7 turned into VT_BOOL gives -1.
  const Case cases[] = {
      {R8(2.5), zp::VT_I4, zp::S_OK, 2, 0, ""},   // half to even
      {R8(3.5), zp::VT_I2, zp::S_OK, 4, 0, ""},
      {R8(-0.5), zp::VT_I4, zp::S_OK, 0, 0, ""},
      {I4(40000), zp::VT_I2, zp::DISP_E_OVERFLOW, 0, 0, ""},
      {R8(1e300), zp::VT_I4, zp::DISP_E_OVERFLOW, 0, 0, ""},
      {S(" 12 "), zp::VT_I4, zp::S_OK, 12, 0, ""},
      {S("1.5e3"), zp::VT_R8, zp::S_OK, 0, 1500, ""},
      {S("12x"), zp::VT_I4, zp::DISP_E_TYPEMISMATCH, 0, 0, ""},
      {S("TRUE"), zp::VT_BOOL, zp::S_OK, -1, 0, ""},
      {S("0"), zp::VT_BOOL, zp::S_OK, 0, 0, ""},
      {I4(7), zp::VT_BOOL, zp::S_OK, -1, 0, ""},
      {I4(-3), zp::VT_BSTR, zp::S_OK, 0, 0, "-3"},
      {zp::ToVariant(true), zp::VT_BSTR, zp::S_OK, 0, 0, "True"},
      {zp::Variant{}, zp::VT_I4, zp::S_OK, 0, 0, ""},
  };
  for (const Case& c : cases) {
    zp::Variant out;
    EXPECT_EQ(zp::ChangeType(c.in, c.to, &out), c.hr) << c.in.text << c.in.intValue << " to " << c.to;
    // After a failure only the code is checked, not the contents of the output.
    if (c.hr != zp::S_OK) continue;
    EXPECT_EQ(out.type, c.to);
    // Fields the target type does not use are compared as well: turning -3 into text must give
    // "-3" and leave intValue at 0.
    EXPECT_EQ(out.intValue, c.i);
    EXPECT_EQ(out.doubleValue, c.d);
    EXPECT_EQ(out.text, c.text);
  }
  zp::Variant array;
  // Only the type is set, with no elements. The array flag alone must stop a conversion to a plain
  // number, while VT_VARIANT accepts the value as it is.
  array.type = static_cast<zp::VarType>(zp::VT_ARRAY | zp::VT_I4);
  zp::Variant out;
  EXPECT_EQ(zp::ChangeType(array, zp::VT_I4, &out), zp::DISP_E_TYPEMISMATCH);
  EXPECT_EQ(zp::ChangeType(array, zp::VT_VARIANT, &out), zp::S_OK);
}

// Covers the ways a key can be marked. NoRemove keeps the shared CLSID key when the script is
// undone, ForceRemove clears the class key before writing it again, and an unmarked key such as
// Test.Thing.1 is removed with the registration. Lines starting with val set a named value, as
// text (s) or as a number (d).
constexpr char kScript[] = R"(HKCR
{
	Test.Thing.1 = s 'A thing'
	{
		CLSID = s '{11111111-2222-3333-4444-555555555555}'
	}
	NoRemove CLSID
	{
		ForceRemove {11111111-2222-3333-4444-555555555555} = s 'A thing'
		{
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
				val Count = d '0x10'
			}
		}
	}
}
)";

TEST(RegistryScript, RegisteringTwiceLeavesOneClassKeyAndUnregisteringKeepsTheRoot) {
  zp::ScopedTestRegistry registry;
  // DIR has no entry in this list. If the inserted path were expanded a second time, the run would
  // fail like the %NOPE% case in the next test.
  const std::vector<std::pair<std::string, std::string>> module = {{"MODULE", "/opt/x's lib/%DIR%/a.so"}};
  ASSERT_EQ(zp::RunRegistryScript(kScript, module, true), zp::S_OK);
  // Something left in the class key by hand goes with the next registration.
  zp::RegKey key = zp::kNoKey;
  // Written by its full path under HKEY_LOCAL_MACHINE, which is where the script's HKCR keys end
  // up.
  ASSERT_EQ(zp::RegCreateKey(zp::HKEY_LOCAL_MACHINE,
                             "Software\\Classes\\CLSID\\{11111111-2222-3333-4444-555555555555}\\Stale", &key),
            zp::ERROR_SUCCESS);
  zp::RegCloseKey(key);
  ASSERT_EQ(zp::RunRegistryScript(kScript, module, true), zp::S_OK);
  EXPECT_EQ(SubKeyCount("CLSID"), 1u);
  // The one subkey left is InprocServer32; with Stale still there the count would be 2.
  EXPECT_EQ(SubKeyCount("CLSID\\{11111111-2222-3333-4444-555555555555}"), 1u);
  EXPECT_EQ(ClassesText("Test.Thing.1"), "A thing");
  EXPECT_EQ(ClassesText("Test.Thing.1\\CLSID"), "{11111111-2222-3333-4444-555555555555}");
  // The replacement is taken as it is: its quote and percent signs stay text.
  EXPECT_EQ(ClassesText("CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32"), "/opt/x's lib/%DIR%/a.so");
  EXPECT_EQ(ClassesText("CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", "ThreadingModel"),
            "Apartment");

  // An unrelated class beside ours stays through the removal.
  ASSERT_EQ(zp::RegCreateKey(zp::HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{OTHER}", &key), zp::ERROR_SUCCESS);
  zp::RegCloseKey(key);
  ASSERT_EQ(zp::RunRegistryScript(kScript, module, false), zp::S_OK);
  EXPECT_FALSE(Exists("Test.Thing.1"));
  EXPECT_FALSE(Exists("CLSID\\{11111111-2222-3333-4444-555555555555}"));
  // The one key left is {OTHER}: the class of the script is gone, while CLSID itself and its other
  // content stay.
  EXPECT_EQ(SubKeyCount("CLSID"), 1u);
  // Unregistering what is not there succeeds.
  EXPECT_EQ(zp::RunRegistryScript(kScript, module, false), zp::S_OK);
}

TEST(RegistryScript, MalformedScriptsChangeNothing) {
  zp::ScopedTestRegistry registry;
  struct Case {
    const char* script;
    const char* why;
  };
  // Each script breaks one rule, and the text beside it must occur in the message. The first opens
  // two blocks and closes one.
  const Case cases[] = {
      {"HKCR { A = s 'x' { B = s 'y' }", "'}' expected"},
      {"HKXX { A }", "unknown root key"},
      {"HKCR { A = s 'unterminated }", "closing quote"},
      {"HKCR { A = q 'x' }", "unknown value type"},
      {"HKCR { A = s '%NOPE%' }", "no value for %NOPE%"},
      {"HKCR { A { val V = d 'ten' } }", "no 32-bit number"},
      {"HKCR { val V = s 'x' }", "directly under a root"},
      {"HKCR { First = s 'ok' } HKCR { Second = s 'x' {", "'}' expected"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(zp::RunRegistryScript(c.script, {}, true, &why), zp::E_INVALIDARG) << c.script;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_FALSE(Exists("A"));
    // The last script has a complete first block before its broken second one. First must still be
    // absent, so the whole script has to be checked before anything is written.
    EXPECT_FALSE(Exists("First"));
  }
}

TEST(RegistryScript, AFailedWriteIsReported) {
  zp::ScopedTestRegistry registry;
  // Makes key creation fail with access denied, which is Win32 error 5. The caller must get that
  // code as an HRESULT and see its number in the message.
  zp::RegInjectFailure(zp::RegFailure::Create, zp::ERROR_ACCESS_DENIED);
  std::string why;
  EXPECT_EQ(zp::RunRegistryScript(kScript, {{"MODULE", "/a.so"}}, true, &why), zp::HResultFromWin32(5));
  EXPECT_NE(why.find("error 5"), std::string::npos);
}

// m_registry is built before SetUp and destroyed after TearDown, so registration and the freeing
// of servers both happen while the test registry is in place.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestServer(); }
  void TearDown() override { zp::FreeUnusedLibraries(); }
  zp::ScopedTestRegistry m_registry;
};

TEST_F(ServerTest, CreatesByProgIdAndDispatchesByNameAndId) {
  zp::ComPtr<zp::IDispatch> counter;
  std::string why;
  // The ProgID is registered as Zylar.Counter; the lower-case form shows that letter case does not
  // matter. The last argument names the folder from which a server may be loaded.
  ASSERT_EQ(zp::CreateInstanceByProgId("zylar.counter", zp::IID_IDispatch, counter.Out(), &why, ZYLAR_TEST_MODULE_DIR),
            zp::S_OK)
      << why;
  // The first name is the member and the others are its parameters, answered by position: Add has
  // id 3, amount is parameter 0 and twice is parameter 1, whatever order they are asked in.
  const std::string names[] = {"ADD", "twice", "amount"};
  zp::DISPID ids[3];
  ASSERT_EQ(counter->GetIDsOfNames(names, 3, ids), zp::S_OK);
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 0);
  const std::string unknown[] = {"Value", "Nope"};
  EXPECT_EQ(counter->GetIDsOfNames(unknown, 2, ids), zp::DISP_E_UNKNOWNNAME);
  // One unknown name fails the call, yet the ids of the known names are still filled in.
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], zp::DISPID_UNKNOWN);

  // Arguments stand in declaration order and are converted to the declared types: the text becomes
  // 20, and twice doubles it, so the new counter reads 40.
  const zp::Variant add[] = {zp::ToVariant(std::string("20")), zp::ToVariant(true)};
  EXPECT_EQ(counter->Invoke(3, zp::DISPATCH_METHOD, add, nullptr), zp::S_OK);
  zp::Variant value;
  ASSERT_EQ(counter->Invoke(1, zp::DISPATCH_PROPERTYGET, {}, &value), zp::S_OK);
  EXPECT_EQ(value.type, zp::VT_I4);
  EXPECT_EQ(value.intValue, 40);

  struct Call {
    zp::DISPID id;
    std::uint16_t flags;
    std::vector<zp::Variant> args;
    zp::HRESULT hr;
  };
  // The order counts: the refused -1 leaves error details behind, and the last row then stores
  // 7.0, converted to the integer read back below.
  const Call calls[] = {
      {2, zp::DISPATCH_PROPERTYPUT, {zp::Variant::Int32(1)}, zp::DISP_E_MEMBERNOTFOUND},  // read-only
      {99, zp::DISPATCH_PROPERTYGET, {}, zp::DISP_E_MEMBERNOTFOUND},
      {3, zp::DISPATCH_METHOD, {zp::Variant::Int32(1)}, zp::DISP_E_BADPARAMCOUNT},
      {3, zp::DISPATCH_METHOD, {zp::ToVariant(std::string("x")), zp::ToVariant(true)}, zp::DISP_E_TYPEMISMATCH},
      {1, zp::DISPATCH_PROPERTYPUT, {zp::Variant::Int32(-1)}, zp::DISP_E_EXCEPTION},
      {1, zp::DISPATCH_PROPERTYPUT, {zp::ToVariant(7.0)}, zp::S_OK},
  };
  for (const Call& c : calls) EXPECT_EQ(counter->Invoke(c.id, c.flags, c.args, nullptr), c.hr) << c.id;
  zp::ErrorInfo error;
  // The details come from the refused -1 and are still there after the successful call that
  // followed it.
  ASSERT_TRUE(zp::TakeErrorInfo(&error));
  EXPECT_EQ(error.source, "Zylar.Counter");
  EXPECT_EQ(error.description, "Negative values are refused");
  ASSERT_EQ(counter->Invoke(1, zp::DISPATCH_PROPERTYGET, {}, &value), zp::S_OK);
  EXPECT_EQ(value.intValue, 7);

  const zp::InterfaceInfo* info = nullptr;
  ASSERT_EQ(counter->GetTypeInfo(0, &info), zp::S_OK);
  ASSERT_EQ(info->members.size(), 3u);
  // The members come as Value, then a text one, then Add; Value can be both read and written,
  // hence the two flags together.
  EXPECT_EQ(info->members[0].kinds, zp::DISPATCH_PROPERTYGET | zp::DISPATCH_PROPERTYPUT);
  EXPECT_EQ(info->members[1].type, zp::VT_BSTR);
  EXPECT_EQ(info->members[2].params[1].type, zp::VT_BOOL);
  EXPECT_EQ(info->members[2].Help(), "method Add");
}

TEST_F(ServerTest, TheLibraryStaysWhileAnObjectLivesAndGoesAfter) {
  const std::string path = std::string(ZYLAR_TEST_MODULE_DIR) + "/ZylarTestServer.so";
  // This separate reference keeps the library mapped through the whole test, so canUnload and
  // getClass stay callable after FreeUnusedLibraries has dropped the object layer's own hold.
  zp::Module server = zp::Module::Load(ZYLAR_TEST_MODULE_DIR, "ZylarTestServer");
  auto canUnload = server.Function<zp::DllCanUnloadNowFn>("DllCanUnloadNow");
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), zp::S_OK);
  {
    zp::ComPtr<zp::IUnknown> counter;
    ASSERT_EQ(zp::CreateInstanceByProgId("Zylar.Counter", zp::IID_IUnknown, counter.Out(), nullptr,
                                         ZYLAR_TEST_MODULE_DIR),
              zp::S_OK);
    EXPECT_EQ(canUnload(), zp::S_FALSE);
    zp::FreeUnusedLibraries();
    // The call above must skip a server that answers S_FALSE, because unloading it would take away
    // the code of the living counter.
    EXPECT_EQ(zp::LoadedServerCount(), 1u);
    zp::ComPtr<zp::IDispatch> second;
    EXPECT_EQ(counter->QueryInterface(zp::IID_IDispatch, second.Out()), zp::S_OK);
    zp::ComPtr<zp::IClassFactory> none;
    EXPECT_EQ(counter->QueryInterface(zp::IID_IClassFactory, none.Out()), zp::E_NOINTERFACE);
  }
  // Both references to the counter ended with the block, so the server reports that it may go.
  EXPECT_EQ(canUnload(), zp::S_OK);
  zp::FreeUnusedLibraries();
  EXPECT_EQ(zp::LoadedServerCount(), 0u);
  // A held class factory and a server lock keep it too.
  auto getClass = server.Function<zp::DllGetClassObjectFn>("DllGetClassObject");
  zp::CLSID clsid;
  ASSERT_TRUE(zp::ParseGuid(kCounterClsid, &clsid));
  zp::ComPtr<zp::IClassFactory> factory;
  ASSERT_EQ(getClass(&clsid, &zp::IID_IClassFactory, factory.Out()), zp::S_OK);
  EXPECT_EQ(canUnload(), zp::S_FALSE);
  // The lock outlives the factory that set it: after the Reset no object is left, and still the
  // server must not be unloaded.
  factory->LockServer(true);
  factory.Reset();
  EXPECT_EQ(canUnload(), zp::S_FALSE);
  // The lock belongs to the server, so a new factory can undo it further down.
  ASSERT_EQ(getClass(&clsid, &zp::IID_IClassFactory, factory.Out()), zp::S_OK);
  zp::ComPtr<zp::IUnknown> aggregated;
  // Any outer object that is not null asks for aggregation; the factory itself serves as one here.
  EXPECT_EQ(factory->CreateInstance(factory.Get(), zp::IID_IUnknown, aggregated.Out()), zp::CLASS_E_NOAGGREGATION);
  factory->LockServer(false);
  factory.Reset();
  EXPECT_EQ(canUnload(), zp::S_OK);
  // A class id the server does not know must be refused even though the library is loaded.
  const zp::CLSID other{1, 2, 3, {4}};
  EXPECT_EQ(getClass(&other, &zp::IID_IClassFactory, factory.Out()), zp::CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(ServerTest, LibrariesOutsideTheTrustedFolderAreNeverLoaded) {
  const fs::path scratch = ZYLAR_TEST_TMP;
  const fs::path outside = scratch / "outside";
  const fs::path trusted = scratch / "trusted";
  fs::create_directories(outside);
  fs::create_directories(trusted);
  const fs::path copy = outside / "ZylarTestServer.so";
  fs::copy_file(std::string(ZYLAR_TEST_MODULE_DIR) + "/ZylarTestServer.so", copy, fs::copy_options::overwrite_existing);
  // The link lies in the permitted folder but its target does not, so the check has to judge the
  // resolved path.
  fs::create_symlink(copy, trusted / "Link.so");
  std::ofstream(trusted / "NotALibrary.so") << "text\n";
  struct Case {
    std::string registered;
    std::string folder;
    zp::HRESULT hr;
    const char* why;
  };
  // Each row gives the registered path, the permitted folder, the expected code and part of the
  // message. A path leaving the folder, also through a link, and a bare file name are both refused
  // with E_ACCESSDENIED. A missing file and a file that is no library have codes of their own, as
  // they pass the folder check first.
  const Case cases[] = {
      {copy.string(), std::string(ZYLAR_TEST_MODULE_DIR), zp::E_ACCESSDENIED, "outside the program's folder"},
      {(trusted / "Link.so").string(), trusted.string(), zp::E_ACCESSDENIED, "outside the program's folder"},
      {std::string(ZYLAR_TEST_MODULE_DIR) + "/../test-modules/ZylarTestServer.so", trusted.string(),
       zp::E_ACCESSDENIED, "outside"},
      {"ZylarTestServer.so", std::string(ZYLAR_TEST_MODULE_DIR), zp::E_ACCESSDENIED, "not a full path"},
      {(trusted / "Missing.so").string(), trusted.string(), zp::CO_E_DLLNOTFOUND, "was not found"},
      {(trusted / "NotALibrary.so").string(), trusted.string(), zp::CO_E_ERRORINDLL, "could not be loaded"},
      {"", std::string(ZYLAR_TEST_MODULE_DIR), zp::REGDB_E_CLASSNOTREG, "is not registered"},
  };
  for (const Case& c : cases) {
    SetServerPath(c.registered);
    zp::ComPtr<zp::IUnknown> object;
    std::string why;
    EXPECT_EQ(zp::CreateInstanceByProgId("Zylar.Counter", zp::IID_IUnknown, object.Out(), &why, c.folder), c.hr)
        << c.registered;
    EXPECT_FALSE(object);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  // The result codes do not show whether the copy was left loaded, so the process's own map is
  // asked as well.
  EXPECT_FALSE(Mapped(copy.string()));
  // The program's own folder is the default: the test server is not in it.
  SetServerPath(std::string(ZYLAR_TEST_MODULE_DIR) + "/ZylarTestServer.so");
  zp::ComPtr<zp::IUnknown> object;
  EXPECT_EQ(zp::CreateInstanceByProgId("Zylar.Counter", zp::IID_IUnknown, object.Out()), zp::E_ACCESSDENIED);
  // An unknown ProgID fails at the registry lookup, before any path or folder comes into play.
  EXPECT_EQ(zp::CreateInstanceByProgId("No.Such.Class", zp::IID_IUnknown, object.Out()), zp::REGDB_E_CLASSNOTREG);
}

}  // namespace
