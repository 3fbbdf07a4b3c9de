// The registrar: registry scripts of the form
//   HKCR { NoRemove CLSID { ForceRemove {guid} = s 'Name' { val X = s 'Y' } } }
// parsed in full, then applied to the registry store in one batch.

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ObjectLayer.h"

namespace zylar::platform {

namespace {

// The flags steer both directions. Registering creates a None or NoRemove key, or opens it where
// it exists, deletes a ForceRemove tree before creating it anew, and only deletes for Delete.
// Unregistering removes None and ForceRemove keys with all below them, goes through a NoRemove key
// to its children, and passes over Delete.
enum class Flag { None, NoRemove, ForceRemove, Delete };

// The type selects which one of text, number and bytes counts; the other two keep their defaults.
// A key without "= value" has present false, which is different from a default value that is an
// empty text.
struct Value {
  bool present = false;
  std::uint32_t type = REG_SZ;
  std::string text;       // REG_SZ
  std::uint32_t number = 0;  // REG_DWORD
  std::vector<std::uint8_t> bytes;  // REG_BINARY
};

struct NamedValue {
  std::string name;
  Value value;
};

// One key of the parsed tree. Children are held by value, so a Root owns everything below it, and
// both vectors keep the order of the script, which is also the order of application.
struct Key {
  std::string name;
  Flag flag = Flag::None;
  Value defaultValue;
  std::vector<NamedValue> values;
  std::vector<Key> children;
};

// Several roots may name the same hive; each is applied on its own, in script order.
struct Root {
  RegKey hive = kNoKey;
  std::string prefix;  // the path below the hive ("Software\\Classes" for HKCR)
  std::vector<Key> keys;
};

// The cast to unsigned char is needed because tolower is undefined for negative char values, which
// bytes above 127 can be.
bool NoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

class Parser {
 public:
  Parser(std::string_view text, const std::vector<std::pair<std::string, std::string>>& replacements)
      : m_text(text), m_replacements(replacements) {}

  // Appends one Root for each "HKxx { ... }" block until the text ends. On false, roots may
  // already hold the blocks before the error, so the caller must not apply them.
  bool Parse(std::vector<Root>* roots) {
    for (;;) {
      Token t;
      if (!Next(&t)) return false;
      if (t.kind == Token::End) return true;
      Root root;
      // A token of another kind, such as a quoted text, is refused here too, even if its text is
      // the name of a hive.
      if (t.kind != Token::Word || !RootOf(t.text, &root)) return Fail("unknown root key \"" + t.text + "\"");
      if (!Expect('{') || !ParseKeys(&root.keys, nullptr)) return false;
      roots->push_back(std::move(root));
    }
  }

  const std::string& Error() const { return m_error; }

 private:
  struct Token {
    enum Kind { End, Word, Quoted, Open, Close, Equals } kind = End;
    std::string text;
  };

  bool Fail(std::string why) {
    // The first reason wins, so callers further up can fail again without hiding the cause. The
    // line is where the scanner stands at that moment, which may be past the start of the faulty
    // token.
    if (m_error.empty()) m_error = "The registry script is malformed at line " + std::to_string(m_line) + ": " + why + ".";
    return false;
  }

  static bool RootOf(std::string_view name, Root* root) {
    // HKCR is no hive of its own here: its keys go below a prefix in HKEY_LOCAL_MACHINE. The other
    // roots leave the prefix empty, and RunRegistryScript then works on the hive directly.
    if (NoCase(name, "HKCR") || NoCase(name, "HKEY_CLASSES_ROOT")) {
      root->hive = HKEY_LOCAL_MACHINE;
      root->prefix = kClassesRoot;
    } else if (NoCase(name, "HKLM") || NoCase(name, "HKEY_LOCAL_MACHINE")) {
      root->hive = HKEY_LOCAL_MACHINE;
    } else if (NoCase(name, "HKCU") || NoCase(name, "HKEY_CURRENT_USER")) {
      root->hive = HKEY_CURRENT_USER;
    } else {
      return false;
    }
    return true;
  }

