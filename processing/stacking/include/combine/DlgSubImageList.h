#pragma once

// CDlgSubImageList: the Select Images dialog (dialog 273). In its two-list
// form (the Combine command) the user moves open images from "Available
// Images" to "Selected Images" (">>", "<<", "Add All", "Remove All"); "OK"
// needs MinimumCount chosen images. In its picking form (the batch dialog)
// only "Available Images" shows, and OK takes the images selected there.
// CListBoxAutoHScroll is the list box of both lists: its horizontal extent
// follows the widest text, so long names scroll.
//
// User-interface thread only.

#include <QListWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ImageStore.h"
#include "framework/Dialog.h"
#include "framework/DlgUtilities.h"

class CListBoxAutoHScroll : public QListWidget {
 public:
  explicit CListBoxAutoHScroll(QWidget* parent = nullptr);
  // The list-box operations with the extent upkeep: the index of the new
  // string (-1 on failure); DeleteString the count left (-1 for a bad index).
  int AddString(const std::string& text);
  int InsertString(int index, const std::string& text);
  int DeleteString(int index);
  // Width in pixels of the widest string added so far.
  std::int32_t WidestText = 0;
  // The horizontal extent in force (equal to WidestText).
  int HorizontalExtent() const { return m_extent; }

 protected:
  void updateGeometries() override;

 private:
  int TextWidth(const QString& text) const;
  void SetHorizontalExtent(int extent);
  int m_extent = 0;
};

class CDlgSubImageList : public zylar::fw::CDialog, public zylar::fw::CDlgUtilities {
 public:
  static constexpr int kDialogId = 273;
  static constexpr int kAvailableList = 1652;
  static constexpr int kSelectedList = 1653;
  static constexpr int kAdd = 1544;
  static constexpr int kRemove = 1547;
  static constexpr int kAddAll = 1536;
  static constexpr int kRemoveAll = 1541;

  explicit CDlgSubImageList(QWidget* parent = nullptr);

  // The chosen images in the order chosen.
  std::vector<ImageHandle> SelectedImages;
  // One entry per open image, sorted by name; in the picking form OK keeps
  // only the chosen names (then one to one with SelectedImages).
  std::vector<std::string> AvailableNames;
  std::vector<ImageHandle> AvailableImages;
  std::int32_t MinimumCount = 2;
  bool PickMode = false;
  // The order buttons belong to these; no caller shows them.
  bool ShowOrderControls = false;
  bool AlignRequested = false;

  CListBoxAutoHScroll* AvailableBox() const { return m_available; }
  CListBoxAutoHScroll* SelectedBox() const { return m_selected; }

  void OnAddSelected();
  void OnAddAll();
  void OnRemoveSelected();
  void OnRemoveAll();
  void OnAvailableSelChange();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void EnableOkByCount();
  CListBoxAutoHScroll* m_available = nullptr;
  CListBoxAutoHScroll* m_selected = nullptr;
};
