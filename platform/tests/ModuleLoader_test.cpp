#include "platform/ModuleLoader.h"

#include <gtest/gtest.h>

namespace zp = zylar::platform;

namespace {

TEST(ModuleLoader, WindowsNamesMapToSoFiles) {
  struct Case {
    const char* in;
    const char* out;
  };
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
  EXPECT_EQ(zp::ModuleFolderOf(reinterpret_cast<const void*>(answer)), ZYLAR_TEST_MODULE_DIR);
  m.Unload();
  EXPECT_FALSE(m.loaded());
}

TEST(ModuleLoader, FailuresSayWhyInASentence) {
  zp::Module missing = zp::Module::Load("/nonexistent", "CCD.dll");
  EXPECT_FALSE(missing.loaded());
  EXPECT_EQ(missing.error(), "The library CCD.so was not found in /nonexistent.");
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

TEST(ModuleLoader, ProgramFolderIsWhereTheTestRuns) {
  const std::string folder = zp::ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back() == '/', false);
  EXPECT_NE(folder.find("tests-bin"), std::string::npos);
}

}  // namespace
