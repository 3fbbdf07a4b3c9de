#pragma once

// Error reporting of the main program: every failure reported by a status code
// goes through CErrorReporter::ReportError, which turns the code into a
// string-table text, puts the name of the file, image or document into it,
// appends the location number that the calling site chose, and shows a modal
// box through the platform's message sink. The reporter keeps the last report
// (code, location, the button pressed) for the caller to read, and can be
// silenced. Used on the user-interface thread only.

#include <span>
#include <string>
#include <string_view>

#include "engine/ImageStore.h"

// Formats a string-table text: each "%s" takes the next argument (missing
// arguments are empty), "%%" is a percent sign; nothing else is interpreted,
// so a text or a name holding other '%' sequences is never a hazard.
std::string FormatTableText(std::string_view format, std::initializer_list<std::string_view> args);

// Every box of the reporter goes through the application's message box,
// zylar::platform::MessageBoxText (platform/MessageSink.h) with help id 0: the
// one route of the program, which the application object sets with
// zylar::platform::SetMessageBoxRoute. A box not shown beeps MB_ICONERROR.

// MessageBeep(MB_ICONWARNING); returns 1.
int WarningBeep();

// 0 when ok, else WarningBeep() and 1.
int CheckOrBeep(bool ok);

// The error state of the application object and its reporter.
class CErrorReporter {
 public:
  // Reports code at location (-1: none) with name (null: none). Returns 0 for
  // code 1 (success, nothing shown) and 1 otherwise.
  int ReportError(ImageStatus code, int location, const char* name);

  // Shows the table message `id` with the icon style; sets the answer.
  void ShowErrorMessage(int id, unsigned iconStyle);
  // Shows "Internal application error  [code, location]"; the answer stays.
  void ShowInternalError(ImageStatus code, int location);

  void SetErrorsSilent(bool silent) { m_silent = silent; }
  bool ErrorsSilent() const { return m_silent; }
  // Style bits OR-ed into every table message outside -899..-892 (MB_OKCANCEL
  // while several files are opened at once); 0 normally.
  void SetErrorBoxStyle(unsigned style) { m_extraStyle = style; }
  unsigned ErrorBoxStyle() const { return m_extraStyle; }

  ImageStatus LastCode() const { return m_code; }
  int LastLocation() const { return m_location; }
  // The button of the last shown table message; 1 when a report begins, 0
  // when its box could not be shown.
  int LastAnswer() const { return m_answer; }

 private:
  std::string m_name;  // of the report in progress (empty when it has none)
  int m_location = -1;
  unsigned m_extraStyle = 0;
  int m_answer = 1;
  ImageStatus m_code = 1;
  bool m_silent = false;
};

// The application's reporter (one per process).
CErrorReporter& AppErrorReporter();

// The reporters for any caller, through AppErrorReporter(). Each returns 0 for
// code 1 and 1 otherwise.
int ReportError(ImageStatus code, int location, const char* name);
// documentName: the document's display name (CZylarDoc::GetImageName).
int ReportDocumentError(ImageStatus code, int location, std::string_view documentName);
// The name is the display name of the document that shows the image (see
// SetImageNameLookup); a null handle reports without a name.
int ReportImageError(ImageStatus code, int location, ImageHandle image);
// For operations over lists of files: when the code is not 1 and failingList
// is 0..5, the name is prefix and the last path component of
// files[failingIndex] (quotes removed) joined by "%s %s"; an index outside the
// list gives the prefix alone. Otherwise the name is empty.
int ReportFileListError(ImageStatus code, int location, std::span<const std::string> files, int failingList,
                        int failingIndex, std::string_view prefix);

// The message id of a code: 0 for 1, the table's id for the codes -898..-654
// of the table (but -661), 29069 ("Internal application error") otherwise.
int ErrorMessageId(ImageStatus code);

// The document layer tells the reporter how an image handle is named
// (GetImageNameOfHandle). Until it does, every image is "Unknown_Image".
using ImageNameLookup = std::string (*)(ImageHandle image);
void SetImageNameLookup(ImageNameLookup lookup);
