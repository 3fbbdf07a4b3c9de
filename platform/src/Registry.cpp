/*
 * Keeps two registry hives in memory as trees of Node and Value, each backed by a REGEDIT4 text
 * file that several processes may share. A reading call turns its handle into a hive and a path,
 * lets Refresh reload the file if its signature changed, and walks the tree. A changing call goes
 * through Mutate, which takes the lock file, reloads if needed, applies the change and saves the
 * whole hive, or leaves the save to the outermost RegistryBatch. The shared state sits in one
 * Store, whose mutex is locked before it is touched.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace zylar::platform {

namespace {

// Folds only A to Z and ignores the locale, so the identity and order of keys do not depend on
// language settings. Bytes from 0x80 up, such as UTF-8 accents, must match exactly.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::string Folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = FoldAscii(c);
  return out;
}

// The type is only a label: nothing here forces the bytes to fit it, so readers must check the
// size themselves. Text normally includes its terminating NUL.
struct Value {
  std::string name;
  std::uint32_t type = REG_NONE;
  std::string data;  // raw bytes
};

struct Node {
  std::string name;                                  // as created
  std::map<std::string, std::unique_ptr<Node>> subs;  // by folded name, so in case-insensitive order
  std::vector<Value> values;                          // in order of first setting

  // The pointer leads into the vector, so it is valid only until a value is added or erased.
  Value* FindValue(std::string_view n) {
    for (Value& v : values) {
      if (EqualNoCase(v.name, n)) return &v;
    }
    return nullptr;
  }
  Node* FindSub(std::string_view n) {
    auto it = subs.find(Folded(n));
    return it == subs.end() ? nullptr : it->second.get();
  }
};

// Tells whether the file on disk is still the one in memory without reading it. Saves replace the
// file by rename, so another process's save shows up as a new inode even when size and times
// happen to agree.
struct FileSignature {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;
  bool exists = false;

  static FileSignature Of(const struct stat& st) {
    FileSignature s;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.exists = true;
    return s;
  }
  bool operator==(const FileSignature& o) const {
    // Two missing files are equal whatever the other fields hold, so a hive without a file is not
    // loaded again at each access.
    if (exists != o.exists) return false;
    if (!exists) return true;
    return dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs;
  }
};

struct Hive {
  explicit Hive(const char* name) : rootName(name) {}
  const char* rootName;
  Node root;
  // Setting this to false throws the tree away in effect: the next access reads the file again.
  // Failed saves rely on it.
  bool loaded = false;
  FileSignature sig;
  // The file we read or wrote last stays open so that its inode number cannot
  // be handed to a new file: a changed inode then always means a new file.
  int heldFd = -1;
  // The hive file is damaged and could not be set aside: never write it.
  bool refuseWrites = false;
  int lockFd = -1;  // held for the length of a batch
  bool dirty = false;
};

// Holds a path and not a Node pointer because Load replaces the whole tree. A handle thus survives
// a reload; if its key is deleted, calls give ERROR_KEY_DELETED until a key of that path exists
// again.
struct Handle {
  int hive = 0;
  std::vector<std::string> path;  // names as given (compared without case)
};

struct Injected {
  long error = 0;
  int count = 0;  // < 0: always
};

struct Store {
  // Recursive, so that a problem handler or save hook calling back in on the same thread does not
  // block on it.
  std::recursive_mutex mutex;
  Hive hives[2] = {Hive("HKEY_CURRENT_USER"), Hive("HKEY_LOCAL_MACHINE")};
  std::unordered_map<RegKey, Handle> handles;
  RegKey nextHandle = 0x1000;
  std::string folderOverride;
  // Empty until Folder() first works it out, and again after RegUseFolder.
  std::optional<std::string> folder;
  int batchDepth = 0;
  std::function<void(const std::string&)> problemHandler;
  Injected injected[3];
  void (*saveHook)(int) = nullptr;
};

Store& S() {
  static Store* store = new Store();  // lives to the end of the process, also for late callers
  return *store;
}

// Callers hold the store mutex, so the handler runs under it and must not wait for another thread
// that needs the registry.
void Report(const std::string& sentence) {
  Store& s = S();
  if (s.problemHandler) {
    s.problemHandler(sentence);
  } else {
    std::fprintf(stderr, "%s\n", sentence.c_str());
  }
}

// Uses up one planned failure: with a count of 2 the next two matching calls fail and the third
// goes through. A negative count is never lowered, so it fails until cleared.
bool TakeInjected(RegFailure what, long* error) {
  Injected& inj = S().injected[static_cast<int>(what)];
  if (inj.count == 0) return false;
  if (inj.count > 0) --inj.count;
  *error = inj.error;
  return true;
}

long ErrnoToResult(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_WRITE_FAULT;
  }
}

// Makes each prefix in turn: for "/a/b" it makes "/a" at the second slash and "/a/b" at the end of
// the loop, which therefore runs one step past the last character. EEXIST may also mean a plain
// file, hence the final check that the path is a folder.
bool MakeFolders(const std::string& path) {
  std::string part;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!part.empty() && part != "/") {
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
      }
    }
    if (i < path.size()) part.push_back(path[i]);
  }
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The user's home: $HOME, else the account's home folder. Never a shared
// folder such as /tmp, where another user could set up the hive files first:
// without a home the folder cannot be made and every save says so.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return home;
  std::vector<char> buf(16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    // pw_dir points into buf, so it is copied into the returned string before buf goes away.
    return found->pw_dir;
  }
  return "/nonexistent";
}

// The order is the override, ZYLAR_REGISTRY_DIR, an absolute XDG_CONFIG_HOME, then .config in the
// home folder. The answer is cached, so later changes to the environment have no effect until
// RegUseFolder resets it. Trailing slashes go, but a lone "/" stays.
const std::string& Folder() {
  Store& s = S();
  if (!s.folder) {
    std::string f = s.folderOverride;
    if (f.empty()) {
      const char* env = std::getenv("ZYLAR_REGISTRY_DIR");
      if (env && *env) {
        f = env;
      } else {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        if (xdg && *xdg == '/') {
          f = std::string(xdg) + "/ZylarQX";
        } else {
          f = HomeFolder() + "/.config/ZylarQX";
        }
      }
    }
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    s.folder = f;
  }
  return *s.folder;
}

std::string HivePath(const Hive& h) { return Folder() + "/" + h.rootName + ".reg"; }
std::string LockPath(const Hive& h) { return Folder() + "/" + h.rootName + ".lock"; }

// ---- REGEDIT4 text ---------------------------------------------------------

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '"' || c == '\\'; }

void AppendQuoted(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (NeedsEscape(c)) {
      // Control characters cannot stand in a line; written as \xHH.
      out += "\\x";
      // The high half comes first: 0x1F gives the digits 1 and f. ParseQuoted expects exactly two
      // digits.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
}

void AppendHex(std::string& out, std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (i) out.push_back(',');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
}

// A REG_SZ value is written as a quoted text only when that text reads back
// byte for byte: one terminator at the end and no control characters.
bool PlainText(const Value& v) {
  // Text without a terminator must not be quoted, because ParseData adds one on reading: the two
  // bytes 61 62 would come back as 61 62 00. Such data goes out as hex with its type number
  // instead.
  if (v.type != REG_SZ || v.data.empty() || v.data.back() != '\0') return false;
  // Stops before the last byte, which is the terminator just checked. A NUL further in fails the
  // test, so text with inner terminators is written as hex too.
  for (std::size_t i = 0; i + 1 < v.data.size(); ++i) {
    const auto c = static_cast<unsigned char>(v.data[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Writes a key before its sub-keys, values in their stored order, and uses the names as first
// created. An empty value name is the key's default value, written as "@".
void WriteNode(std::string& out, const Node& node, const std::string& path) {
  out += "[" + path + "]\n";
  for (const Value& v : node.values) {
    if (v.name.empty()) {
      out += "@";
    } else {
      AppendQuoted(out, v.name);
    }
    out += "=";
    if (PlainText(v)) {
      AppendQuoted(out, std::string_view(v.data).substr(0, v.data.size() - 1));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
      // The four bytes are a number in the machine's own byte order, the same way RegSetDword
      // stores it and ParseData rebuilds it; 255 becomes dword:000000ff.
      std::uint32_t d = 0;
      std::memcpy(&d, v.data.data(), 4);
      char buf[16];
      std::snprintf(buf, sizeof buf, "dword:%08x", d);
      out += buf;
    } else if (v.type == REG_BINARY) {
      out += "hex:";
      AppendHex(out, v.data);
    } else {
      // Covers the remaining types and also data that does not fit its label, such as a REG_DWORD
      // of 3 bytes, so that type and bytes both survive a save and a load.
      char buf[24];
      std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
      out += buf;
      AppendHex(out, v.data);
    }
    out += "\n";
  }
  out += "\n";
  for (const auto& [folded, sub] : node.subs) WriteNode(out, *sub, path + "\\" + sub->name);
}

// Starts at the sub-keys of the root, so a value put on the root itself would be lost; RegSetValue
// refuses those.
std::string Serialize(const Hive& h) {
  std::string out = "REGEDIT4\n\n";
  for (const auto& [folded, sub] : h.root.subs) {
    WriteNode(out, *sub, std::string(h.rootName) + "\\" + sub->name);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text starting at line[pos] == '"'; pos ends after the closing quote.
bool ParseQuoted(std::string_view line, std::size_t& pos, std::string* out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  out->clear();
  while (pos < line.size()) {
    char c = line[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (pos >= line.size()) return false;
    char e = line[pos++];
    if (e == '\\' || e == '"') {
      out->push_back(e);
    } else if (e == 'x') {
      // An escape is \x and two digits, so "\x09" yields one tab byte; a line that ends sooner is
      // malformed.
      if (pos + 2 > line.size()) return false;
      int hi = HexDigit(line[pos]), lo = HexDigit(line[pos + 1]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      pos += 2;
    } else {
      return false;
    }
  }
  return false;
}

// Reads pairs of hex digits separated by commas, with blanks allowed around each pair: "01, 0a"
// gives two bytes. Empty text gives no bytes, which is how an empty binary value reads back, and a
// comma at the very end is accepted.
bool ParseHexBytes(std::string_view text, std::string* out) {
  out->clear();
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    if (i + 2 > text.size()) return false;
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size()) {
      if (text[i] != ',') return false;
      ++i;
    }
  }
  // The same limit as in RegSetValue, so a file cannot bring in a value that a caller could not
  // have set.
  return out->size() <= kRegMaxValueSize;
}

bool ParseData(std::string_view text, Value* v) {
  if (!text.empty() && text[0] == '"') {
    std::size_t pos = 0;
    std::string s;
    // Anything after the closing quote makes the line malformed instead of being dropped silently.
    if (!ParseQuoted(text, pos, &s) || pos != text.size()) return false;
    v->type = REG_SZ;
    v->data = s;
    v->data.push_back('\0');
    return true;
  }
  if (text.substr(0, 6) == "dword:") {
    std::string_view digits = text.substr(6);
    // Eight hex digits fill 32 bits, so the length check rules out overflow; shorter forms such as
    // dword:ff are accepted and give 255.
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t d = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d, 16);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return false;
    v->type = REG_DWORD;
    v->data.assign(reinterpret_cast<const char*>(&d), 4);
    return true;
  }
  if (text.substr(0, 4) == "hex:") {
    v->type = REG_BINARY;
    return ParseHexBytes(text.substr(4), &v->data);
  }
  if (text.substr(0, 4) == "hex(") {
    std::size_t close = text.find("):");
    // The number starts at index 4, so a bracket found there means that no type was given.
    if (close == std::string_view::npos || close == 4) return false;
    std::string_view num = text.substr(4, close - 4);
    std::uint32_t t = 0;
    auto r = std::from_chars(num.data(), num.data() + num.size(), t, 16);
    if (r.ec != std::errc() || r.ptr != num.data() + num.size()) return false;
    v->type = t;
    return ParseHexBytes(text.substr(close + 2), &v->data);
  }
  return false;
}

// Empty parts vanish, so leading, trailing and doubled backslashes do no harm: "\A\\B\" gives A
// and B. An empty path gives no parts, which callers treat as the key itself.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// Any printable character may stand in a key name, brackets included: a key
// line is read from its first '[' to its last ']', so inner ones are plain text.
bool ValidKeyName(std::string_view name) {
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return !name.empty();
}

// Parses the whole text into root; on failure gives the line and the reason.
bool Parse(const std::string& text, const char* rootName, Node* root, int* badLine, std::string* why) {
  std::vector<std::string> lines;
  {
    std::string cur;
    for (char c : text) {
      if (c == '\n') {
        // Accepts files with Windows line ends by dropping one carriage return before each
        // newline.
        if (!cur.empty() && cur.back() == '\r') cur.pop_back();
        lines.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
    if (!cur.empty()) lines.push_back(cur);
  }
  std::size_t i = 0;
  auto fail = [&](int line, const char* reason) {
    *badLine = line;
    *why = reason;
    return false;
  };
  while (i < lines.size() && lines[i].empty()) ++i;
  if (i >= lines.size()) return fail(1, "the file is empty");
  std::string first = lines[i];
  // These three bytes are the UTF-8 byte order mark that some editors put in front; without this
  // the header would not match.
  if (first.rfind("\xEF\xBB\xBF", 0) == 0) first.erase(0, 3);
  if (first != "REGEDIT4") return fail(static_cast<int>(i) + 1, "it does not begin with REGEDIT4");
  ++i;
  Node* current = nullptr;
  for (; i < lines.size(); ++i) {
    // Taken before continuation lines are joined, so an error names the line where the value
    // starts.
    const int lineNo = static_cast<int>(i) + 1;
    std::string line = lines[i];
    // Long values may continue on the next lines after a trailing backslash.
    // (A text value always ends with its closing quote, so only data continues.)
    while (!line.empty() && line.back() == '\\' && line[0] != '[' && i + 1 < lines.size()) {
      line.pop_back();
      std::string next = lines[++i];
      std::size_t k = next.find_first_not_of(" \t");
      line += (k == std::string::npos) ? std::string() : next.substr(k);
    }
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // Requires at least one character between the brackets. A "[-" line is the REGEDIT4 form for
      // deleting a key, which is refused and not applied.
      if (line.back() != ']' || line.size() < 3 || line[1] == '-') return fail(lineNo, "a key line is malformed");
      std::vector<std::string> parts = SplitPath(std::string_view(line).substr(1, line.size() - 2));
      if (parts.empty() || !EqualNoCase(parts[0], rootName)) return fail(lineNo, "a key lies outside this hive");
      Node* n = root;
      for (std::size_t p = 1; p < parts.size(); ++p) {
        if (!ValidKeyName(parts[p])) return fail(lineNo, "a key name holds a control character");
        Node* sub = n->FindSub(parts[p]);
        // A key named twice, in whatever case, is one node: the later lines add to it, and the
        // first spelling of the name stays.
        if (!sub) {
          auto made = std::make_unique<Node>();
          made->name = parts[p];
          sub = made.get();
          n->subs[Folded(parts[p])] = std::move(made);
        }
        n = sub;
      }
      // With no current key, a value line after the root's own line is refused below as standing
      // outside any key.
      current = n == root ? nullptr : n;  // the hive root holds no values
      continue;
    }
    if (!current) return fail(lineNo, "a value stands outside any key");
    Value v;
    std::size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (!ParseQuoted(line, pos, &v.name)) {
      return fail(lineNo, "a value name is malformed");
    }
    if (pos >= line.size() || line[pos] != '=') return fail(lineNo, "a value line has no '='");
    if (!ParseData(std::string_view(line).substr(pos + 1), &v)) return fail(lineNo, "a value's data is malformed");
    // For a repeated name the last data wins, while the value keeps its first place in the order.
    if (Value* old = current->FindValue(v.name)) {
      old->type = v.type;
      old->data = std::move(v.data);
    } else {
      current->values.push_back(std::move(v));
    }
  }
  return true;
}

// ---- loading and saving ------------------------------------------------------

void CloseHeld(Hive& h) {
  if (h.heldFd >= 0) ::close(h.heldFd);
  h.heldFd = -1;
}

std::string TimeStamp() {
  std::time_t t = std::time(nullptr);
  struct tm tmv{};
  localtime_r(&t, &tmv);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tmv);
  return buf;
}

// Locks a separate file because the hive file is replaced at each save: a lock on it would stay
// with the old inode and not keep out a process that opens the new one. Closing the returned
// descriptor releases the lock.
int OpenLock(const Hive& h, int how) {
  if (!MakeFolders(Folder())) return -1;
  int fd = ::open(LockPath(h).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // A signal can interrupt the wait, in which case it starts again; other errors give up.
  while (::flock(fd, how) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// Sets a damaged or unreadable hive file aside so that it is never
// overwritten. Runs under the hive's exclusive lock; renames only the file
// that was found damaged (another process may have replaced it meanwhile).
void SetAside(Hive& h, const FileSignature& bad, const std::string& reason) {
  const std::string path = HivePath(h);
  // A second open of the lock file counts as another owner for flock, so locking again while this
  // hive already holds it would wait forever.
  int lock = h.lockFd >= 0 ? -1 : OpenLock(h, LOCK_EX);
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && FileSignature::Of(st) == bad) {
    std::string aside = path + ".damaged-" + TimeStamp();
    // rename replaces an existing target without a word, so a free name is looked for: a second
    // damaged file within the same second gets "-1" added, the next "-2".
    for (int n = 1; ::access(aside.c_str(), F_OK) == 0; ++n) {
      aside = path + ".damaged-" + TimeStamp() + "-" + std::to_string(n);
    }
    if (::rename(path.c_str(), aside.c_str()) == 0) {
      Report("The registry file " + path + " " + reason + "; it was kept as " + aside +
             " and its settings start empty.");
      h.refuseWrites = false;
    } else {
      Report("The registry file " + path + " " + reason + " and could not be set aside (" +
             std::strerror(errno) + "); changes to it are not saved.");
      h.refuseWrites = true;
    }
  }
  if (lock >= 0) ::close(lock);
}

// Reads the hive file into memory. A missing file is an empty hive.
void Load(Hive& h) {
  // Starts from an empty hive, so every early return below leaves a usable tree without settings
  // and not stale contents.
  h.root = Node();
  h.loaded = true;
  h.dirty = false;
  CloseHeld(h);
  h.refuseWrites = false;
  const std::string path = HivePath(h);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      h.sig = FileSignature();
      return;
    }
    // Kept before stat runs, which may overwrite errno.
    const int err = errno;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
      SetAside(h, FileSignature::Of(st), std::string("cannot be read (") + std::strerror(err) + ")");
    } else {
      h.refuseWrites = true;
    }
    h.sig = FileSignature();
    return;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    h.refuseWrites = true;
    return;
  }
  // Taken from the open descriptor before reading, so it describes the very file that is read even
  // if another process renames a new one into place meanwhile.
  const FileSignature sig = FileSignature::Of(st);
  constexpr off_t kMaxHive = 256 * 1024 * 1024;
  std::string text;
  bool readOk = st.st_size <= kMaxHive;
  if (readOk) {
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // Zero means that the file ended before its stated size; the comparison below then treats it
      // as unreadable.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    readOk = got == text.size();
  }
  int badLine = 0;
  std::string why;
  // Parsing goes into a separate tree, so a file that fails halfway leaves nothing of itself in
  // the hive.
  Node parsed;
  if (!readOk) {
    ::close(fd);
    SetAside(h, sig, "cannot be read completely");
    h.sig = FileSignature();
    return;
  }
  if (!Parse(text, h.rootName, &parsed, &badLine, &why)) {
    ::close(fd);
    SetAside(h, sig, "is damaged (line " + std::to_string(badLine) + ": " + why + ")");
    h.sig = FileSignature();
    return;
  }
  h.root = std::move(parsed);
  h.sig = sig;
  h.heldFd = fd;
}

// Reads the hive again when the file on disk is not the one we know.
void Refresh(Hive& h) {
  if (!h.loaded) {
    Load(h);
    return;
  }
  if (h.lockFd >= 0) return;  // our batch holds the lock: nobody else wrote
  struct stat st{};
  // Stays "missing" when stat fails, so a file that was deleted also counts as a change and
  // empties the hive.
  FileSignature now;
  if (::stat(HivePath(h).c_str(), &st) == 0) now = FileSignature::Of(st);
  if (!(now == h.sig)) Load(h);
}

// write may take only part of the data, so the loop moves on by what was accepted until nothing is
// left.
bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Writes the hive: temporary file beside it, flush, rename, flush the folder.
long Save(Hive& h) {
  long injected = 0;
  if (TakeInjected(RegFailure::Write, &injected)) return injected;
  if (h.refuseWrites) return ERROR_BADDB;
  if (!MakeFolders(Folder())) return ErrnoToResult(errno);
  const std::string text = Serialize(h);
  const std::string path = HivePath(h);
  // Lies in the same folder because rename replaces a file in one step only within one file
  // system. Readers then see either the old hive or the new one, never a part.
  std::string tmp = Folder() + "/." + h.rootName + ".reg.XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return ErrnoToResult(errno);
  // The steps are 0 temporary file made, 1 half written, 2 all written, 3 flushed, 4 renamed and 5
  // folder flushed, so a hook can stop or look at each stage.
  auto hook = [&](int step) {
    if (S().saveHook) S().saveHook(step);
  };
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    Report("The registry file " + path + " could not be saved (" + std::strerror(err) + ").");
    return ErrnoToResult(err);
  };
  ::fchmod(fd, 0600);
  hook(0);
  const std::size_t half = text.size() / 2;
  if (!WriteAll(fd, text.data(), half)) return fail(errno ? errno : EIO);
  hook(1);
  if (!WriteAll(fd, text.data() + half, text.size() - half)) return fail(errno ? errno : EIO);
  hook(2);
  // The data must reach the disk before the rename; otherwise a crash could leave the hive's name
  // on a file whose contents were never written.
  if (::fsync(fd) != 0) return fail(errno);
  hook(3);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  hook(4);
  // Flushing the folder makes the rename itself last through a crash. A failure here is not
  // reported, because the new file is already in place.
  int dfd = ::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  hook(5);
  struct stat st{};
  CloseHeld(h);
  // The descriptor still refers to the same file after the rename. The signature is taken only now
  // because a rename can change the ctime, and an earlier one would make the next Refresh reload
  // our own save.
  if (::fstat(fd, &st) == 0) {
    h.sig = FileSignature::Of(st);
    h.heldFd = fd;
  } else {
    ::close(fd);
    h.loaded = false;  // read it again next time
  }
  h.dirty = false;
  return ERROR_SUCCESS;
}

// ---- handles and mutations ---------------------------------------------------

// The hive and path a handle stands for; false for an unknown handle.
bool Resolve(RegKey key, int* hive, std::vector<std::string>* path) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) {
    *hive = key == HKEY_CURRENT_USER ? 0 : 1;
    path->clear();
    return true;
  }
  auto it = S().handles.find(key);
  if (it == S().handles.end()) return false;
  *hive = it->second.hive;
  *path = it->second.path;
  return true;
}

// An empty path gives the root, and null means that some part no longer exists. The pointer is
// good only until the hive is loaded again or the key deleted.
Node* Walk(Node& root, const std::vector<std::string>& path) {
  Node* n = &root;
  for (const std::string& p : path) {
    n = n->FindSub(p);
    if (!n) return nullptr;
  }
  return n;
}

RegKey NewHandle(int hive, std::vector<std::string> path) {
  Store& s = S();
  RegKey k = s.nextHandle++;
  s.handles[k] = Handle{hive, std::move(path)};
  return k;
}

// Runs a change under the hive's exclusive lock on fresh contents and saves
// it. A failed save puts the hive back to what the file holds.
template <typename Change>
long Mutate(int hive, Change&& change) {
  // A change must finish its checks before it edits the tree: when it returns an error, nothing is
  // saved and nothing reloaded, so a half-made edit would stay in memory. It sets changed only for
  // a real difference, which spares needless saves.
  Store& s = S();
  Hive& h = s.hives[hive];
  bool tookLock = false;
  if (h.lockFd < 0) {
    int fd = OpenLock(h, LOCK_EX);
    if (fd < 0) {
      const int err = errno;
      Report("The registry folder " + Folder() + " cannot be used (" + std::strerror(err) + ").");
      return ErrnoToResult(err);
    }
    // Stored before Load runs, because SetAside looks at it to see that the lock is already held.
    h.lockFd = fd;
    tookLock = true;
    // Another process may have saved before we got the lock: work on its contents.
    struct stat st{};
    FileSignature now;
    if (::stat(HivePath(h).c_str(), &st) == 0) now = FileSignature::Of(st);
    if (!h.loaded || !(now == h.sig)) Load(h);
  }
  bool changed = false;
  long r = change(h, &changed);
  if (r == ERROR_SUCCESS && changed) {
    if (s.batchDepth > 0) {
      // Within a batch the edit stays in memory and the lock stays held until Commit, so Refresh
      // can trust the tree without looking at the file.
      h.dirty = true;
    } else {
      r = Save(h);
      // The edit is in the tree but not in the file, so the tree must be read again at the next
      // access.
      if (r != ERROR_SUCCESS) h.loaded = false;
    }
  }
  if (tookLock && s.batchDepth == 0) {
    ::close(h.lockFd);
    h.lockFd = -1;
  }
  return r;
}

long CheckHandle(RegKey key, int* hive, std::vector<std::string>* path) {
  if (!Resolve(key, hive, path)) return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}

}  // namespace

// Creates the missing parts of the path and returns a handle to the last one. An empty subKey
// creates nothing and gives a second handle to the parent. The result is kNoKey on failure, and
// created is filled in only on success.
long RegCreateKey(RegKey parent, std::string_view subKey, RegKey* result, bool* created) {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = kNoKey;
  int hive = 0;
  std::vector<std::string> path;
  if (long r = CheckHandle(parent, &hive, &path); r != ERROR_SUCCESS) return r;
  long injected = 0;
  if (TakeInjected(RegFailure::Create, &injected)) return injected;
  std::vector<std::string> parts = SplitPath(subKey);
  // Checks all the names before anything is made, so a bad last part does not leave the earlier
  // ones behind.
  for (const std::string& p : parts) {
    if (!ValidKeyName(p)) return ERROR_INVALID_NAME;
  }
  bool made = false;
  long r = Mutate(hive, [&](Hive& h, bool* changed) {
    Node* n = Walk(h.root, path);
    if (!n) return ERROR_KEY_DELETED;
    for (const std::string& p : parts) {
      Node* sub = n->FindSub(p);
      if (!sub) {
        auto node = std::make_unique<Node>();
        node->name = p;
        sub = node.get();
        n->subs[Folded(p)] = std::move(node);
        made = true;
      }
      n = sub;
    }
    *changed = made;
    return ERROR_SUCCESS;
  });
  if (r != ERROR_SUCCESS) return r;
  path.insert(path.end(), parts.begin(), parts.end());
  *result = NewHandle(hive, std::move(path));
  if (created) *created = made;
  return ERROR_SUCCESS;
}

// Never creates anything. ERROR_KEY_DELETED means that the parent's own path is gone,
// ERROR_FILE_NOT_FOUND that a part of subKey is missing.
long RegOpenKey(RegKey parent, std::string_view subKey, RegKey* result) {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = kNoKey;
  int hive = 0;
  std::vector<std::string> path;
  if (long r = CheckHandle(parent, &hive, &path); r != ERROR_SUCCESS) return r;
  long injected = 0;
  if (TakeInjected(RegFailure::Open, &injected)) return injected;
  Hive& h = S().hives[hive];
  Refresh(h);
  Node* n = Walk(h.root, path);
  if (!n) return ERROR_KEY_DELETED;
  std::vector<std::string> parts = SplitPath(subKey);
  for (const std::string& p : parts) {
    n = n->FindSub(p);
    if (!n) return ERROR_FILE_NOT_FOUND;
  }
  path.insert(path.end(), parts.begin(), parts.end());
  *result = NewHandle(hive, std::move(path));
  return ERROR_SUCCESS;
}

long RegCloseKey(RegKey key) {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  return S().handles.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace {

// With tree set, an empty subKey clears the sub-keys and values of the parent but keeps the parent
// itself. Without it an empty subKey is refused, and a key that still has sub-keys cannot be
// deleted, though its values go with it.
long DeleteKeyImpl(RegKey parent, std::string_view subKey, bool tree) {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  int hive = 0;
  std::vector<std::string> path;
  if (long r = CheckHandle(parent, &hive, &path); r != ERROR_SUCCESS) return r;
  std::vector<std::string> parts = SplitPath(subKey);
  if (parts.empty() && !tree) return ERROR_INVALID_PARAMETER;
  return Mutate(hive, [&](Hive& h, bool* changed) {
    Node* n = Walk(h.root, path);
    if (!n) return ERROR_KEY_DELETED;
    if (parts.empty()) {
      *changed = !n->subs.empty() || !n->values.empty();
      n->subs.clear();
      n->values.clear();
      return ERROR_SUCCESS;
    }
    // Walks to the parent of the last part, since the erase has to happen in the map that owns the
    // node.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      n = n->FindSub(parts[i]);
      if (!n) return ERROR_FILE_NOT_FOUND;
    }
    auto it = n->subs.find(Folded(parts.back()));
    if (it == n->subs.end()) return ERROR_FILE_NOT_FOUND;
    if (!tree && !it->second->subs.empty()) return ERROR_ACCESS_DENIED;
    n->subs.erase(it);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

}  // namespace

long RegDeleteKey(RegKey parent, std::string_view subKey) { return DeleteKeyImpl(parent, subKey, false); }

long RegDeleteTree(RegKey parent, std::string_view subKey) { return DeleteKeyImpl(parent, subKey, true); }

// The index counts in folded name order, so adding or deleting keys between calls shifts it: after
// the key at 0 is deleted, the former key 1 is at 0.
long RegEnumKey(RegKey key, std::uint32_t index, std::string* name) {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  int hive = 0;
  std::vector<std::string> path;
  if (long r = CheckHandle(key, &hive, &path); r != ERROR_SUCCESS) return r;
  Hive& h = S().hives[hive];
  Refresh(h);
  Node* n = Walk(h.root, path);
  if (!n) return ERROR_KEY_DELETED;
  if (index >= n->subs.size()) return ERROR_NO_MORE_ITEMS;
  auto it = n->subs.begin();
  std::advance(it, index);
  if (name) *name = it->second->name;
  return ERROR_SUCCESS;
}

long RegEnumValue(RegKey key, std::uint32_t index, std::string* name, std::uint32_t* type,
                  std::uint32_t* size) {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  int hive = 0;
  std::vector<std::string> path;
  if (long r = CheckHandle(key, &hive, &path); r != ERROR_SUCCESS) return r;
  Hive& h = S().hives[hive];
  Refresh(h);
  Node* n = Walk(h.root, path);
  if (!n) return ERROR_KEY_DELETED;
  // Values are numbered in the order they were first set; deleting one moves the later ones down.
  if (index >= n->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = n->values[index];
  if (name) *name = v.name;
  if (type) *type = v.type;
  if (size) *size = static_cast<std::uint32_t>(v.data.size());
  return ERROR_SUCCESS;
}

// With null data only the type and size are reported. Otherwise size must give the room in data:
// with 4 bytes of room and 10 stored, data stays untouched, size becomes 10 and the result is
// ERROR_MORE_DATA. Callers can then enlarge the buffer and ask again.
long RegQueryValue(RegKey key, std::string_view name, std::uint32_t* type, void* data,
                   std::uint32_t* size) {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  if (data && !size) return ERROR_INVALID_PARAMETER;
  int hive = 0;
  std::vector<std::string> path;
  if (long r = CheckHandle(key, &hive, &path); r != ERROR_SUCCESS) return r;
  Hive& h = S().hives[hive];
  Refresh(h);
  Node* n = Walk(h.root, path);
  if (!n) return ERROR_KEY_DELETED;
  const Value* v = n->FindValue(name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->type;
  const auto need = static_cast<std::uint32_t>(v->data.size());
  if (data) {
    if (*size < need) {
      *size = need;
      return ERROR_MORE_DATA;
    }
    if (need) std::memcpy(data, v->data.data(), need);
  }
  if (size) *size = need;
  return ERROR_SUCCESS;
}

long RegSetValue(RegKey key, std::string_view name, std::uint32_t type, const void* data,
                 std::uint32_t size) {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  if (size > kRegMaxValueSize || (size && !data)) return ERROR_INVALID_PARAMETER;
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_ACCESS_DENIED;
  int hive = 0;
  std::vector<std::string> path;
  if (long r = CheckHandle(key, &hive, &path); r != ERROR_SUCCESS) return r;
  // Opening a root with an empty subKey gives an ordinary handle with an empty path, which the
  // check on the two fixed handles above does not catch.
  if (path.empty()) return ERROR_ACCESS_DENIED;
  std::string bytes(static_cast<const char*>(data), static_cast<const char*>(data) + size);
  return Mutate(hive, [&](Hive& h, bool* changed) {
    Node* n = Walk(h.root, path);
    if (!n) return ERROR_KEY_DELETED;
    if (Value* v = n->FindValue(name)) {
      *changed = v->type != type || v->data != bytes;
      v->type = type;
      v->data = std::move(bytes);
    } else {
      n->values.push_back(Value{std::string(name), type, std::move(bytes)});
      *changed = true;
    }
    return ERROR_SUCCESS;
  });
}

long RegDeleteValue(RegKey key, std::string_view name) {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  int hive = 0;
  std::vector<std::string> path;
  if (long r = CheckHandle(key, &hive, &path); r != ERROR_SUCCESS) return r;
  return Mutate(hive, [&](Hive& h, bool* changed) {
    Node* n = Walk(h.root, path);
    if (!n) return ERROR_KEY_DELETED;
    for (auto it = n->values.begin(); it != n->values.end(); ++it) {
      if (EqualNoCase(it->name, name)) {
        n->values.erase(it);
        *changed = true;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

long RegSetString(RegKey key, std::string_view name, std::string_view text) {
  // The terminator is part of the stored bytes and counts towards the size limit: "ab" takes 3
  // bytes.
  std::string withTerminator(text);
  withTerminator.push_back('\0');
  if (withTerminator.size() > kRegMaxValueSize) return ERROR_INVALID_PARAMETER;
  return RegSetValue(key, name, REG_SZ, withTerminator.data(), static_cast<std::uint32_t>(withTerminator.size()));
}

long RegSetDword(RegKey key, std::string_view name, std::uint32_t value) {
  return RegSetValue(key, name, REG_DWORD, &value, 4);
}

// Batches nest by a count that the whole process shares, so changes from other threads also join
// an open batch. The file lock is not taken here but by the first change to each hive.
RegistryBatch::RegistryBatch() {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  ++S().batchDepth;
}

RegistryBatch::~RegistryBatch() { Commit(); }

// Only the outermost batch saves; an inner one returns ERROR_SUCCESS with nothing written yet.
// Clearing m_open makes each batch count down once, so the destructor does nothing after an
// explicit Commit.
long RegistryBatch::Commit() {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  if (!m_open) return ERROR_SUCCESS;
  m_open = false;
  Store& s = S();
  if (--s.batchDepth > 0) return ERROR_SUCCESS;
  long result = ERROR_SUCCESS;
  for (Hive& h : s.hives) {
    if (h.dirty) {
      long r = Save(h);
      if (r != ERROR_SUCCESS) {
        h.loaded = false;
        h.dirty = false;
        // Both hives are tried even if the first fails, and the first error is the one returned.
        if (result == ERROR_SUCCESS) result = r;
      }
    }
    if (h.lockFd >= 0) {
      ::close(h.lockFd);
      h.lockFd = -1;
    }
  }
  return result;
}

std::string RegistryFolder() {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  return Folder();
}

// Drops everything tied to the old folder, including edits not yet saved and all open handles.
// nextHandle keeps counting, so an old handle number is not given out again and later calls with
// it fail.
void RegUseFolder(const std::string& folder) {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  Store& s = S();
  s.folderOverride = folder;
  s.folder.reset();
  s.handles.clear();
  for (Hive& h : s.hives) {
    CloseHeld(h);
    if (h.lockFd >= 0) ::close(h.lockFd);
    h.lockFd = -1;
    h.root = Node();
    h.loaded = false;
    h.dirty = false;
    h.refuseWrites = false;
    h.sig = FileSignature();
  }
}

void SetRegistryProblemHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  S().problemHandler = std::move(handler);
}

// A new call replaces the earlier plan for the same kind of failure, and a count of 0 switches it
// off.
void RegInjectFailure(RegFailure what, long error, int count) {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  S().injected[static_cast<int>(what)] = Injected{error, count < 0 ? -1 : count};
}

void RegClearInjectedFailures() {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  for (Injected& i : S().injected) i = Injected{};
}

void RegSetSaveStepHook(void (*hook)(int step)) {
  std::lock_guard<std::recursive_mutex> g(S().mutex);
  S().saveHook = hook;
}

namespace {

// The keys of a parsed tree that hold values or have no sub-keys (every key
// the text names is one of them or lies on the way to one), as paths below
// the hive root.
void CollectKeys(const Node& node, std::vector<std::string>& path, std::vector<std::vector<std::string>>* out) {
  // Keys that are merely on the way are left out, or an import limited to Software\App would be
  // refused because its path passes through Software. If the text gives Software a value of its
  // own, it is listed and the import refused.
  if (!path.empty() && (!node.values.empty() || node.subs.empty())) out->push_back(path);
  for (const auto& [folded, sub] : node.subs) {
    path.push_back(sub->name);
    CollectKeys(*sub, path, out);
    path.pop_back();
  }
}

// Compares whole parts and not characters, so Software\Apple does not count as below Software\App.
// The root key itself does.
bool Below(const std::vector<std::string>& key, const std::vector<std::string>& root) {
  if (key.size() < root.size()) return false;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (!EqualNoCase(key[i], root[i])) return false;
  }
  return true;
}

// Merges into what exists: values are set and missing keys made, but nothing is deleted. result
// carries the first error through the recursion, and each level stops when it sees one.
void ApplyNode(RegKey key, const Node& node, long* result) {
  for (const Value& v : node.values) {
    if (*result != ERROR_SUCCESS) return;
    *result = RegSetValue(key, v.name, v.type, v.data.data(), static_cast<std::uint32_t>(v.data.size()));
  }
  for (const auto& [folded, sub] : node.subs) {
    if (*result != ERROR_SUCCESS) return;
    RegKey child = kNoKey;
    *result = RegCreateKey(key, sub->name, &child);
    if (*result != ERROR_SUCCESS) return;
    ApplyNode(child, *sub, result);
    RegCloseKey(child);
  }
}

}  // namespace

// Parses the text and checks every listed key against allowedKey before the first change, so text
// that is malformed or reaches outside changes nothing. Only HKEY_CURRENT_USER can be imported,
// and why receives the reason or is cleared on success.
long RegImportText(std::string_view text, std::string_view allowedKey, std::string* why) {
  auto refuse = [why](long code, std::string reason) {
    if (why) *why = std::move(reason);
    return code;
  };
  if (text.find('\0') != std::string_view::npos) return refuse(ERROR_INVALID_PARAMETER, "the text holds a NUL character");
  Node parsed;
  int badLine = 0;
  std::string reason;
  if (!Parse(std::string(text), "HKEY_CURRENT_USER", &parsed, &badLine, &reason))
    return refuse(ERROR_INVALID_PARAMETER, "line " + std::to_string(badLine) + ": " + reason);
  const std::vector<std::string> root = SplitPath(allowedKey);
  if (root.empty()) return refuse(ERROR_INVALID_PARAMETER, "no key is allowed");
  std::vector<std::vector<std::string>> keys;
  std::vector<std::string> path;
  CollectKeys(parsed, path, &keys);
  for (const auto& key : keys) {
    if (!Below(key, root)) {
      std::string name = "HKEY_CURRENT_USER";
      for (const std::string& part : key) name += "\\" + part;
      return refuse(ERROR_ACCESS_DENIED, "the key " + name + " lies outside the allowed key");
    }
  }
  // Puts the whole import under one lock and one save instead of one for each key and value.
  // Inside a caller's own batch the save waits for that one.
  RegistryBatch batch;
  long result = ERROR_SUCCESS;
  ApplyNode(HKEY_CURRENT_USER, parsed, &result);
  const long committed = batch.Commit();
  // An error from applying the values comes before one from saving, as it happened first.
  if (result == ERROR_SUCCESS) result = committed;
  if (result != ERROR_SUCCESS) return refuse(result, "the registry refused the change");
  if (why) why->clear();
  return ERROR_SUCCESS;
}

}  // namespace zylar::platform
