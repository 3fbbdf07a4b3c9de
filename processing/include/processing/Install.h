#pragma once

// Puts the processing dialogs behind their commands: each registers with the
// program's processing registry, so that its command is enabled.
void InstallProcessingDialogs();