  // %NAME% replaced; the inserted text is never looked at again.
  bool Replace(std::string_view raw, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '%') {
        out->push_back(raw[i]);
        continue;
      }
      // The closing '%' is searched in the raw text, so "%A%x" yields the name "A" and scanning
      // goes on at "x". Two adjacent signs give an empty name, which stands for one literal '%':
      // "50%%" becomes "50%".
      const std::size_t end = raw.find('%', i + 1);
      if (end == std::string_view::npos) return Fail("a '%' without its closing '%'");
      const std::string_view name = raw.substr(i + 1, end - i - 1);
      if (name.empty()) {
        out->push_back('%');
      } else {
        bool found = false;
        for (const auto& [n, v] : m_replacements) {
          // Names match without regard to case, and the first match in the list wins when a name
          // occurs twice.
          if (NoCase(n, name)) {
            out->append(v);
            found = true;
            break;
          }
        }
        if (!found) return Fail("no value for %" + std::string(name) + "%");
      }
      // Moves to the closing '%'; the loop's own increment then steps past it.
      i = end;
    }
    return true;
  }

  // Reads one token and moves m_pos behind it. The end of the text is a token and not an error, so
  // callers decide whether the script may stop there; false means that Fail has already stored a
  // reason.
  bool Next(Token* t) {
    while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) {
      if (m_text[m_pos] == '\n') ++m_line;
      ++m_pos;
    }
    if (m_pos >= m_text.size()) {
      t->kind = Token::End;
      return true;
    }
    const char c = m_text[m_pos];
    // A '{' opens a block unless a whole GUID starts at it. Without this test the key name in
    // "ForceRemove {guid}" would be taken for the start of a block.
    if (c == '{' && !LooksLikeGuid()) {
      ++m_pos;
      t->kind = Token::Open;
      return true;
    }
    if (c == '}') {
      ++m_pos;
      t->kind = Token::Close;
      return true;
    }
    if (c == '=') {
      ++m_pos;
      t->kind = Token::Equals;
      return true;
    }
    if (c == '\'') {
      std::string raw;
      for (++m_pos;; ++m_pos) {
        if (m_pos >= m_text.size()) return Fail("a text without its closing quote");
        if (m_text[m_pos] == '\'') {
          // A doubled quote stands for one quote inside the text: 'it''s' gives it's. The first of
          // the pair is skipped here and the loop's increment skips the second.
          if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '\'') {
            raw.push_back('\'');
            ++m_pos;
            continue;
          }
          ++m_pos;
          break;
        }
        // Texts may span lines, so newlines inside them must be counted as well or later errors
        // would name the wrong line.
        if (m_text[m_pos] == '\n') ++m_line;
        raw.push_back(m_text[m_pos]);
      }
      t->kind = Token::Quoted;
      // Replacement runs after the closing quote is found, so a quote inside an inserted value
      // cannot end the text early.
      return Replace(raw, &t->text);
    }
    const std::size_t start = m_pos;
    // A word ends at a space, '=', a quote or a brace, so "CLSID{" gives the word CLSID and then
    // an opening brace. The check against start lets a GUID begin with its own brace.
    while (m_pos < m_text.size() && !std::isspace(static_cast<unsigned char>(m_text[m_pos])) && m_text[m_pos] != '=' &&
           m_text[m_pos] != '\'' && !(m_text[m_pos] == '{' && m_pos != start) && m_text[m_pos] != '}') {
      ++m_pos;
    }
    // A braced GUID is one word, braces included.
    if (m_text[start] == '{') {
      // The loop above stopped before the GUID's closing brace. The length is fixed at 38, 36
      // characters and two braces, and LooksLikeGuid has already proved that so many are there.
      m_pos = start + 38;
    }
    t->kind = Token::Word;
    return Replace(m_text.substr(start, m_pos - start), &t->text);
  }

  // Only looks ahead; m_pos does not move. The length test comes first so that substr yields a
  // full 38 characters for ParseGuid.
  bool LooksLikeGuid() const { return m_pos + 38 <= m_text.size() && ParseGuid(m_text.substr(m_pos, 38), nullptr); }

  bool Expect(char c) {
    Token t;
    if (!Next(&t)) return false;
    const Token::Kind want = c == '{' ? Token::Open : c == '}' ? Token::Close : Token::Equals;
    if (t.kind != want) return Fail(std::string("'") + c + "' expected");
    return true;
  }

  bool ParseValue(Value* v) {
    Token type, data;
    if (!Next(&type) || !Next(&data)) return false;
    if (type.kind != Token::Word || data.kind != Token::Quoted) return Fail("a value is a type letter and a quoted text");
    v->present = true;
    if (NoCase(type.text, "s")) {
      v->type = REG_SZ;
      v->text = data.text;
    } else if (NoCase(type.text, "d")) {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(data.text.c_str(), &end, 0);
      // Empty text needs its own test, since strtoull would return 0 for it with nothing left
      // over. Base 0 accepts prefixes: "0x10" is 16 and "010" is 8. A number too large for
      // strtoull comes back as its maximum and fails the range test.
      if (data.text.empty() || *end != '\0' || n > 0xFFFFFFFFull) return Fail("\"" + data.text + "\" is no 32-bit number");
      v->type = REG_DWORD;
      v->number = static_cast<std::uint32_t>(n);
    } else if (NoCase(type.text, "b")) {
      if (data.text.size() % 2) return Fail("a binary value needs pairs of hex digits");
      v->type = REG_BINARY;
      // Two digits make one byte, in text order: "0aff" gives 0x0A and 0xFF. An empty text is
      // valid and gives a value of no bytes.
      for (std::size_t i = 0; i < data.text.size(); i += 2) {
        const std::string pair = data.text.substr(i, 2);
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
          return Fail("\"" + data.text + "\" is no hex text");
        v->bytes.push_back(static_cast<std::uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
      }
    } else {
      return Fail("unknown value type \"" + type.text + "\"");
    }
    return true;
  }

  // Keys and "val" entries up to the closing brace.
  bool ParseKeys(std::vector<Key>* keys, std::vector<NamedValue>* values) {
    // Calls itself for nested blocks, and each call consumes its own closing brace. Values is null
    // only for the block directly under a root, where named values are refused.
    for (;;) {
      Token t;
      if (!Next(&t)) return false;
      if (t.kind == Token::Close) return true;
      if (t.kind == Token::End) return Fail("'}' expected");
      if (t.kind != Token::Word && t.kind != Token::Quoted) return Fail("a key name expected");
      // Only the bare word starts a named value; a quoted 'val' is an ordinary key name. The flag
      // words below follow the same rule, so a key may be called 'Delete' if it is quoted.
      if (t.kind == Token::Word && NoCase(t.text, "val")) {
        if (!values) return Fail("a named value directly under a root");
        Token name;
        if (!Next(&name)) return false;
        if (name.kind != Token::Word && name.kind != Token::Quoted) return Fail("a value name expected");
        NamedValue nv{name.text, {}};
        if (!Expect('=') || !ParseValue(&nv.value)) return false;
        values->push_back(std::move(nv));
        continue;
      }
      Key key;
      if (t.kind == Token::Word && (NoCase(t.text, "NoRemove") || NoCase(t.text, "ForceRemove") || NoCase(t.text, "Delete"))) {
        key.flag = NoCase(t.text, "NoRemove") ? Flag::NoRemove : NoCase(t.text, "ForceRemove") ? Flag::ForceRemove : Flag::Delete;
        if (!Next(&t)) return false;
        if (t.kind != Token::Word && t.kind != Token::Quoted) return Fail("a key name expected");
      }
      // Tested after replacement, so an inserted value cannot turn a single key name into a path
      // of several levels either.
      if (t.text.empty() || t.text.find('\\') != std::string::npos) return Fail("\"" + t.text + "\" is no key name");
      key.name = t.text;
      // "= value" and "{ ... }" are both optional.
      const std::size_t save = m_pos;
      const int saveLine = m_line;
      Token after;
      if (!Next(&after)) return false;
      if (after.kind == Token::Equals) {
        if (!ParseValue(&key.defaultValue)) return false;
        // Looking for a block means reading one token too many. In "A = s 'x' B" that token is B,
        // the next key, so position and line are put back together and the loop reads it again.
        const std::size_t save2 = m_pos;
        const int saveLine2 = m_line;
        if (!Next(&after)) return false;
        if (after.kind != Token::Open) {
          m_pos = save2;
          m_line = saveLine2;
        } else if (!ParseKeys(&key.children, &key.values)) {
          return false;
        }
      } else if (after.kind == Token::Open) {
        if (!ParseKeys(&key.children, &key.values)) return false;
      } else {
        // Neither a value nor a block followed. A closing brace put back here ends this level on
        // the next turn, and the end of the text is reported there as a missing brace.
        m_pos = save;
        m_line = saveLine;
      }
      keys->push_back(std::move(key));
    }
  }

  // A view and a reference, not copies: the script and the replacement list must outlive the
  // parser.
  std::string_view m_text;
  const std::vector<std::pair<std::string, std::string>>& m_replacements;
  std::size_t m_pos = 0;
  int m_line = 1;
  std::string m_error;
};

