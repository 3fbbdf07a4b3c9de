/*
 * Installs a callback that runs the list dialog modally and hands back pairs of image and name;
 * cancelling, or choosing nothing, gives false with an empty list.
 */
#include "combine/BatchImagePicker.h"

#include "combine/DlgSubImageList.h"
#include "processing/DlgFileBatchConv.h"

namespace combine {

void InstallBatchImagePicker() {
  CDlgFileBatchConv::SetImagePicker([](QWidget* parent, std::vector<std::pair<ImageHandle, std::string>>& picked) {
    picked.clear();
    CDlgSubImageList dialog(parent);
    dialog.PickMode = true;
    // One image is enough to process.
    dialog.MinimumCount = 1;
    if (dialog.DoModal() != zylar::fw::IDOK) return false;
    // Stopping at the shorter list keeps each image with its own name.
    for (std::size_t i = 0; i < dialog.SelectedImages.size() && i < dialog.AvailableNames.size(); ++i)
      picked.emplace_back(dialog.SelectedImages[i], dialog.AvailableNames[i]);
    return !picked.empty();
  });
}

}  // namespace combine
