/*
 * Implements the image document, which owns one engine image through a handle and keeps the size,
 * colour, file format and stretch data that belong to it. Creation runs through one shared
 * request: a caller fills it and sets a mode, the template makes a document, OnNewDocument
 * consumes the request, and a reset clears what is left. Open and save work on shared option
 * records, so the document puts its remembered format in before a save and takes back what was
 * really used. Every document also counts as an automation lock from construction until the user
 * takes control, the last reference goes or it is destroyed.
 */
#include "docview/ZylarDoc.h"

#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "app/AppIds.h"
#include "app/FileChooser.h"
#include "app/MainFrame.h"
#include "app/ZylarApp.h"
#include "docview/ChildFrame.h"
#include "docview/DocViewIds.h"
#include "docview/DocumentSeams.h"
#include "docview/ZylarView.h"
#include "engine/CameraTransfer.h"
#include "engine/Utilities.h"
#include "framework/DialogItems.h"
#include "framework/Format.h"
#include "framework/Services.h"
#include "framework/Strings.h"
#include "platform/MessageSink.h"
#include "shell/ErrorReport.h"
#include "shell/Settings.h"

namespace zf = zylar::fw;
namespace zp = zylar::platform;
using namespace zylar::docview;

namespace {

std::string Text(int id) { return std::string(zf::LoadText(id)); }

// One record serves the whole program, so only one creation can be pending at a time. It is built
// on first use.
NewDocumentRequest& Request() {
  static NewDocumentRequest request;
  return request;
}

// Raised once by each constructed document and lowered once when that document gives its lock up.
int g_automationLocks = 0;
// Counts up and is never handed out twice, which lets CloseFromCommand tell two documents apart
// even at the same address.
std::uint64_t g_nextSerial = 1;

// The texts the colour conversions fail with (the automation errors of the
// scripting interface, code 0xFFFF, shown here as messages).
constexpr const char* kOutOfMemory = "Out of memory";
constexpr const char* kImageNotAvailable = "Image Not Available";

// The constant false lets a conversion show its message and fail in one return statement.
bool ShowConversionFailure(const char* text) {
  zp::MessageBoxText(text, zp::MB_OK | zp::MB_ICONERROR, 0);
  return false;
}

// The default prompts: the remembered New Image values as if OK were
// pressed, and the framework's own question for the confirmation.
class DefaultPrompts final : public DocumentPrompts {
 public:
  // The three references stay untouched, so OnNewDocument goes on with the values it read from the
  // settings.
  int RunNewImage(int&, int&, int&) override { return zp::IDOK; }
  int RunSaveConfirmation(const std::string& name) override {
    return zp::MessageBoxText(zf::FormatPositional(zf::LoadText(zf::text_id::kAskToSave), name),
                              zp::MB_YESNOCANCEL | zp::MB_ICONWARNING, 0);
  }
};

// Borrowed, not owned. While it is null, CurrentDocumentPrompts falls back to DefaultPrompts.
DocumentPrompts* g_prompts = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// The pending request and the prompts

const NewDocumentRequest& PendingNewDocument() { return Request(); }

// Merges into the pending request instead of replacing it. A null source leaves the source and
// region as they are, and width and height both at INT_MAX leave the image fields alone. A region
// copy passes INT_MAX twice, for instance, and so sets only the source part. A mode of -1 means
// the rest mode.
void SetNewDocumentMode(int mode, CZylarDoc* source, const ImageRect* region, ImageHandle image, int width,
                        int height, int colour) {
  SetNewDocumentMode(mode == -1 ? kNewDocumentRest : mode);
  NewDocumentRequest& r = Request();
  if (source) {
    r.source = source;
    // The rectangle is copied, so the caller's pointer need not outlive the call. An empty
    // optional stands for the whole image.
    r.region = region ? std::optional<ImageRect>(*region) : std::nullopt;
  }
  if (!(width == INT_MAX && height == INT_MAX)) {
    r.image = image;
    r.width = width;
    r.height = height;
    r.colour = colour;
  }
}

void ResetNewDocumentMode() {
  // Nothing of one creation may reach the next: no source, region or image
  // stays behind, also when the creation failed before reading them.
  SetNewDocumentMode(kNewDocumentRest);
  Request() = NewDocumentRequest{};
}

void SetDocumentPrompts(DocumentPrompts* prompts) { g_prompts = prompts; }

DocumentPrompts& CurrentDocumentPrompts() {
  static DefaultPrompts defaults;
  return g_prompts ? *g_prompts : defaults;
}

int AutomationLockCount() { return g_automationLocks; }

// ---------------------------------------------------------------------------
// Lookups over the open documents

std::vector<CZylarDoc*> OpenImageDocuments() {
  // The list is empty when there is no application or template yet. Its pointers are borrowed and
  // hold only as long as the documents stay open.
  std::vector<CZylarDoc*> out;
  CZylarApp* app = GetApp();
  if (!app || !app->GetDocTemplate()) return out;
  for (zf::CDocument* d : app->GetDocTemplate()->Documents())
    if (auto* doc = dynamic_cast<CZylarDoc*>(d)) out.push_back(doc);
  return out;
}

CZylarDoc* FindDocumentByImage(ImageHandle h) {
  // Documents without an image hold a null handle too, so a null search would otherwise match the
  // first of them.
  if (!h) return nullptr;
  for (CZylarDoc* doc : OpenImageDocuments())
    if (doc->image == h) return doc;
  return nullptr;
}

std::string GetImageNameOfHandle(ImageHandle h) {
  const CZylarDoc* doc = FindDocumentByImage(h);
  return doc ? doc->GetImageName() : Text(text::kUnknownImage);
}

// Compares addresses and never reads through the pointer, so it can be asked about a document that
// may already be destroyed.
bool DocumentExists(const zf::CDocument* document) {
  CZylarApp* app = GetApp();
  if (!document || !app || !app->GetDocTemplate()) return false;
  // Kept in one variable so that begin and end belong to the same list.
  const auto docs = app->GetDocTemplate()->Documents();
  return std::find(docs.begin(), docs.end(), document) != docs.end();
}

void RegisterDocumentClasses() {
  CZylarApp::SetDocumentFactories([] { return std::make_unique<CZylarDoc>(); }, [] { return new CChildFrame; },
                                  [] { return new CZylarView; });
  // Lets code that knows only an image handle find the name of the document that holds it.
  SetImageNameLookup(&GetImageNameOfHandle);
}

// ---------------------------------------------------------------------------
// Construction

CZylarDoc::CZylarDoc() : m_serial(g_nextSerial++) {
  // The matching release is in ReleaseAutomationLock, reached from TakeUserControl, OnFinalRelease
  // or the destructor, whichever comes first.
  ++g_automationLocks;
  m_holdsAutomationLock = true;
  BindCommands();
}

CZylarDoc::~CZylarDoc() {
  ReleaseAutomationLock();
  // A closed document has already cleared its handle, so this frees the image only when the
  // document is destroyed without OnCloseDocument.
  if (image) IPR_DeleteImage(&image);
}

void CZylarDoc::ReleaseAutomationLock() {
  // The flag makes a repeated call harmless: however many paths release, the count drops once per
  // document.
  if (!m_holdsAutomationLock) return;
  m_holdsAutomationLock = false;
  if (g_automationLocks > 0) --g_automationLocks;
}

void CZylarDoc::TakeUserControl() {
  if (CZylarApp* app = GetApp()) app->SetUserControl(true);
  ReleaseAutomationLock();
  automationReleased = 1;
}

void CZylarDoc::OnFinalRelease() {
  CZylarApp* app = GetApp();
  // A document that still holds its own lock keeps the count at 1 or more, so it goes on to
  // release below. With no lock left and no user control, nothing is changed here.
  const bool mayExit = AutomationLockCount() == 0 && !(app && app->UserControl());
  if (mayExit) return;
  ReleaseAutomationLock();
  automationReleased = 1;
}

void CZylarDoc::BindCommands() {
  using namespace zylar::app;
  OnCommand(cmd::kSave, [this] { DoFileSave(); });
  // The empty path forces the file dialog, and true makes the document adopt the chosen name.
  OnCommand(cmd::kSaveAs, [this] { DoSave(std::string(), true); });
  OnCommand(cmd::kClose, [this] { CloseFromCommand(); });
  // In both UndoRedo and UpdateUndoMenu, 1 stands for undo and 2 for redo.
  OnCommand(cmd::kUndo, [this] { UndoRedo(1); });
  OnCommand(cmd::kRedo, [this] { UndoRedo(2); });
  OnUpdate(cmd::kUndo, [this](zf::CmdUI& ui) { UpdateUndoMenu(ui, 1); });
  OnUpdate(cmd::kRedo, [this](zf::CmdUI& ui) { UpdateUndoMenu(ui, 2); });
  BindImageCommands();
}

void CZylarDoc::CloseFromCommand() {
  // False means the user cancelled or a wanted save failed, and the document then stays open.
  if (!SaveModified()) return;
  // The document goes away after its command has returned (the handler
  // running now is its own); the serial tells it from a later document that
  // might take its address meanwhile.
  CZylarDoc* doc = this;
  const std::uint64_t serial = m_serial;
  QTimer::singleShot(0, [doc, serial] {
    // The order of the tests matters: DocumentExists only compares the address, and the serial may
    // be read only once that has shown a live document there.
    if (DocumentExists(doc) && doc->m_serial == serial && doc->GetDocTemplate())
      doc->GetDocTemplate()->CloseDocument(doc);
  });
}

// A handle that is not null is not enough, because the engine must also still have a slot for it.
bool CZylarDoc::HasImage() const { return image && IPR_FindImageSlot(image); }

void CZylarDoc::ReportError(int code, int location) const { ReportDocumentError(code, location, GetImageName()); }

// The handle comes by value, so the engine gets the address of this local copy and the caller's
// variable keeps its old value.
void CZylarDoc::FreeLeftImage(ImageHandle left) const {
  // A failed read or copy may leave its new image to the caller.
  if (left && left != image) IPR_DeleteImage(&left);
}

// ---------------------------------------------------------------------------
// Creation

void CZylarDoc::SetDocumentSize(int newWidth, int newHeight) {
  width = newWidth;
  height = newHeight;
  // The current point starts at the centre: 256 by 256 gives (128, 128), and an odd 255 rounds
  // down to 127.
  currentPoint = zf::CPoint{newWidth / 2, newHeight / 2};
}

bool CZylarDoc::NewBlankImage(int newWidth, int newHeight, int newColour) {
  SetDocumentSize(newWidth, newHeight);
  colour = newColour;
  const int size[2] = {newWidth, newHeight};
  ImageStatus code;
  {
    // The inner block ends the wait cursor before an error can be reported.
    zf::WaitCursor wait;
    code = IPR_NewImage(size, newColour, &image);
  }
  if (code != IPR_OK) {
    FreeLeftImage(image);
    image = nullptr;
    ReportImageError(code, location::kNewImage, nullptr);
    return false;
  }
  return true;
}

// The mode picks where the pixels come from: 3 copies from another document, 4 adopts a finished
// image, 5 and 6 make a blank one of the camera frame's size, and the others make a blank one at
// 256 by 256 or at the size asked for.
bool CZylarDoc::OnNewDocument() {
  if (!CDocument::OnNewDocument()) return false;
  NewDocumentRequest& request = Request();
  const int mode = GetNewDocumentMode();
  switch (mode) {
    case 3: {
      CZylarDoc* source = request.source;
      const std::optional<ImageRect> region = request.region;
      // Cleared before anything can fail, so no way out of this case leaves a source behind for
      // the next creation.
      request.source = nullptr;
      request.region.reset();
      // The source may have closed since the request was made, so it is checked before it is read.
      if (!source || !DocumentExists(source)) return false;
      // Must come before rect is built: it brings in the source's width and height, which form the
      // default rectangle of the whole image.
      CopyAttributes(source, false);
      ImageRect rect{0, 0, width, height};
      if (region) {
        // Right and bottom are exclusive: a region from (10, 20) to (110, 70) gives 100 by 50.
        // This also replaces the copied current point with the centre of the new image, here (50,
        // 25).
        SetDocumentSize(region->right - region->left, region->bottom - region->top);
        rect = *region;
      }
      ImageHandle copy = nullptr;
      ImageStatus code;
      {
        zf::WaitCursor wait;
        code = IPR_CopyRect(source->image, &rect, &copy);
      }
      if (code != IPR_OK) {
        FreeLeftImage(copy);
        image = nullptr;
        ReportDocumentError(code, location::kRegionCopy, source->GetImageName());
        return false;
      }
      // The handle is taken over only after the copy succeeded, and from then on this document
      // deletes it.
      image = copy;
      NameAsCopy(source);
      return true;
    }
    case 4:
      // The document becomes the holder of a ready image and will delete it on closing. The
      // request is emptied right after, so a second document cannot adopt the same handle.
      image = request.image;
      colour = request.colour;
      SetDocumentSize(request.width, request.height);
      request.image = nullptr;
      // INT_MAX in both sizes is the mark for "no image given" that SetNewDocumentMode also uses.
      request.width = INT_MAX;
      request.height = INT_MAX;
      request.colour = -1;
      return true;
    case 5:
    case 6: {
      CMainFrame* frame = GetMainFrame();
      if (!frame) return false;
      if (!NewBlankImage(frame->cameraFrameWidth, frame->cameraFrameHeight, mode == 6 ? 1 : 0)) return false;
      // A colour image made from a one-shot-colour camera.
      if (mode == 6) IPR_FindImageSlot(image)->colour = 3;
      return true;
    }
    default: break;
  }
  // These values stand when the mode does not ask the user: a mono image of 256 by 256.
  int newWidth = 256, newHeight = 256, newColour = 0;
  if (mode == kNewDocumentAsk) {
    newWidth = GetSettingInt(row::kNewWidth);
    newHeight = GetSettingInt(row::kNewHeight);
    newColour = GetSettingInt(row::kNewColour);
    if (CurrentDocumentPrompts().RunNewImage(newWidth, newHeight, newColour) != zp::IDOK) {
      SetLastProcessingResult(0);
      return false;
    }
    SetSettingInt(row::kNewWidth, newWidth);
    SetSettingInt(row::kNewHeight, newHeight);
    SetSettingInt(row::kNewColour, newColour);
    // Read back after writing, so the image is made with the values as the settings hold them, not
    // as the prompt returned them.
    newWidth = GetSettingInt(row::kNewWidth);
    newHeight = GetSettingInt(row::kNewHeight);
    newColour = GetSettingInt(row::kNewColour);
  }
  if (!NewBlankImage(newWidth, newHeight, newColour != 0 ? 1 : 0)) return false;
  // The copy, hand-over and camera cases return before they reach this call.
  ImageChanged(0, 1, 0, false);
  return true;
}

// Builds the title from the highest copy number in use for the same base name. If "X" is copied
// while its copies 1 and 2 are open, the new one gets number 3.
void CZylarDoc::NameAsCopy(const CZylarDoc* source) {
  if (!source) return;
  const std::string& title = source->GetTitle();
  int prefixLength = 0;
  int number = zf::ParseCopyPrefix(title, &prefixLength);
  // The source's own prefix is cut off first, so a copy of a copy counts on from the same base
  // instead of stacking prefixes.
  const std::string base = number > 0 ? title.substr(static_cast<std::size_t>(prefixLength)) : title;
  for (const CZylarDoc* other : OpenImageDocuments()) {
    // The source's number is already the starting value, and this document has not got its copy
    // title yet.
    if (other == source || other == this) continue;
    int length = 0;
    const int n = zf::ParseCopyPrefix(other->GetTitle(), &length);
    // The bases must match, so copies of other images do not push the number up.
    if (n > number && other->GetTitle().substr(static_cast<std::size_t>(length)) == base) number = n;
  }
  std::string prefix = zf::FormatPrintf(Text(text::kCopyPrefix), number + 1);
  if (number == 0) {
    // The first copy is "Copy of X".
    const std::size_t one = prefix.find("1 ");
    // With number 0 the prefix was formatted with 1, so the digit and the space after it are taken
    // out. A prefix text without "1 " stays as it is.
    if (one != std::string::npos) prefix.erase(one, 2);
  }
  SetTitle(prefix + base);
}

// A null rect copies the whole image. The empty file name makes the template create a document,
// whose OnNewDocument then finds mode 3 and this document as its source.
CZylarDoc* CZylarDoc::NewDocumentFromRegion(const ImageRect* rect) {
  CZylarApp* app = GetApp();
  if (!app || !app->GetDocTemplate()) return nullptr;
  SetNewDocumentMode(3, this, rect, nullptr, INT_MAX, INT_MAX, -1);
  zf::CDocument* made = app->GetDocTemplate()->OpenDocumentFile(std::string(), false);
  // Runs before the result is looked at, so the request is cleared after a failure as well.
  ResetNewDocumentMode();
  auto* doc = dynamic_cast<CZylarDoc*>(made);
  // Gives up the automation lock the new document took in its constructor.
  if (doc) doc->TakeUserControl();
  return doc;
}

zf::CView* CZylarDoc::OpenInNewFrame(const std::string& path) {
  zf::CDocTemplate* tmpl = GetDocTemplate();
  if (!tmpl) return nullptr;
  const bool autoDelete = AutoDelete();
  // While the frame is being made, losing a view must not delete this document. The former setting
  // comes back whether or not a frame was made.
  SetAutoDelete(false);
  zf::CChildFrame* frame = tmpl->CreateNewFrame(this);
  SetAutoDelete(autoDelete);
  if (!frame) return nullptr;
  // Shown from now on: the contrast a hidden update left open is measured.
  if (m_contrastPending) MeasureContrast();
  if (!path.empty()) SetPathName(path, false);
  frame->setWindowTitle(QString::fromStdString(GetTitle()));
  // Only the view inside the new frame is initialised, because other views of the document already
  // have their zoom and place. It happens before the frame is shown.
  for (zf::CView* v : Views())
    if (v->GetParentFrame() == frame) v->OnInitialUpdate();
  frame->show();
  frame->activateWindow();
  return GetFirstView();
}

// ---------------------------------------------------------------------------
// Open

bool CZylarDoc::OnOpenDocument(const std::string& path) {
  zf::WaitCursor wait;
  FileOptions& options = TheFileOptions().open;
  options.name = path;
  // With no format chosen, the extension decides. The record is shared, so the format goes back to
  // none below, or the next file would be read in this file's format.
  const bool byExtension = options.format == kImageFormatNone;
  if (byExtension) options.format = IPR_FormatFromExtension(path, nullptr);
  ImageHandle read = nullptr;
  const ImageStatus code = IPR_OpenImageFile(&options, &read);
  calibrated = 0;
  // Must run before the format is put back to none, so that the document remembers the format
  // really used.
  TakeFileFormat(0, options);
  if (byExtension) options.format = kImageFormatNone;
  options.name.clear();
  if (code != IPR_OK) {
    FreeLeftImage(read);
    image = nullptr;
    ::ReportError(code, location::kOpen, path.c_str());
    return false;
  }
  image = read;
  // Tells DoSave that the image has a file behind it, so a plain save need not open the dialog.
  fromFile = 1;
  colour = options.colour != 0 ? 1 : 0;
  SetDocumentSize(options.width, options.height);
  // A warning only: the image is already taken over and the open still succeeds.
  if (options.addedConstant > 0)
    zp::MessageBoxText(zf::FormatPrintf(Text(text::kNegativePixels), static_cast<double>(options.addedConstant)),
                       zp::MB_OK | zp::MB_ICONWARNING, 0);
  ImageChanged(4, 1, 0, false);
  return true;
}

// ---------------------------------------------------------------------------
// Save

bool CZylarDoc::DoSave(const std::string& path, bool replace) {
  // Saves in four steps: check the format against the image, ask for a name if needed, write
  // through OnSaveDocument, then adopt the written path and format. An empty path asks for a name,
  // and replace decides whether the document moves to the new file.
  FileOptions& options = TheFileOptions().save;
  PutFileFormat(options);
  options.name = path;
  options.rangeWarning = 0;
  ImageStatus check;
  {
    zf::WaitCursor wait;
    check = IPR_GeFileSaveInf(image, &options, nullptr);
  }
  if (check != IPR_OK) ReportError(check, location::kSaveCheck);
  // A dialog is forced by a range warning, unless errors are silenced, and by an image with
  // fromFile at 0. In both cases even a path given by the caller is only replaced by what the
  // dialog returns.
  const bool needDialog = (options.rangeWarning != 0 && !AppErrorReporter().ErrorsSilent()) || fromFile == 0;
  options.rangeWarning = needDialog ? 1 : 0;
  options.name.clear();

  std::string name = path;
  if (name.empty() || needDialog) {
    name = GetPathName();
    if (replace && name.empty()) {
      name = GetTitle();
      // A title can hold characters a file name cannot, so it is cut at the first of them: "M31:
      // red" is offered as "M31".
      const std::size_t bad = name.find_first_of("/\\:*?<>");
      if (bad != std::string::npos) name.erase(bad);
    }
    CZylarApp* app = GetApp();
    std::vector<std::string> chosen;
    // The shared save dialog's run record is the dialogs' own; until they
    // exist the prompt gets none.
    if (!app || !app->PromptFileNames(name, replace ? text::kSaveAsTitle : text::kSaveCopyTitle, kOfnShareAware,
                                      FileDialogKind::Save, nullptr, chosen))
      return false;
  }
  if (!name.empty() && name.back() == '.') name.pop_back();

  bool saved;
  {
    zf::WaitCursor wait;
    // Emptied first, so that a value found afterwards surely comes from this save.
    writtenPath.clear();
    saved = OnSaveDocument(name);
  }
  if (!saved) {
    // Saves write a temporary file beside the target and rename it only on
    // success: a failed save has left no file of its own, and the name may
    // be a file the user chose to replace, so nothing is deleted here.
    writtenPath.clear();
    return false;
  }
  // Uses the path the engine reports rather than the one asked for, since the two may differ.
  // Without replace, the document keeps its old path.
  if (replace && !writtenPath.empty()) SetPathName(writtenPath, true);
  writtenPath.clear();
  // Kind 3 also remembers the format option and auto stretch, which an open does not supply.
  TakeFileFormat(3, options);
  return true;
}

bool CZylarDoc::OnSaveDocument(const std::string& path) {
  zf::WaitCursor wait;
  FileOptions& options = TheFileOptions().save;
  options.name = path;
  std::string written;
  const ImageStatus code = IPR_SaveImageFile(image, &options, &written);
  // Hands the real path to DoSave, which decides whether the document adopts it.
  writtenPath = written;
  options.name.clear();
  if (code != IPR_OK) {
    ::ReportError(code, location::kSave, written.c_str());
    return false;
  }
  const std::string fileName = IPR_GetFileName(written);
  if (!fileName.empty()) SetTitle(fileName);
  fromFile = 1;
  SetModifiedFlag(false);
  ImageChanged(9, 0, 0, false);
  ShowInHeaderWindow();
  return true;
}

// True lets the closing go on and false stops it. Thumbnail scratch images never ask.
bool CZylarDoc::SaveModified() {
  if (isPreviewScratch) return true;
  const SaveAllState& state = TheSaveAllState();
  if (state.remaining == -1) {
    // Save All: every image, modified or not; one that fails does not stop
    // the others.
    DoFileSave();
    return true;
  }
  // An answer of 0 leaves the question to the framework. Any other value asks through the prompts
  // here, and only for a modified image.
  if (state.toAllAnswer == 0) return CDocument::SaveModified();
  if (!IsModified()) return true;
  std::string name = GetPathName().empty() ? GetTitle() : IPR_GetFileName(GetPathName());
  if (name.empty()) name = Text(text::kUntitled);
  switch (CurrentDocumentPrompts().RunSaveConfirmation(name)) {
    case zp::IDCANCEL: return false;
    case zp::IDYES: return DoFileSave();
    // Any answer other than Yes or Cancel closes the document without saving.
    default: return true;
  }
}

// ---------------------------------------------------------------------------
// Close

void CZylarDoc::OnCloseDocument() {
  if (image) {
    ImageStatus code;
    {
      zf::WaitCursor wait;
      code = IPR_DeleteImage(&image);
    }
    if (code != IPR_OK) ReportError(code, location::kClose);
    // Cleared even when the deletion failed, so the destructor does not try the same handle again.
    image = nullptr;
  }
  // With these null, DocumentDisplayBitmap gives an empty bitmap and a view that still paints
  // draws no image.
  displayBits = nullptr;
  displayInfo = nullptr;
  displayBytes = 0;
  fromFile = 0;
  FreeHistogramBitmap();
  if (isPreviewScratch) SetModifiedFlag(false);
  // Must stay last: the framework may destroy the document in this call, so no member may be
  // touched after it.
  CDocument::OnCloseDocument();
}

// ---------------------------------------------------------------------------
// Names

std::string CZylarDoc::GetImageName() const {
  if (isPreviewScratch) return Text(text::kThumbnailImage);
  std::string name;
  // The path takes precedence over the title, so a saved image is named after its file.
  IPR_SplitPath(GetPathName().empty() ? GetTitle().c_str() : GetPathName().c_str(), &name, nullptr);
  return name.empty() ? Text(text::kUnknownImage) : name;
}

std::string CZylarDoc::GetFileBaseName() const {
  const std::string name = GetImageName();
  const std::size_t dot = name.rfind('.');
  // Cuts at the last dot only: "M31.old.fit" gives "M31.old".
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string CZylarDoc::GetFileExtension() const {
  const std::string name = GetImageName();
  const std::size_t dot = name.rfind('.');
  // The dot is part of the result: "M31.old.fit" gives ".fit", and a name without a dot gives an
  // empty string.
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

zf::CView* CZylarDoc::GetFirstView() const { return Views().empty() ? nullptr : Views().front(); }

// ---------------------------------------------------------------------------
// Attributes

namespace {

void CopyStretchRecord(ScreenStretchState& to, const ScreenStretchState& from) {
  to.valid = from.valid;
  // An invalid source passes on only its flag, and the old values stay behind unused.
  if (!from.valid) return;
  to.mode = from.mode;
  to.low = from.low;
  to.high = from.high;
  to.lowBin = from.lowBin;
  to.highBin = from.highBin;
}

bool StretchRecordsEqual(const ScreenStretchState& a, const ScreenStretchState& b) {
  if (a.valid != b.valid) return false;
  // Two invalid records are equal whatever values they still hold, which matches how
  // CopyStretchRecord leaves them.
  if (!a.valid && !b.valid) return true;
  return a.mode == b.mode && a.low == b.low && a.high == b.high && a.lowBin == b.lowBin && a.highBin == b.highBin;
}

}  // namespace

// With keepSize the document keeps its own width, height and colour, which describe its own
// pixels, and takes just the other attributes.
void CZylarDoc::CopyAttributes(const CZylarDoc* source, bool keepSize) {
  if (!source) return;
  if (!keepSize) {
    width = source->width;
    height = source->height;
    colour = source->colour;
  }
  currentPoint = source->currentPoint;
  zoom = source->zoom;
  calibrated = source->calibrated;
  // The known flags are always copied but their values only when set, so a format this document
  // had before is marked unknown if the source has none.
  fileFormat.formatKnown = source->fileFormat.formatKnown;
  fileFormat.optionKnown = source->fileFormat.optionKnown;
  if (source->fileFormat.formatKnown == 1) {
    fileFormat.format = source->fileFormat.format;
    fileFormat.sampleType = source->fileFormat.sampleType;
  }
  if (source->fileFormat.optionKnown == 1) {
    fileFormat.formatOption = source->fileFormat.formatOption;
    fileFormat.autoStretch = source->fileFormat.autoStretch;
  }
  CopyStretchState(source, false);
}

void CZylarDoc::CopyStretchState(const CZylarDoc* source, bool skipCurrent) {
  if (!source) return;
  CopyStretchRecord(savedManualStretch, source->savedManualStretch);
  if (!skipCurrent) CopyStretchRecord(stretch, source->stretch);
}

bool CZylarDoc::CompareStretchState(const CZylarDoc* other, bool currentOnly) const {
  if (!other) return false;
  if (!StretchRecordsEqual(stretch, other->stretch)) return false;
  return currentOnly || StretchRecordsEqual(savedManualStretch, other->savedManualStretch);
}

// Kind 0 follows an open and kind 3 a save; other kinds are ignored.
void CZylarDoc::TakeFileFormat(int kind, const FileOptions& options) {
  if (kind != 0 && kind != 3) return;
  fileFormat.format = options.format;
  fileFormat.sampleType = options.sampleType;
  fileFormat.formatKnown = 1;
  if (kind == 3) {
    // Guards the index into the per-format choices. A format outside the table gets option 0.
    const bool known = options.format >= 0 && options.format < kImageFormatCount;
    fileFormat.formatOption = known ? options.formatChoices[options.format] : 0;
    fileFormat.autoStretch = options.autoStretch;
    fileFormat.optionKnown = 1;
  }
}

void CZylarDoc::PutFileFormat(FileOptions& options) const {
  // The format goes in first because the option below is stored under whatever format the record
  // then holds.
  if (fileFormat.formatKnown) {
    options.format = fileFormat.format;
    options.sampleType = fileFormat.sampleType;
  }
  if (fileFormat.optionKnown) {
    if (options.format >= 0 && options.format < kImageFormatCount)
      options.formatChoices[options.format] = fileFormat.formatOption;
    options.autoStretch = fileFormat.autoStretch;
  }
}

void CZylarDoc::ResetFileFormat() {
  // The values are positional and must follow the member order of DocumentFileFormat.
  fileFormat = DocumentFileFormat{1, kImageFormatFits, 1, 1, 0, 0};
}

bool CZylarDoc::AttachThumbnail(ThumbnailPreview* window) {
  // One preview at a time: a second window is refused and the first stays attached.
  if (!window || preview) return false;
  preview = window;
  return true;
}

bool CZylarDoc::DetachThumbnail(ThumbnailPreview* window) {
  // Only the attached window can detach, so a refused one cannot cut off another's link.
  if (!window || preview != window) return false;
  preview = nullptr;
  return true;
}

// ---------------------------------------------------------------------------
// Colour

bool CZylarDoc::SetColor(int newColour) {
  // Converts in place between mono and colour. A request for the kind the image already has
  // succeeds without touching pixels or flags.
  ImageSlot* slot = HasImage() ? IPR_FindImageSlot(image) : nullptr;
  if (!slot) return ShowConversionFailure(kImageNotAvailable);
  const bool isColour = slot->colour != 0;
  if ((newColour != 0) == isColour) return true;
  if (newColour != 0) {
    ImageStatus code;
    {
      zf::WaitCursor wait;
      code = IPR_MonoToColor(image, 0);
    }
    if (code != IPR_OK) return ShowConversionFailure(kOutOfMemory);
    colour = 1;
  } else {
    std::size_t count = 0;
    if (!IPR_PlaneCount(slot->width, slot->height, &count) || !slot->redPlane || !slot->greenPlane ||
        !slot->bluePlane)
      return ShowConversionFailure(kImageNotAvailable);
    {
      zf::WaitCursor wait;
      float* r = slot->redPlane;
      const float* g = slot->greenPlane;
      const float* b = slot->bluePlane;
      // The average is written over the red plane, so no further memory is needed: 30, 60 and 90
      // become 60. It must finish before green and blue are freed.
      for (std::size_t i = 0; i < count; ++i) r[i] = (r[i] + g[i] + b[i]) / 3.0f;
      float *mono = nullptr, *red = nullptr, *green = nullptr, *blue = nullptr;
      IPR_DetachPlanes(slot, &mono, &red, &green, &blue);
      IPR_FreePlane(green);
      IPR_FreePlane(blue);
      // The former red plane, now holding the averages, returns as the mono plane.
      IPR_AttachPlanes(slot, red, nullptr, nullptr, nullptr);
    }
    slot->colour = 0;
    colour = 0;
  }
  IPR_InvalidateSlot(slot);
  ImageChanged(0, 1, 0, false);
  // Comes after ImageChanged, so the document ends up unmodified and a conversion alone raises no
  // save question.
  SetModifiedFlag(false);
  return true;
}

bool CZylarDoc::SynthesizeColor() {
  ImageSlot* slot = HasImage() ? IPR_FindImageSlot(image) : nullptr;
  // Works only on a mono frame, because its single plane is the raw input of the synthesis.
  if (!slot || slot->colour != 0 || !slot->monoPlane) return false;
  const zylar::engine::DoColorSynthesisProc synthesis = zylar::engine::DoColorSynthesis;
  if (!synthesis) return false;
  std::size_t count = 0;
  if (!IPR_PlaneCount(slot->width, slot->height, &count)) return false;
  // Every new plane is had before the raw plane is taken out, so a frame
  // that cannot be synthesised stays the mono frame it was.
  float* red = IPR_AllocPlane(count, false);
  if (!red || IPR_MonoToColor(image, 1) != IPR_OK) {
    IPR_FreePlane(red);
    return ShowConversionFailure(kOutOfMemory);
  }
  colour = 1;
  // After the conversion the raw data sits in the red slot. It is swapped for the new plane so
  // that synthesis can read it while writing all three colours, and is freed only afterwards.
  float* raw = slot->redPlane;
  slot->redPlane = red;
  synthesis(slot->width, slot->height, raw, slot->redPlane, slot->greenPlane, slot->bluePlane);
  IPR_FreePlane(raw);
  IPR_InvalidateSlot(slot);
  ImageChanged(0, 1, 0, false);
  return true;
}

void CZylarDoc::ReloadCameraImage(int cameraRole, int frameWidth, int frameHeight, int planeKind, int libraryWidth,
                                  int libraryHeight) {
  fileFormat.formatOption = 0;
  {
    zf::WaitCursor wait;
    // Brings the image to the kind of the incoming frame before the camera data is copied in: any
    // planeKind other than 0 means colour.
    SetColor(planeKind != 0 ? 1 : 0);
    IPR_ImageFromCamera(cameraRole, image, frameWidth, frameHeight, planeKind, libraryWidth, libraryHeight);
  }
  // Sizes are compared first because SetDocumentSize also moves the current point to the centre,
  // which a frame of unchanged size should not do.
  if (const ImageSlot* slot = HasImage() ? IPR_FindImageSlot(image) : nullptr)
    if (slot->width != width || slot->height != height) SetDocumentSize(slot->width, slot->height);
  calibrated = 0;
}
