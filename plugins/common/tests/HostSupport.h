#pragma once

// Stand-ins for the camera library in the plug-in helpers' tests: the test
// host library placed in a folder of the test's own under the camera
// library's file names and loaded there, answering request 303 as a test
// says.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "TestHost.h"
#include "platform/ModuleLoader.h"

namespace hosttest {

namespace fs = std::filesystem;

// Answers request 303 with `name` and `length`, counting the calls.
struct ProfileAnswer {
  std::string name;
  int length = 0;
  int calls = 0;
  static int Handle(CZylarCCDPlugIn*, int request, int, double, void* pointer, void* context) {
    auto* self = static_cast<ProfileAnswer*>(context);
    if (request != CCDREQ_GET_PROFILE_NAME) return 0;
    ++self->calls;
    std::strncpy(static_cast<char*>(pointer), self->name.c_str(), zylar::kProfileNameBufferSize - 1);
    return self->length;
  }
};

// A host library loaded from the test's folder as file name `asName`.
class LoadedHost {
 public:
  LoadedHost(const std::string& asName, ProfileAnswer& answer) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path folder = fs::path(ZYLAR_TEST_TMP) / "plug-in helpers \xc3\xa9" / info->name();
    fs::create_directories(folder);
    fs::copy_file(fs::path(ZYLAR_PLUGIN_FIXTURE_DIR) / "ZylarTestHost.so", folder / (asName + ".so"),
                  fs::copy_options::overwrite_existing);
    m_module = zylar::platform::Module::Load(folder.string(), asName);
    EXPECT_TRUE(m_module.loaded()) << m_module.error();
    if (auto set = m_module.Function<TestHostSetHandlerProc>("TestHost_SetHandler")) {
      set(&ProfileAnswer::Handle, &answer);
    }
  }
  ~LoadedHost() {
    if (auto set = m_module.Function<TestHostSetHandlerProc>("TestHost_SetHandler")) set(nullptr, nullptr);
  }

 private:
  zylar::platform::Module m_module;
};

}  // namespace hosttest
