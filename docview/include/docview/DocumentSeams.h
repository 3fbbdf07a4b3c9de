#pragma once

// What the image document asks of the windows built around it: the New Image
// and save confirmation dialogs, and its image views. Those windows implement
// these interfaces; tests put scripted fakes in their place. User-interface
// thread only.

#include <string>

// The dialogs a document runs.
class DocumentPrompts {
 public:
  virtual ~DocumentPrompts() = default;
  // The New Image dialog (CDlgFileNew): shows width, height and colour (0
  // mono, 1 colour) and, when it ends with OK, leaves the chosen values in
  // them. Returns the dialog's result (IDOK = 1 for OK).
  virtual int RunNewImage(int& width, int& height, int& colour) = 0;
  // The save confirmation (CDlgFileSaveConfirmation) naming the document:
  // 6 save (also a Yes to All given before), 7 do not save (also No to All),
  // 2 cancel the close.
  virtual int RunSaveConfirmation(const std::string& documentName) = 0;
};

// The prompts in use (not owned). Until the dialogs are installed the New
// Image request takes the remembered size and colour as if OK were pressed,
// and the save confirmation is a Yes / No / Cancel message box with the
// framework's "Save changes to %1?".
void SetDocumentPrompts(DocumentPrompts* prompts);
DocumentPrompts& CurrentDocumentPrompts();

// What the document asks of each of its image views (CZylarView implements
// it beside the framework's view; a view without it is only updated).
class ZylarViewHooks {
 public:
  virtual ~ZylarViewHooks() = default;
  // The image's size changed: the zoom is applied again keeping the view's
  // fit mode (RefreshZoom (2)), then the selection is restarted when it no
  // longer lies inside the image (ValidateSelection).
  virtual void RefreshZoomKeepingFit() = 0;
  virtual void ValidateSelection() = 0;
  // Overlay shapes the view holds (the selection not counted).
  virtual int ShapeCount() const = 0;
  // Removes the first line shape (GLYPH_LINE) whose tag is tag; false when
  // there is none.
  virtual bool RemoveLineShape(int tag) = 0;
};
