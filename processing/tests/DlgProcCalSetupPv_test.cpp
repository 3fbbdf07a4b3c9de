// The Setup Calibration dialog by control id: the file checks of a choice,
// the 100-file limit, removal order, the stored set-up it reads and writes,
// and the command of the running program.

#include "processing/DlgProcCalSetupPv.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <cfloat>
#include <fstream>

#include "BatchTestSupport.h"
#include "ProcTestSupport.h"
#include "app/AppIds.h"
#include "app/CalibrationSetup.h"
#include "app/ProcessingRegistry.h"
#include "framework/Format.h"
#include "framework/ProfileValues.h"
#include "processing/Install.h"

namespace {

using namespace proctest;
using Dlg = CDlgProcCalSetupPv;
namespace cmd = zylar::app::cmd;

// A 16-bit FITS frame of width x height with an EXPTIME card when exposure >= 0.
std::string Frame(const std::string& path, int width, int height, double exposure = -1) {
  std::ofstream out(path, std::ios::binary);
  // FITS wants SIMPLE, BITPIX, NAXIS and the NAXISn cards first and in this order, so EXPTIME can
  // only be appended after them.
  std::vector<std::string> cards = {Card("SIMPLE", "T"), Card("BITPIX", "16"), Card("NAXIS", "2"),
                                    Card("NAXIS1", std::to_string(width)), Card("NAXIS2", std::to_string(height))};
  // The default of -1 writes no card at all, while an exposure of 0 still writes one, as 0.000.
  if (exposure >= 0) cards.push_back(Card("EXPTIME", zf::FormatPrintf("%.3f", exposure)));
  WriteFitsCards(out, cards);
  // Every pixel is 100, as these cases look at size, colour and exposure and not at pixel values.
  // The width is widened before the product, so that it is not computed in int.
  WriteFitsData16(out, std::vector<std::int16_t>(static_cast<std::size_t>(width) * height, 100));
  return path;
}

std::string ColourFrame(const std::string& path, int width, int height) {
  // The image lives only long enough to be saved. The handle is released here and the caller keeps
  // just the path that SaveImage reports.
  ImageHandle h = MakeImage(width, height, true, Ramp);
  const std::string written = SaveImage(h, path, 0);
  IPR_DeleteImage(&h);
  return written;
}

// Reads the names from the list box, not from Setup(), so a case can check the rows on screen and
// the stored paths separately and notice when they drift apart.
std::vector<std::string> Shown(Dlg& d, Dlg::List list) {
  std::vector<std::string> names;
  auto* box = d.Item<QListWidget>(Dlg::ListId(list));
  for (int i = 0; i < box->count(); ++i) names.push_back(box->item(i)->text().toStdString());
  return names;
}

struct SetupFixture : ProcFixture {
  // The calibration road reads FITS, as the shared dialogs' records say at start-up.
  SetupFixture() { TheFileOptions().calibration.format = 0; }
  std::string Path(const std::string& name) const { return folder + "/" + name; }
  // A dialog shown without its modal loop.
  std::unique_ptr<Dlg> Open() {
    // The stored set-up is already in the lists when this returns, so a case that needs one must
    // store it before calling Open.
    auto d = std::make_unique<Dlg>(frame);
    EXPECT_TRUE(d->Create());
    return d;
  }
  // Queues the answer to one Add click. It has to be called before the click that is to use it.
  void Answer(std::vector<std::string> files) { chooser->answers.push_back(std::move(files)); }
};

TEST(CalibrationSetupDialog, TheFirstFileFixesSizeAndColourAndAChoiceIsTakenWholeOrNotAtAll) {
  SetupFixture f;
  const std::string a = Frame(f.Path("a.fit"), 32, 24, 2.5);
  // The exposure differs from the 2.5 of a.fit on purpose: after both are added together, 2.5
  // shows that the first file of the choice decides.
  const std::string b = Frame(f.Path("b.fit"), 32, 24, 9);
  const std::string other = Frame(f.Path("other.fit"), 40, 24);
  const std::string colour = ColourFrame(f.Path("colour.fit"), 32, 24);
  // This frame also differs in width from the 32 already fixed, yet the expected message is the
  // read failure: a file has to be readable before its size is compared.
  const std::string tiny = Frame(f.Path("tiny.fit"), 8, 24);
  auto d = f.Open();
  EXPECT_FALSE(d->IsDlgItemEnabled(Dlg::kRemoveAll));

  f.Answer({a, b});
  d->Click(Dlg::kAddDark);
  EXPECT_EQ(f.chooser->requests.back().titleId, Dlg::kTitle);
  EXPECT_EQ(f.chooser->requests.back().kind, FileDialogKind::Calibration);
  EXPECT_EQ(d->Setup().width, 32);
  EXPECT_EQ(d->Setup().height, 24);
  EXPECT_EQ(d->Setup().colour, 0);
  EXPECT_FLOAT_EQ(d->Setup().exposure, 2.5f);
  EXPECT_EQ(Shown(*d, Dlg::kDarks), (std::vector<std::string>{"a.fit", "b.fit"}));
  EXPECT_EQ(d->Item<QListWidget>(Dlg::kDarkList)->item(0)->toolTip().toStdString(), a);
  EXPECT_TRUE(d->IsDlgItemEnabled(Dlg::kRemoveAll));
  EXPECT_EQ(f.messages.Count(), 0);

  struct Refusal {
    std::vector<std::string> files;
    std::string message;
  };
  // The flat list is still empty when these are tried, so the size and colour they are held
  // against come from the darks. The three lists share one size and one colour type.
  const Refusal refusals[] = {
      // The third file of the choice differs: none of the three is added.
      {{a, b, other}, "File is not the same size: " + other},
      {{colour}, "File is not the same color type: " + colour},
      {{tiny}, "The file " + tiny + " could not be read  [2005]"},
      {{f.Path("missing.fit")}, "The file " + f.Path("missing.fit") + " could not be read  [2005]"},
  };
  for (const Refusal& r : refusals) {
    f.Answer(r.files);
    d->Click(Dlg::kAddFlat);
    EXPECT_TRUE(Shown(*d, Dlg::kFlats).empty()) << r.message;
    ASSERT_GT(f.messages.Count(), 0);
    EXPECT_EQ(f.messages.Last().text, r.message);
  }
  EXPECT_EQ(d->Setup().width, 32);
  EXPECT_EQ(f.frame->GetStatusText(), "");
  d->Click(zf::IDCANCEL);
}

TEST(CalibrationSetupDialog, TheDarkExposureComesOnlyFromTheFirstDarkIntoAnEmptyDarkList) {
  SetupFixture f;
  const std::string flat = Frame(f.Path("flat.fit"), 20, 20, 7);
  const std::string d1 = Frame(f.Path("d1.fit"), 20, 20, 3);
  const std::string d2 = Frame(f.Path("d2.fit"), 20, 20, 4);
  auto d = f.Open();
  f.Answer({flat});
  d->Click(Dlg::kAddFlat);
  // FLT_MAX stands for "no dark exposure yet". The flat has an EXPTIME of 7, which must not show
  // up here.
  EXPECT_EQ(d->Setup().exposure, FLT_MAX);  // flats never set it
  f.Answer({d1});
  d->Click(Dlg::kAddDark);
  EXPECT_FLOAT_EQ(d->Setup().exposure, 3.0f);  // other lists were not empty: size kept, exposure taken
  f.Answer({d2});
  d->Click(Dlg::kAddDark);
  // The second dark says 4, but the dark list already holds d1, so 3 stays.
  EXPECT_FLOAT_EQ(d->Setup().exposure, 3.0f);
  // Remove All keeps size, colour and exposure.
  d->Click(Dlg::kRemoveAll);
  EXPECT_TRUE(d->Setup().darks.empty() && d->Setup().flats.empty());
  EXPECT_FLOAT_EQ(d->Setup().exposure, 3.0f);
  EXPECT_EQ(d->Setup().width, 20);
  EXPECT_FALSE(d->IsDlgItemEnabled(Dlg::kRemoveAll));
  d->Click(zf::IDCANCEL);
}

TEST(CalibrationSetupDialog, TooManyFilesShowTheNumberStillAllowed) {
  SetupFixture f;
  CalibrationSetup stored;
  // None of these 98 files exists. Opening the dialog lists stored paths without reading them;
  // files are checked when they are added.
  for (int i = 0; i < 98; ++i) stored.darks.push_back(f.Path("dark" + std::to_string(i) + ".fit"));
  // The stored size must match the 20 x 20 of a.fit, or the later choice would be refused for its
  // size and not for the count.
  stored.width = stored.height = 20;
  StoreCalibrationSetup(stored);
  const std::string a = Frame(f.Path("a.fit"), 20, 20);
  auto d = f.Open();
  EXPECT_EQ(Shown(*d, Dlg::kDarks).size(), 98u);
  // 98 + 3 = 101 is over the limit of 100, so the whole choice is refused and the message names
  // 100 - 98 = 2. The same path is given repeatedly, as duplicates are accepted.
  f.Answer({a, a, a});
  d->Click(Dlg::kAddDark);
  ASSERT_EQ(f.messages.Count(), 1);
  EXPECT_EQ(f.messages.Last().text, "Too many calibration frames specified;\n2 more are permitted at most");
  EXPECT_EQ(d->Setup().darks.size(), 98u);
  // Two more fill the list, after which Add... is off.
  f.Answer({a, a});
  d->Click(Dlg::kAddDark);
  EXPECT_EQ(d->Setup().darks.size(), 100u);
  EXPECT_FALSE(d->IsDlgItemEnabled(Dlg::kAddDark));
  // The limit counts for each list on its own: a full dark list leaves the flats open.
  EXPECT_TRUE(d->IsDlgItemEnabled(Dlg::kAddFlat));
  d->Click(zf::IDCANCEL);
}

TEST(CalibrationSetupDialog, RemovalKeepsListAndPathsInOneOrderAndOkStoresThem) {
  SetupFixture f;
  CalibrationSetup stored;
  for (int i = 1; i <= 5; ++i) stored.flats.push_back(f.Path("f" + std::to_string(i) + ".fit"));
  stored.width = 20;
  stored.height = 20;
  stored.exposure = 1.5f;
  StoreCalibrationSetup(stored);
  auto d = f.Open();
  EXPECT_FALSE(d->IsDlgItemEnabled(Dlg::kRemoveFlat));
  auto* box = d->Item<QListWidget>(Dlg::kFlatList);
  // Rows count from 0, so rows 1 and 3 are f2 and f4. With a gap between them a wrong removal
  // order shows: once row 1 is gone, row 3 holds f5 and no longer f4.
  box->item(1)->setSelected(true);
  box->item(3)->setSelected(true);
  EXPECT_TRUE(d->IsDlgItemEnabled(Dlg::kRemoveFlat));
  d->Click(Dlg::kRemoveFlat);
  EXPECT_EQ(Shown(*d, Dlg::kFlats), (std::vector<std::string>{"f1.fit", "f3.fit", "f5.fit"}));
  EXPECT_EQ(d->Setup().flats,
            (std::vector<std::string>{f.Path("f1.fit"), f.Path("f3.fit"), f.Path("f5.fit")}));
  // The selected rows went with the removal, and without a selection the button is off again.
  EXPECT_FALSE(d->IsDlgItemEnabled(Dlg::kRemoveFlat));
  d->Click(zf::IDOK);
  const CalibrationSetup after = LoadCalibrationSetup();
  EXPECT_EQ(after.flats, d->Setup().flats);
  EXPECT_EQ(after.width, 20);
  EXPECT_FLOAT_EQ(after.exposure, 1.5f);
  // The values of the longer list stay behind but are not read.
  EXPECT_EQ(zf::ReadProfileValue(zf::DialogValueName(449, "Flat4"), ""), f.Path("f4.fit"));
}

TEST(CalibrationSetupDialog, AStoredListEndsAtItsFirstEmptyPathAndCancelWritesNothing) {
  SetupFixture f;
  auto store = [](const char* name, const std::string& v) { zf::WriteProfileValue(zf::DialogValueName(449, name), v); };
  // The count promises five darks, but the empty Dark3 ends the list after two, so Dark4 is not
  // reached although it has a path.
  store("CountDark", "5");
  store("Dark1", "/x/one.fit");
  store("Dark2", "/x/two.fit");
  store("Dark3", "");
  store("Dark4", "/x/four.fit");
  store("CountFlat", "250");  // beyond 100: read as 100, ending at the first missing path
  store("Flat1", "/x/flat.fit");
  auto d = f.Open();
  EXPECT_EQ(Shown(*d, Dlg::kDarks), (std::vector<std::string>{"one.fit", "two.fit"}));
  EXPECT_EQ(Shown(*d, Dlg::kFlats), (std::vector<std::string>{"flat.fit"}));
  // Removing a row first gives Cancel a change to discard; the stored count of 5 and Dark1 must
  // survive it.
  d->Item<QListWidget>(Dlg::kDarkList)->item(0)->setSelected(true);
  d->Click(Dlg::kRemoveDark);
  d->Click(zf::IDCANCEL);
  EXPECT_EQ(zf::ReadProfileValue(zf::DialogValueName(449, "CountDark"), ""), "5");
  EXPECT_EQ(zf::ReadProfileValue(zf::DialogValueName(449, "Dark1"), ""), "/x/one.fit");
  // This value was not stored before the dialog opened, so getting the default back shows that
  // Cancel did not add it either.
  EXPECT_EQ(zf::ReadProfileValue(zf::DialogValueName(449, "W"), "none"), "none");
}

TEST(CalibrationSetupProgram, TheCommandShowsTheDialogAndBuildsMastersFromWhatOkStored) {
  SetupFixture f;
  InstallProcessingDialogs();
  zf::CmdUI ui(cmd::kSetupCalibrate);
  f.frame->Router().Update(ui);
  EXPECT_TRUE(ui.Enabled());
  const std::string d1 = Frame(f.Path("d1.fit"), 24, 20, 30);
  const std::string d2 = Frame(f.Path("d2.fit"), 24, 20, 30);
  f.Answer({d1, d2});
  QImage shot;
  std::vector<QRect> lists;
  bool opened = false;
  // The command below does not return until the dialog closes, so the steps inside it are queued
  // beforehand and run once its window is shown. They must end by closing it, and the locals they
  // fill are checked after the run.
  Later([] { return batchtest::ShownWindow<Dlg>() != nullptr; }, [&] {
    Dlg* d = batchtest::ShownWindow<Dlg>();
    opened = d->windowTitle() == "Setup Calibration";
    d->Click(Dlg::kAddDark);
    // The picture is taken after the darks were added, so that their rows are in it, and before
    // OK, while the dialog and its controls are still there to be measured.
    shot = d->grab().toImage();
    for (int id : {Dlg::kDarkList, Dlg::kFlatList, Dlg::kFlatDarkList}) lists.push_back(batchtest::RectIn(d, d->GetDlgItem(id)));
    d->Click(zf::IDOK);
  });
  EXPECT_TRUE(f.Run(cmd::kSetupCalibrate));
  Pump();
  EXPECT_TRUE(opened);
  EXPECT_EQ(LoadCalibrationSetup().darks, (std::vector<std::string>{d1, d2}));
  // Size and exposure now come from the application, not the dialog: OK stored the paths and the
  // command then built from the two 24 x 20 frames of 30 seconds.
  EXPECT_EQ(f.app->CalibrationWidth(), 24);
  EXPECT_EQ(f.app->CalibrationHeight(), 20);
  EXPECT_FLOAT_EQ(f.app->CalibrationExposure(), 30.0f);
  shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/calibration-setup.png"));
  ASSERT_EQ(lists.size(), 3u);
  batchtest::ExpectPartsInPicture(shot, lists, true);
  // The calibration without the dialog builds from the stored set-up alone.
  CalibrationSetup stored = LoadCalibrationSetup();
  stored.darks = {d1};
  StoreCalibrationSetup(stored);
  EXPECT_TRUE(f.app->SetupCalibration(true));
  // A stored dark that has gone fails the build.
  std::filesystem::remove(d1);
  // The set-up holds only paths, so the build reads the files again each time and notices that d1
  // is gone.
  EXPECT_FALSE(f.app->SetupCalibration(true));
}

}  // namespace
