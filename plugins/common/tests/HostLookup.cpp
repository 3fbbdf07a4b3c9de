// The order in which the request function's libraries are looked up depends
// on the program's own file name: this source is built into one program whose
// name begins with "zyl" and one whose name does not.

#include <gtest/gtest.h>

#include <strings.h>

#include "HostSupport.h"
#include "PlugInHelpers.h"

namespace {

bool ProgramNameLikeTheLongName() {
  const std::string path = zylar::platform::ProgramPath();
  const std::string file = path.substr(path.rfind('/') + 1);
  return strncasecmp(file.c_str(), "Zyl", 3) == 0;
}

int Ask(ZylarCCDReqProc host) {
  char buffer[zylar::kProfileNameBufferSize] = {};
  return ZylarCCDReqGetProfileName(host, nullptr, buffer);
}

TEST(FindHostRequest, LooksAmongLoadedLibrariesInTheOrderTheProgramNameGives) {
  CPlugInApp app("CCDPlugTest", "CCDPlugTest.DLL", nullptr);
  ResetPlugInHelpersForTest();
  EXPECT_EQ(FindHostRequest(), nullptr);  // neither loaded: nothing is loaded for it
  EXPECT_FALSE(zylar::platform::Module::FindLoaded("CCD").loaded());
  hosttest::ProfileAnswer shortName{"short", 1}, longName{"long", 2};
  {
    hosttest::LoadedHost ccd("CCD", shortName);
    hosttest::LoadedHost zylarCcd("Zylar CCD", longName);
    ZylarCCDReqProc host = FindHostRequest();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(Ask(host), ProgramNameLikeTheLongName() ? 2 : 1);
    EXPECT_EQ(FindHostRequest(), host);  // cached
  }
  ResetPlugInHelpersForTest();
  {
    hosttest::LoadedHost zylarCcd("Zylar CCD", longName);
    ZylarCCDReqProc host = FindHostRequest();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(Ask(host), 2);
  }
  ResetPlugInHelpersForTest();
}

}  // namespace
