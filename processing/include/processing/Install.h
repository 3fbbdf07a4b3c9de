#pragma once

// Puts the processing dialogs behind their commands: each registers with the
// program's processing registry, so that its command is enabled.
void InstallProcessingDialogs();

// The Setup Calibration dialog behind 32882 and the Batch Process dialog
// behind 32998 (processing/src/InstallBatch.cpp).
void InstallBatchDialogs();
