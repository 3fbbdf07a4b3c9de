#pragma once

// The shell's parts that work on image documents, installed into the
// program: the camera image arrival (the main frame's camera handlers) and
// the FITS Header window (made by the main frame at its creation).

namespace zylar::docshell {

void InstallDocumentShell();

}  // namespace zylar::docshell