long SetValue(RegKey key, std::string_view name, const Value& v) {
  switch (v.type) {
    case REG_DWORD:
      return RegSetDword(key, name, v.number);
    case REG_BINARY:
      return RegSetValue(key, name, REG_BINARY, v.bytes.data(), static_cast<std::uint32_t>(v.bytes.size()));
    default:
      return RegSetString(key, name, v.text);
  }
}

long Register(RegKey parent, const Key& k) {
  // The rest of the entry, its values and children, is not applied for a Delete key. A tree that
  // is already gone counts as success, so a script can be run again.
  if (k.flag == Flag::Delete) {
    const long rc = RegDeleteTree(parent, k.name);
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
  }
  if (k.flag == Flag::ForceRemove) {
    const long rc = RegDeleteTree(parent, k.name);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
  }
  RegKey key = kNoKey;
  long rc = RegCreateKey(parent, k.name, &key);
  if (rc != ERROR_SUCCESS) return rc;
  if (k.defaultValue.present) rc = SetValue(key, "", k.defaultValue);
  // The first failure stops all further writes but falls through to RegCloseKey, so the handle is
  // closed on every path after the create.
  for (const NamedValue& nv : k.values)
    if (rc == ERROR_SUCCESS) rc = SetValue(key, nv.name, nv.value);
  for (const Key& child : k.children)
    if (rc == ERROR_SUCCESS) rc = Register(key, child);
  RegCloseKey(key);
  return rc;
}

