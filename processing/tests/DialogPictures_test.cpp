// The processing windows reached through the program's own commands, each
// pictured: not blank, every control inside and apart from the others, each
// button wide enough for its text. Each is left with Cancel.

#include <gtest/gtest.h>

#include <QApplication>
#include <string>

#include "ControlLayout.h"
#include "ProcTestSupport.h"
#include "app/AppIds.h"
#include "app/ProcessingRegistry.h"
#include "processing/Install.h"

namespace {

using namespace proctest;
namespace cmd = zylar::app::cmd;

zf::CDialog* ShownDialog(const char* title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<zf::CDialog*>(w); d && d->isVisible() && !d->IsEnding() && d->windowTitle() == title)
      return d;
  return nullptr;
}

TEST(ProcessingPictures, EachCommandsWindowIsPicturedWithItsControlsInsideApartAndReadable) {
  struct Case {
    int command;
    bool colour;  // the active image's kind
    const char* title;
    const char* file;
  };
  const Case cases[] = {
      {cmd::kCrop, false, "Crop", "crop.png"},
      {cmd::kStretch, false, "Stretch", "stretch.png"},
      {cmd::kFilter, false, "Filter", "filter.png"},
      {cmd::kColorBalance, true, "Color Balance", "color-balance.png"},
      {cmd::kConvertRawToColor, false, "Convert Raw to Color", "convert-raw.png"},
      {cmd::kSetupCalibrate, false, "Setup Calibration", "setup-calibration.png"},
      {cmd::kBatchProcess, false, "Batch Process", "batch-process.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ProcFixture f;
    InstallProcessingDialogs();
    f.Doc(64, 48, c.colour, "picture");
    bool shown = false;
    Later([&] { return ShownDialog(c.title) != nullptr; }, [&] {
      zf::CDialog* d = ShownDialog(c.title);
      shown = true;
      QApplication::processEvents();
      zylar::testsupport::ExpectPictureLaidOut(*d, ZYLAR_TEST_TMP, c.file);
      d->Click(zf::IDCANCEL);
    });
    EXPECT_TRUE(f.Run(c.command));
    Pump();
    EXPECT_TRUE(shown) << "the command showed no window titled " << c.title;
    f.ExpectReleased(c.title);
    TheProcessingRegistry().Clear();
  }
}

}  // namespace
