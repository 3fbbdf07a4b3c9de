// Every camera plug-in of the build exports exactly the contract's names
// (NewPlugIn, DeletePlugIn, Check unless it is of the short form, and the
// names it declares of its own), and the loader finds them and makes an object.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ModuleLoader.h"
#include "zylar/CameraPlugIn.h"

// Checks the built plug-ins against a manifest that gives a library path and its expected export
// names on each line. One test makes sure the manifest is not empty and its libraries are
// readable, the next compares the names with the symbols that nm prints, and the last loads each
// library and makes, questions and deletes an object. The tests share no state: each reads the
// manifest again. The environment declared here is handed on to nm.
extern char** environ;

namespace {

struct PlugIn {
  std::string path;
  std::vector<std::string> exports;  // names, or patterns ending in '*'
};

// Splits each line at its first tab, then the rest at commas: "/x/A.so<tab>NewPlugIn,DeletePlugIn"
// gives the path and two names. Lines without a tab are skipped, and a manifest that cannot be
// opened gives an empty list.
std::vector<PlugIn> BuildPlugIns() {
  std::vector<PlugIn> out;
  std::ifstream in(ZYLAR_PLUGIN_MANIFEST);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    PlugIn p{line.substr(0, tab), {}};
    std::stringstream names(line.substr(tab + 1));
    std::string name;
    while (std::getline(names, name, ',')) p.exports.push_back(name);
    out.push_back(p);
  }
  return out;
}

bool Matches(const std::string& name, const std::string& pattern) {
  if (!pattern.empty() && pattern.back() == '*') {
    // Compares only the part before the star: "Ab*" accepts "Ab" and "Abc" but not "A", which is
    // too short to equal the prefix. A lone "*" accepts every name.
    return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  }
  return name == pattern;
}

// The defined dynamic symbols of a library as nm lists them (no shell between).
std::set<std::string> DynamicSymbols(const std::string& path) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::string nm = ZYLAR_NM;
  std::vector<std::string> args = {nm, "-D", "--defined-only", "--format=posix", path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, nm.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // The write end had to be closed in this process first, or read would never see the end of the
  // output. Reading comes before waitpid because nm would block on a full pipe if nobody emptied
  // it.
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  // Zero counts as a normal exit with code 0, so a failed spawn is reported once, by the check on
  // spawned.
  int status = 0;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  EXPECT_EQ(spawned, 0) << nm;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << nm << " " << path;
  std::set<std::string> names;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string name = line.substr(0, line.find(' '));
    if (!name.empty()) names.insert(name);
  }
  return names;
}

// With an empty manifest the loops of the other two tests would run zero times and pass, so this
// test has to catch that case.
TEST(PlugIns, TheBuildListsItsPlugIns) {
  const std::vector<PlugIn> plugins = BuildPlugIns();
  ASSERT_FALSE(plugins.empty()) << "no plug-ins in " << ZYLAR_PLUGIN_MANIFEST;
  for (const PlugIn& p : plugins) EXPECT_EQ(::access(p.path.c_str(), R_OK), 0) << p.path;
}

TEST(PlugIns, ExportExactlyTheContractsNames) {
  for (const PlugIn& p : BuildPlugIns()) {
    SCOPED_TRACE(p.path);
    const std::set<std::string> symbols = DynamicSymbols(p.path);
    for (const std::string& s : symbols) {
      bool declared = false;
      for (const std::string& e : p.exports) declared = declared || Matches(s, e);
      EXPECT_TRUE(declared) << "exports " << s;
    }
    for (const std::string& e : p.exports) {
      // A pattern only permits names; it does not require that one exists.
      if (e.back() == '*') continue;
      EXPECT_EQ(symbols.count(e), 1u) << "lacks " << e;
    }
    EXPECT_EQ(symbols.count(kNewPlugInExport), 1u);
    EXPECT_EQ(symbols.count(kDeletePlugInExport), 1u);
  }
}

TEST(PlugIns, LoadAndMakeAnObject) {
  for (const PlugIn& p : BuildPlugIns()) {
    SCOPED_TRACE(p.path);
    const std::size_t slash = p.path.rfind('/');
    std::string module = p.path.substr(slash + 1);
    // The loader is given the folder and the bare name: "/x/CCDPlugKavro.so" becomes "/x" and
    // "CCDPlugKavro".
    module.resize(module.size() - std::strlen(".so"));
    zylar::platform::Module m = zylar::platform::Module::Load(p.path.substr(0, slash), module);
    ASSERT_TRUE(m.loaded()) << m.error();
    auto newPlugIn = m.Function<NewPlugInProc>(kNewPlugInExport);
    auto deletePlugIn = m.Function<DeletePlugInProc>(kDeletePlugInExport);
    ASSERT_NE(newPlugIn, nullptr);
    ASSERT_NE(deletePlugIn, nullptr);
    bool longForm = false;
    for (const std::string& e : p.exports) longForm = longForm || e == kCheckExport;
    EXPECT_EQ(m.Symbol(kCheckExport) != nullptr, longForm);
    CZylarCCDPlugIn* object = newPlugIn();
    ASSERT_NE(object, nullptr);
    CameraDescriptor d;
    // The non-zero fill exposes a descriptor left unwritten: its name would hold no terminating
    // zero and fail the memchr check.
    std::memset(&d, 0x7f, sizeof d);
    std::int16_t hasInfo = 0, a = 0, b = 0;
    object->GetDescriptor(&d, &hasInfo, &a, &b);
    EXPECT_NE(std::memchr(d.name, '\0', sizeof d.name), nullptr);
    EXPECT_GE(d.groupCount, 0);
    EXPECT_LE(d.groupCount, zylar::kCameraGroupCountMax);
    if (longForm) object->GetCapabilities();
    deletePlugIn(object);
  }
}

}  // namespace