long Unregister(RegKey parent, const Key& k) {
  if (k.flag == Flag::Delete) return ERROR_SUCCESS;
  // The whole tree goes in one call, including anything others put below the key, so the children
  // need no visit.
  if (k.flag != Flag::NoRemove) {
    const long rc = RegDeleteTree(parent, k.name);
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
  }
  RegKey key = kNoKey;
  long rc = RegOpenKey(parent, k.name, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  // Only children are undone: the NoRemove key itself stays, along with its default and named
  // values.
  for (const Key& child : k.children)
    if (rc == ERROR_SUCCESS) rc = Unregister(key, child);
  RegCloseKey(key);
  return rc;
}

}  // namespace

HRESULT RunRegistryScript(std::string_view script, const std::vector<std::pair<std::string, std::string>>& replacements,
                          bool registering, std::string* why) {
  Parser parser(script, replacements);
  std::vector<Root> roots;
  // The script is parsed to its end before the store is touched, so a syntax error on the last
  // line changes nothing.
  if (!parser.Parse(&roots)) {
    if (why) *why = parser.Error();
    return E_INVALIDARG;
  }
  RegistryBatch batch;
  long rc = ERROR_SUCCESS;
  for (const Root& root : roots) {
    RegKey base = root.hive;
    if (!root.prefix.empty()) {
      // Registering creates the prefix if needed. Unregistering only opens it, and when it is
      // missing nothing below it can exist, so the root is skipped as done.
      rc = registering ? RegCreateKey(root.hive, root.prefix, &base) : RegOpenKey(root.hive, root.prefix, &base);
      if (!registering && rc == ERROR_FILE_NOT_FOUND) {
        rc = ERROR_SUCCESS;
        continue;
      }
      if (rc != ERROR_SUCCESS) break;
    }
    for (const Key& k : root.keys) {
      rc = registering ? Register(base, k) : Unregister(base, k);
      if (rc != ERROR_SUCCESS) break;
    }
    // Only a key opened here is closed; without a prefix, base is the hive itself.
    if (base != root.hive) RegCloseKey(base);
    if (rc != ERROR_SUCCESS) break;
  }
  // Reached with success only if every root was applied, so a run that failed midway is not
  // committed.
  if (rc == ERROR_SUCCESS) rc = batch.Commit();
  if (rc != ERROR_SUCCESS && why) *why = "The registry store could not be changed (error " + std::to_string(rc) + ").";
  return rc == ERROR_SUCCESS ? S_OK : HResultFromWin32(rc);
}

}  // namespace zylar::platform
