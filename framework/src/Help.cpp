/*
 * Finds help pages by numeric context in one folder and opens them as file URLs. SetFolder comes
 * first, since it clears the map before reading it and lookups find nothing without a folder. A
 * lookup passes through Existing, which accepts only regular files inside the folder, and the
 * result goes to OpenUrl, which uses the installed opener or else the desktop.
 */
#include "framework/Help.h"

#include <QDesktopServices>
#include <QUrl>
#include <charconv>
#include <filesystem>
#include <fstream>

namespace zylar::fw {

namespace {

// Created on first use, so it is ready even when called during static initialisation.
UrlOpener& Opener() {
  static UrlOpener opener;
  return opener;
}

std::string FileUrl(const std::string& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace

// Setting an empty opener brings the desktop handler back.
void SetUrlOpener(UrlOpener opener) { Opener() = std::move(opener); }

bool OpenUrl(const std::string& url) {
  if (url.empty()) return false;
  if (Opener()) return Opener()(url);
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

// Entries from AddContext are dropped as well. If the map file cannot be opened the result is
// false, but the folder stays set and the contents page can still be found.
bool HelpMap::SetFolder(const std::string& folder) {
  m_folder = folder;
  m_pages.clear();
  std::ifstream in(std::filesystem::path(folder) / kMapFile);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const std::size_t gap = line.find_first_of(" \t", start);
    if (gap == std::string::npos) continue;
    int id = 0;
    const auto r = std::from_chars(line.data() + start, line.data() + gap, id);
    // The number must fill the whole field, so a line starting with 12a is skipped.
    if (r.ec != std::errc() || r.ptr != line.data() + gap) continue;
    const std::size_t page = line.find_first_not_of(" \t", gap);
    if (page == std::string::npos) continue;
    std::size_t end = line.find_last_not_of(" \t");
    // Blanks inside the name are kept and trailing ones cut. A repeated id takes the later page.
    m_pages[id] = line.substr(page, end + 1 - page);
  }
  return true;
}

void HelpMap::AddContext(int contextId, const std::string& page) { m_pages[contextId] = page; }

std::string HelpMap::Existing(const std::string& page) const {
  if (m_folder.empty() || page.empty()) return {};
  const std::filesystem::path path = std::filesystem::path(m_folder) / page;
  // A page must stay inside the help folder: the map is outside input.
  const std::filesystem::path folder = std::filesystem::weakly_canonical(m_folder);
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path);
  // Comparing whole path components after links and dots are resolved keeps a sibling such as
  // help2 from passing as help.
  auto f = folder.begin();
  auto r = resolved.begin();
  for (; f != folder.end(); ++f, ++r) {
    if (r == resolved.end() || *f != *r) return {};
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(resolved, ec)) return {};
  return resolved.string();
}

std::string HelpMap::PageOf(int contextId) const {
  auto it = m_pages.find(contextId);
  return it == m_pages.end() ? std::string() : Existing(it->second);
}

std::string HelpMap::ContentsPage() const { return Existing(kContentsPage); }

// False means an unknown context, a page that Existing rejects or a failed opening.
bool HelpMap::ShowContext(int contextId) const {
  const std::string page = PageOf(contextId);
  return !page.empty() && OpenUrl(FileUrl(page));
}

bool HelpMap::ShowContents() const {
  const std::string page = ContentsPage();
  return !page.empty() && OpenUrl(FileUrl(page));
}

}  // namespace zylar::fw
