/*
 * Joins the dialog window to the align-and-combine core: the run and the input check pass on to
 * AlignCombineRun, and the settings calls move the options to and from stored values. A document
 * opened for a record without an open image is held in TempDocument until it is released here.
 */
#include "combine/DlgProcAlign.h"

#include <QPoint>

CDlgProcAlign::CDlgProcAlign(int imageCount, QWidget* parent)
    : CDlgTemplate(kDialogId, parent), AlignCombineRun(imageCount) {
  // No preview place in the template; a failed OK keeps the records open.
  m_nPreviewTemplate = 0;
  m_bKeepOpenOnFailure = 1;
}

CDlgProcAlign::~CDlgProcAlign() { ReleaseTempDocument(); }

bool CDlgProcAlign::Process(ImageHandle image, bool) { return AlignCombineRun::Process(image, 0); }

bool CDlgProcAlign::ValidateInput(bool) { return AlignCombineRun::ValidateInput(0); }

void CDlgProcAlign::LoadSettings() {
  IncPix = ReadSettingFloat("IncPix", 0.0f, 10000.0f, 1.0f);
  AutoNext = ReadSettingInt("AutoNext", 0, 1, 1);
  UseCentroid = ReadSettingInt("UseCentroid", 0, 1, 1);
  AlignModeIndex = ReadSettingInt("AlignMode", 0, 4, 0);
  OutputModeIndex = Combining ? ReadSettingInt("OutputMode", 0, 3, 0) : kOutputAverage;
  Normalize = ReadSettingInt("Normalize", 0, 1, 0);
  NormVisible = ReadSettingInt("NormVisible", 0, 1, 1);
}

void CDlgProcAlign::SaveSettings() {
  if (IsCreated()) {
    const QPoint at = pos();
    WriteSettingInt("left", at.x());
    WriteSettingInt("top", at.y());
  }
  WriteSettingFloat("IncPix", IncPix);
  WriteSettingInt("AutoNext", AutoNext);
  WriteSettingInt("UseCentroid", UseCentroid);
  WriteSettingInt("AlignMode", AlignModeIndex);
  // When not combining, LoadSettings forces the mode to average, so writing it here would
  // overwrite the choice saved by a combining run.
  if (Combining) WriteSettingInt("OutputMode", OutputModeIndex);
  WriteSettingInt("Normalize", Normalize);
  WriteSettingInt("NormVisible", NormVisible);
}

void CDlgProcAlign::ReleaseTempDocument() {
  // A record with an open Image has no temporary document. The test uses CurrentIndex, so call
  // this before moving to another record.
  if (!IsValidIndex(CurrentIndex) || Records[CurrentIndex].Image) return;
  ReleaseDocument(TempDocument);
  TempDocument = nullptr;
}

void CDlgProcAlign::OnDestroy() {
  AutoAligner.reset();
  ReleaseTempDocument();
  CDlgTemplate::OnDestroy();
}
