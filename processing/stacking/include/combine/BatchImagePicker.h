#pragma once

// Puts the Select Images dialog's picking form behind the Batch Process
// dialog's "Select Images...": the open images the user selects, each with
// the display name the list showed.

namespace combine {

void InstallBatchImagePicker();

}  // namespace combine
