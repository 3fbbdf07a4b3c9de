#pragma once

// The program's ways of making image documents and of looking at the open
// ones. Every operation works over the application object's one document
// template (GetApp()->GetDocTemplate()); without an application or template
// nothing is made or found. The application object keeps the template and
// the user-control state; these operations are the application's document
// family (CZylarApp::CreateDocument, CZylarApp::CountDocuments, ...) as free
// functions of the document library, which sits above the application's.
// User-interface thread only.

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ImageStore.h"

class CZylarDoc;

namespace zylar::fw {
class CDialog;
class CDocument;
}  // namespace zylar::fw

// ---- creation (each sets the pending request, creates, resets it) ----

// A document without a frame: with a path the file is read into a new
// document (also when a window shows that file; the path is not added to the
// recent-file list), else a new document under the pending request. silent:
// error reports are silenced meanwhile. The document is user-owned. Null on
// failure.
CZylarDoc* CreateDocument(const std::string& path, bool silent);
// A framed blank camera frame (mono, or colour when colour is set) of the
// main frame's camera frame size, its file format back to the defaults. A
// document made while the program is not under user control leaves it so.
CZylarDoc* NewCameraDocument(bool colour);
// A framed document adopting image (width x height, colour flag). With a
// title it is made frameless, titled, then given its frame.
CZylarDoc* NewDocumentFromImage(ImageHandle image, int width, int height, int colour, const char* title, bool show);
// A frameless document adopting image (null: a document without an image),
// titled when a title is given.
CZylarDoc* CreateDocumentFromImage(ImageHandle image, int width, int height, int colour, const char* title);
// CreateDocumentFromImage with no image, 0 x 0, mono, no title (the
// preview's document).
CZylarDoc* CreateEmptyDocument();

// ---- enumeration ----

// Whether document is one of the template's documents.
bool IsDocumentOpen(const zylar::fw::CDocument* document);
// Open image documents with an image whose width, height and colour flag
// match (INT_MAX, INT_MAX, -1: any).
int CountDocuments(int width = INT_MAX, int height = INT_MAX, int colour = -1);
// The first open image document (template order) whose display name equals
// name without regard to case, or null.
CZylarDoc* FindDocumentByName(const std::string& name);

// One entry of a pick list of open images.
struct ImagePick {
  ImageHandle image = nullptr;
  CZylarDoc* document = nullptr;
  std::string name;  // the display name, with a "/%d" suffix or a copy indent
};

// The open images that fit (width, height, colour as in CountDocuments),
// without the one whose image is excluded (null: none excluded), sorted by
// CompareImageNames. Equal names get "/2", "/3", ... after the first; copies
// ("Copy 2 of X") that follow the image X are indented by two spaces.
// excluded == kPickDocuments: the list is ordered among equal names by
// document rather than by image, and excludes nothing.
inline ImageHandle const kPickDocuments = reinterpret_cast<ImageHandle>(static_cast<std::intptr_t>(-1));
std::vector<ImagePick> BuildImagePickList(ImageHandle excluded, int width = INT_MAX, int height = INT_MAX,
                                          int colour = -1);
// Fills combo box id of dialog with the names and selects preferred (else
// fallback); the document selected, or null. index receives the selection (-1).
CZylarDoc* FillImagePickCombo(zylar::fw::CDialog* dialog, int id, const std::vector<ImagePick>& picks,
                              const CZylarDoc* preferred, const CZylarDoc* fallback, int* index);
