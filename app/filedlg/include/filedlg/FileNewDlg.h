#pragma once

// CDlgFileNew: the New Image dialog (template 156) that File > New shows when
// a document is made in the "ask" mode: the width (edit 1099) and height
// (edit 1100) of the new image, each with its spin button (1042, 1450) and
// limited to 16..32767, and its colour type (radio group 1251: monochrome,
// colour). It holds the tool lock (type 0) while it is up. OK is 1159.
// User-interface thread only.

#include "framework/Dialog.h"

class CDlgFileNew : public zylar::fw::CDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplate = 156;
  static constexpr int kWidthSpin = 1042;
  static constexpr int kHeightSpin = 1450;
  static constexpr int kHeight = 1100;
  static constexpr int kWidth = 1099;
  static constexpr int kMono = 1251;
  static constexpr int kColour = 1252;
  static constexpr int kOk = 1159;
  static constexpr int kMin = 16;
  static constexpr int kMax = 32767;

  explicit CDlgFileNew(QWidget* parent = nullptr);

  // The dialog modally; on its end width and height are clamped to 16..32767
  // and the lock is released.
  int Run();

  int height = 0;
  int width = 0;
  int colour = 0;  // 0 mono, 1 colour

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;

 private:
  bool m_locked = false;
};

// The New Image dialog over width, height and colour, which hold the
// dialog's values after OK. Returns the dialog's result (IDOK for OK).
int RunNewImageDialog(int& width, int& height, int& colour);
