#pragma once

#include <functional>
#include <map>
#include <string>

#include "framework/Export.h"

namespace zylar::fw {

// Opens a URL (a "file:" URL of a help page, a web address); true when it was
// handed on. Tests inject a recording opener; the default hands the URL to
// the desktop (QDesktopServices).
using UrlOpener = std::function<bool(const std::string& url)>;
// An empty function restores the desktop opener.
ZYLAR_FRAMEWORK_API void SetUrlOpener(UrlOpener opener);
ZYLAR_FRAMEWORK_API bool OpenUrl(const std::string& url);

// The program's help: a folder of HTML pages with a contents page
// ("index.html") and a map from help context ids to pages. The map is kept in
// the folder's "context.map", one "<id> <page>" per line (the page relative to
// the folder; blank lines and lines starting with '#' are skipped; a line that
// is not of that form is ignored), and may be extended in code. A context
// whose page does not exist, or a missing folder, does nothing: no message,
// no error.
class ZYLAR_FRAMEWORK_API HelpMap {
 public:
  static constexpr const char* kContentsPage = "index.html";
  static constexpr const char* kMapFile = "context.map";

  HelpMap() = default;
  // Points the map at folder (absolute) and reads its map file, replacing
  // the entries read before; false when the map file cannot be read (the
  // folder's contents page may still exist).
  bool SetFolder(const std::string& folder);
  const std::string& Folder() const { return m_folder; }
  void AddContext(int contextId, const std::string& page);
  int Count() const { return static_cast<int>(m_pages.size()); }

  // The absolute path of the page of a context, or of the contents page;
  // empty when it is not mapped or the file does not exist.
  std::string PageOf(int contextId) const;
  std::string ContentsPage() const;

  // Open the page through the URL opener; false (nothing opened) when the
  // page is absent.
  bool ShowContext(int contextId) const;
  bool ShowContents() const;

 private:
  std::string Existing(const std::string& page) const;
  std::string m_folder;
  std::map<int, std::string> m_pages;
};

}  // namespace zylar::fw
