/*
 * Checks how the module loader turns names into files, loads from an absolute folder, looks among
 * libraries already loaded and words its errors. The tests use a real library in
 * ZYLAR_TEST_MODULE_DIR, and dlopen itself is asked whether that library is in the process. A test
 * that loads it has to let it go again, because the FindLoaded test starts by expecting it to be
 * absent.
 */
#include "platform/ModuleLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zp = zylar::platform;

namespace {

TEST(ModuleLoader, WindowsNamesMapToSoFiles) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The ending is matched in either case and only the last one is replaced, so a.b.dll becomes
  // a.b.so. QuillDLL has no dot before its DLL, so it just gains .so.
  const Case cases[] = {
      {"CCD.dll", "CCD.so"},          {"CCDPlugKavro.DLL", "CCDPlugKavro.so"},
      {"QuillDLL", "QuillDLL.so"},    {"a.b.dll", "a.b.so"},
      {"../evil.dll", ""},            {"dir/x.dll", ""},
      {"dir\\x.dll", ""},             {"", ""},
      {".dll", ""},                   {"..", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(zp::ModuleFileName(c.in), c.out) << c.in;
}

TEST(ModuleLoader, LoadsFromTheGivenFolderAndFindsSymbols) {
  zp::Module m = zp::Module::Load(ZYLAR_TEST_MODULE_DIR, "ZylarTestModule.dll");
  ASSERT_TRUE(m.loaded()) << m.error();
  auto answer = m.Function<int (*)()>("ZylarTestAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  std::string error;
  EXPECT_EQ(m.Symbol("NoSuchFunction", &error), nullptr);
  EXPECT_EQ(error, "The library ZylarTestModule.so has no function NoSuchFunction.");
  // The folder is found from the address of a function inside the library, which must therefore
  // still be loaded.
  EXPECT_EQ(zp::ModuleFolderOf(reinterpret_cast<const void*>(answer)), ZYLAR_TEST_MODULE_DIR);
  m.Unload();
  EXPECT_FALSE(m.loaded());
}

TEST(ModuleLoader, FailuresSayWhyInASentence) {
  zp::Module missing = zp::Module::Load("/nonexistent", "CCD.dll");
  EXPECT_FALSE(missing.loaded());
  EXPECT_EQ(missing.error(), "The library CCD.so was not found in /nonexistent.");
  // A relative folder is refused as such, before the question whether the file exists.
  zp::Module relative = zp::Module::Load("bin", "CCD.dll");
  EXPECT_FALSE(relative.loaded());
  EXPECT_NE(relative.error().find("not an absolute path"), std::string::npos);
  zp::Module escape = zp::Module::Load(ZYLAR_TEST_MODULE_DIR, "../x.dll");
  EXPECT_FALSE(escape.loaded());
  EXPECT_NE(escape.error().find("not a plain file name"), std::string::npos);
  // A file that is no library.
  zp::Module junk = zp::Module::Load(ZYLAR_TEST_MODULE_DIR, "NotALibrary.dll");
  EXPECT_FALSE(junk.loaded());
  EXPECT_NE(junk.error().find("could not be loaded"), std::string::npos) << junk.error();
}

// Whether the process holds the test module, asked of the dynamic loader
// itself rather than of the code under test.
bool TestModuleMapped() {
  const std::string path = std::string(ZYLAR_TEST_MODULE_DIR) + "/ZylarTestModule.so";
  // RTLD_NOLOAD gives a handle only if the library is already there, but that handle counts as a
  // reference. Without the dlclose this check would itself keep the library loaded and spoil the
  // last checks below.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) ::dlclose(h);
  return h != nullptr;
}

TEST(ModuleLoader, FindLoadedLooksOnlyAmongLoadedLibraries) {
  // The file lies in the current directory too: a lookup must still not load it.
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(ZYLAR_TEST_MODULE_DIR), 0);
  zp::Module none = zp::Module::FindLoaded("ZylarTestModule.dll");
  EXPECT_FALSE(none.loaded());
  EXPECT_EQ(none.error(), "The library ZylarTestModule.so is not loaded.");
  EXPECT_FALSE(TestModuleMapped());
  // Restored because the working directory belongs to the whole process.
  ASSERT_EQ(::chdir(previous), 0);

  zp::Module loaded = zp::Module::Load(ZYLAR_TEST_MODULE_DIR, "ZylarTestModule.dll");
  ASSERT_TRUE(loaded.loaded()) << loaded.error();
  // Found without an ending too, since the name goes through the same mapping to
  // ZylarTestModule.so.
  zp::Module found = zp::Module::FindLoaded("ZylarTestModule");
  ASSERT_TRUE(found.loaded()) << found.error();
  EXPECT_EQ(found.path(), loaded.path());
  auto answer = found.Function<int (*)()>("ZylarTestAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // The lookup's own reference keeps the library while the loader lets go.
  loaded.Unload();
  EXPECT_TRUE(TestModuleMapped());
  EXPECT_EQ(answer(), 42);
  // This drops the last reference, so the library goes and the answer pointer must not be called
  // any more.
  found.Unload();
  EXPECT_FALSE(TestModuleMapped());
  EXPECT_FALSE(zp::Module::FindLoaded("ZylarTestModule.dll").loaded());

  EXPECT_FALSE(zp::Module::FindLoaded("../ZylarTestModule.dll").loaded());
  EXPECT_FALSE(zp::Module::FindLoaded("").loaded());
}

TEST(ModuleLoader, ProgramFolderIsWhereTheTestRuns) {
  const std::string folder = zp::ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back() == '/', false);
  EXPECT_NE(folder.find("tests-bin"), std::string::npos);
  const std::string path = zp::ProgramPath();
  // Ties the test to its build: the program must keep this file name and lie in a folder whose
  // path contains tests-bin.
  EXPECT_EQ(path, folder + "/zylar_platform_ModuleLoader_test");
}

}  // namespace
