/*
 * Creates documents from files, camera frames or existing images, and searches and lists the open
 * ones. SetNewDocumentMode lays down what a new document is to be made from and
 * ResetNewDocumentMode clears it, so the pair must enclose the creating call. Pick lists come from
 * a filtered walk over OpenImageDocuments; their names are sorted, numbered where equal and
 * indented for copies before FillImagePickCombo passes them to the framework.
 */
#include "docview/Documents.h"

#include <QString>
#include <algorithm>
#include <functional>

#include "app/ZylarApp.h"
#include "docview/ZylarDoc.h"
#include "framework/DialogItems.h"
#include "framework/Format.h"
#include "framework/Services.h"
#include "shell/ErrorReport.h"

namespace zf = zylar::fw;

namespace {

// Compares as Unicode text, so letters outside ASCII also match regardless of case.
bool SameNameNoCase(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// INT_MAX accepts any width or height and -1 any colour: 1024, INT_MAX, -1 matches each image 1024
// wide. A document with a null image never fits.
bool Fits(const CZylarDoc* doc, int width, int height, int colour) {
  return doc->image && (width == INT_MAX || doc->width == width) && (height == INT_MAX || doc->height == height) &&
         (colour == -1 || doc->colour == colour);
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

CZylarDoc* CreateDocument(const std::string& path, bool silent) {
  CZylarApp* app = GetApp();
  if (!app || !app->GetDocTemplate()) return nullptr;
  CErrorReporter& errors = AppErrorReporter();
  // The earlier setting is put back afterwards, so a call made inside a silent section does not
  // end the silence. Passing silent as false does not switch it off either.
  const bool wasSilent = errors.ErrorsSilent();
  if (silent) errors.SetErrorsSilent(true);
  zf::CDocument* made;
  {
    zf::WaitCursor wait;
    // A file is read into a document of its own: never a window's document
    // of the same path (its caller releases what it gets), and off the
    // recent-file list.
    zf::CDocTemplate* tmpl = app->GetDocTemplate();
    made = path.empty() ? tmpl->OpenDocumentFile(path, false) : tmpl->OpenHiddenDocument(path);
  }
  errors.SetErrorsSilent(wasSilent);
  auto* doc = dynamic_cast<CZylarDoc*>(made);
  if (!doc) {
    // A document of another class is closed here, because the caller only receives null and could
    // not release it.
    if (made) app->GetDocTemplate()->CloseDocument(made);
    return nullptr;
  }
  doc->TakeUserControl();
  return doc;
}

CZylarDoc* NewCameraDocument(bool colour) {
  CZylarApp* app = GetApp();
  if (!app) return nullptr;
  // Read before the document is made, so that the state from before the creation decides what is
  // restored.
  const bool underUser = app->UserControl();
  SetNewDocumentMode(colour ? 6 : 5, nullptr, nullptr, nullptr, INT_MAX, INT_MAX, -1);
  auto* doc = dynamic_cast<CZylarDoc*>(app->NewDocument(true));
  // A frame that arrives under automation leaves the program to it.
  if (!underUser) app->SetUserControl(false);
  // Precedes the null check: a failed creation must not leave the camera mode set for the next
  // document.
  ResetNewDocumentMode();
  if (!doc) return nullptr;
  doc->ResetFileFormat();
  return doc;
}

CZylarDoc* NewDocumentFromImage(ImageHandle image, int width, int height, int colour, const char* title, bool show) {
  CZylarApp* app = GetApp();
  if (!app) return nullptr;
  // With a title, the document is created first and given its frame once the title is set; show
  // plays no part. Without one, NewDocument does both and show decides.
  if (title) {
    CZylarDoc* doc = CreateDocumentFromImage(image, width, height, colour, title);
    if (doc) doc->OpenInNewFrame(std::string());
    return doc;
  }
  SetNewDocumentMode(4, nullptr, nullptr, image, width, height, colour);
  auto* doc = dynamic_cast<CZylarDoc*>(app->NewDocument(show));
  ResetNewDocumentMode();
  return doc;
}

CZylarDoc* CreateDocumentFromImage(ImageHandle image, int width, int height, int colour, const char* title) {
  SetNewDocumentMode(4, nullptr, nullptr, image, width, height, colour);
  CZylarDoc* doc = CreateDocument(std::string(), false);
  ResetNewDocumentMode();
  if (doc && title) doc->SetTitle(title);
  return doc;
}

// Its image is null, so it does not appear in counts or pick lists.
CZylarDoc* CreateEmptyDocument() { return CreateDocumentFromImage(nullptr, 0, 0, 0, nullptr); }

// ---------------------------------------------------------------------------
// Enumeration

bool IsDocumentOpen(const zf::CDocument* document) { return DocumentExists(document); }

int CountDocuments(int width, int height, int colour) {
  int count = 0;
  for (const CZylarDoc* doc : OpenImageDocuments())
    if (Fits(doc, width, height, colour)) ++count;
  return count;
}

// Ignores case. If several open images share the name, the first in OpenImageDocuments order is
// returned.
CZylarDoc* FindDocumentByName(const std::string& name) {
  for (CZylarDoc* doc : OpenImageDocuments())
    if (SameNameNoCase(doc->GetImageName(), name)) return doc;
  return nullptr;
}

std::vector<ImagePick> BuildImagePickList(ImageHandle excluded, int width, int height, int colour) {
  std::vector<ImagePick> picks;
  // Counted before the exclusion, so it is an upper limit for the list and enough to reserve.
  const int count = CountDocuments(width, height, colour);
  try {
    picks.reserve(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    ReportImageError(IPR_E_MEMORY, 2018, nullptr);
    return {};
  }
  // kPickDocuments is a marker, not an image: nothing is excluded, and ties are ordered by
  // document.
  const bool byDocument = excluded == kPickDocuments;
  for (CZylarDoc* doc : OpenImageDocuments()) {
    if (static_cast<int>(picks.size()) >= count) break;
    if (!Fits(doc, width, height, colour)) continue;
    if (excluded && !byDocument && doc->image == excluded) continue;
    picks.push_back({doc->image, doc, doc->GetImageName()});
  }
  // Equal names keep the order of their references (the image, or the
  // document for a list of documents).
  auto reference = [byDocument](const ImagePick& p) {
    return byDocument ? reinterpret_cast<std::uintptr_t>(p.document) : reinterpret_cast<std::uintptr_t>(p.image);
  };
  // std::sort does not keep equal elements in order, so the reference decides ties and fixes which
  // duplicate gets which number.
  auto sort = [&] {
    std::sort(picks.begin(), picks.end(), [&](const ImagePick& a, const ImagePick& b) {
      const int c = zf::CompareImageNames(a.name, b.name);
      return c != 0 ? c < 0 : reference(a) < reference(b);
    });
  };
  sort();

  bool renamed = false;
  // Numbers repeated names: three called "M31" become "M31", "M31/2" and "M31/3". Each is compared
  // with the start of its run, whose name stays unchanged; the entry just before may already carry
  // a suffix.
  for (std::size_t i = 1, runStart = 0; i < picks.size(); ++i) {
    if (SameNameNoCase(picks[i].name, picks[runStart].name)) {
      picks[i].name += zf::FormatPrintf("/%d", static_cast<int>(i - runStart + 1));
      renamed = true;
    } else {
      runStart = i;
    }
  }
  // A suffix can change where a name belongs in the order.
  if (renamed) sort();

  // Indents a copy that follows its original. The name behind the copy prefix must equal the
  // leader's exactly, case included, and the leader may not be a copy itself. The leader stays put
  // after a match, so several copies in a row are indented. This follows the last sort, so the
  // added spaces cannot affect the order.
  for (std::size_t i = 1, leader = 0; i < picks.size(); ++i) {
    int prefixLength = 0;
    const bool copy = zf::ParseCopyPrefix(picks[i].name, &prefixLength) > 0;
    const std::string& lead = picks[leader].name;
    if (copy && zf::ParseCopyPrefix(lead, nullptr) == 0 &&
        picks[i].name.compare(static_cast<std::size_t>(prefixLength), std::string::npos, lead) == 0) {
      picks[i].name.insert(0, "  ");
    } else {
      leader = i;
    }
  }
  return picks;
}

CZylarDoc* FillImagePickCombo(zf::CDialog* dialog, int id, const std::vector<ImagePick>& picks,
                              const CZylarDoc* preferred, const CZylarDoc* fallback, int* index) {
  std::vector<zf::ImagePickEntry> entries;
  entries.reserve(picks.size());
  for (const ImagePick& p : picks) entries.push_back({p.document, p.name});
  // The cast gives null if the helper returns null or a document of another class.
  return dynamic_cast<CZylarDoc*>(zf::FillImagePickCombo(dialog, id, entries.data(), static_cast<int>(entries.size()),
                                                         preferred, fallback, index));
}
