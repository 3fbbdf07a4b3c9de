#pragma once

// What the camera host's tests share: a folder of their own that stands for
// the camera library's folder, with plug-in fixtures copied in under the
// names the camera library looks for, and the simulated camera's control
// interface reached through the loader.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DummyCcd.h"
#include "TestHost.h"
#include "host/PlugInCamera.h"
#include "platform/ModuleLoader.h"
#include "platform/Trace.h"

namespace plugintest {

namespace fs = std::filesystem;

// A fresh folder for the running test, below a parent whose name has a space
// and a letter outside ASCII, as a user's folder may.
inline fs::path TestFolder() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const fs::path folder = fs::path(ZYLAR_TEST_TMP) / "plug-in host \xc3\xa9" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Copies a fixture of the build into folder under another file name.
inline void Place(const fs::path& folder, std::string_view fixture, std::string_view asName) {
  fs::copy_file(fs::path(ZYLAR_PLUGIN_FIXTURE_DIR) / std::string(fixture), folder / std::string(asName),
                fs::copy_options::overwrite_existing);
}

// The module name of a file name: "CCDPlugKavro.so" is the module "CCDPlugKavro".
inline std::string ModuleOf(std::string_view file) {
  std::string name(file);
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) name.resize(name.size() - 3);
  return name;
}

// Whether any library of that file name is mapped into the process.
inline bool Loaded(std::string_view file) { return zylar::platform::Module::FindLoaded(ModuleOf(file)).loaded(); }

// The simulated camera's control interface, through the test's own
// reference to the library (the wrapper loading the same file shares it).
class Dummy {
 public:
  // The simulator placed in folder as file.
  Dummy(const fs::path& folder, std::string_view file) {
    module = zylar::platform::Module::Load(folder.string(), ModuleOf(file));
    EXPECT_TRUE(module.loaded()) << module.error();
    reset = Proc<DummyCcdResetProc>("DummyCcd_Reset");
    setNumber = Proc<DummyCcdSetNumberProc>("DummyCcd_SetNumber");
    setText = Proc<DummyCcdSetTextProc>("DummyCcd_SetText");
    addStar = Proc<DummyCcdAddStarProc>("DummyCcd_AddStar");
    addHostRequest = Proc<DummyCcdAddHostRequestProc>("DummyCcd_AddHostRequest");
    addStatus = Proc<DummyCcdAddStatusProc>("DummyCcd_AddStatus");
    setCallHook = Proc<DummyCcdSetCallHookProc>("DummyCcd_SetCallHook");
    journal = Proc<DummyCcdJournalProc>("DummyCcd_Journal");
    clearJournal = Proc<DummyCcdClearJournalProc>("DummyCcd_ClearJournal");
    liveObjects = Proc<DummyCcdLiveObjectsProc>("DummyCcd_LiveObjects");
    pulse = Proc<DummyCcdPulseProc>("DummyCcd_Pulse");
    mountOffset = Proc<DummyCcdMountOffsetProc>("DummyCcd_MountOffset");
    frameStarCount = Proc<DummyCcdFrameStarCountProc>("DummyCcd_FrameStarCount");
    frameStar = Proc<DummyCcdFrameStarProc>("DummyCcd_FrameStar");
    framesDelivered = Proc<DummyCcdFramesDeliveredProc>("DummyCcd_FramesDelivered");
    if (reset) reset();
  }

  void Set(const char* name, double value) { EXPECT_EQ(setNumber(name, value), 0) << name; }
  void SetText(const char* name, const char* text) { EXPECT_EQ(setText(name, text), 0) << name; }

  // The journal's lines without the object number.
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    const int n = journal(nullptr, 0);
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    journal(text.data(), n + 1);
    text.resize(static_cast<std::size_t>(n));
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      lines.push_back(line.substr(line.find(' ') + 1));
      start = end + 1;
    }
    return lines;
  }
  // Lines that begin with prefix.
  std::vector<std::string> Calls(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : Calls()) {
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    }
    return out;
  }

  zylar::platform::Module module;
  DummyCcdResetProc reset = nullptr;
  DummyCcdSetNumberProc setNumber = nullptr;
  DummyCcdSetTextProc setText = nullptr;
  DummyCcdAddStarProc addStar = nullptr;
  DummyCcdAddHostRequestProc addHostRequest = nullptr;
  DummyCcdAddStatusProc addStatus = nullptr;
  DummyCcdSetCallHookProc setCallHook = nullptr;
  DummyCcdJournalProc journal = nullptr;
  DummyCcdClearJournalProc clearJournal = nullptr;
  DummyCcdLiveObjectsProc liveObjects = nullptr;
  DummyCcdPulseProc pulse = nullptr;
  DummyCcdMountOffsetProc mountOffset = nullptr;
  DummyCcdFrameStarCountProc frameStarCount = nullptr;
  DummyCcdFrameStarProc frameStar = nullptr;
  DummyCcdFramesDeliveredProc framesDelivered = nullptr;

 private:
  template <typename F>
  F Proc(const char* name) {
    std::string why;
    F f = module.Function<F>(name, &why);
    EXPECT_NE(f, nullptr) << why;
    return f;
  }
};

// A test with a folder of its own as the camera library's folder, and the
// simulated camera placed there on request (by default under the name of a
// camera of the list).
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = TestFolder();
    zylar::camera::SetLibraryFolder(folder.string());
  }
  void TearDown() override { zylar::camera::SetLibraryFolder(std::string()); }

  Dummy& UseDummy(const char* fixture = "CCDPlugDummy.so", const char* as = "CCDPlugKavro.so") {
    Place(folder, fixture, as);
    dummy.emplace(folder, as);
    return *dummy;
  }

  fs::path folder;
  std::optional<Dummy> dummy;
};

// Collects what the host traces while it lives.
class TraceCapture {
 public:
  TraceCapture() {
    zylar::platform::SetTraceEnabled(true);
    zylar::platform::SetTraceSink([this](std::string_view t) { lines.emplace_back(t); });
  }
  ~TraceCapture() {
    zylar::platform::SetTraceSink({});
    zylar::platform::SetTraceEnabled(false);
  }
  std::string All() const {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }
  std::vector<std::string> lines;
};

}  // namespace plugintest
