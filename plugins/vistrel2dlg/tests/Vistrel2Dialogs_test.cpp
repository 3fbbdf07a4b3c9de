// The plug-in's setup operation and low-supply warning with the dialogs of
// Vistrel2Dlg.so, over the simulated camera; the dialogs are answered by
// control id while their modal loops run.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <functional>
#include <string>

#include "PlugInHelpers.h"
#include "TestSupport.h"
#include "Vistrel2PlugIn.h"
#include "Vistrel2TestSupport.h"
#include "framework/Dialog.h"
#include "framework/DialogItems.h"
#include "framework/Services.h"
#include "framework/WindowUtils.h"
#include "platform/Profile.h"

namespace zp = zylar::platform;
using zylar::fw::CDialog;

namespace {

constexpr int kSettings = 101, kFactory = 104, kLowPower = 107, kPro = 108;

// One plug-in with its own simulated bus and empty settings. The plug-in is declared after the bus
// and is therefore destroyed before it. Model 0 plugs no camera.
struct Rig {
  explicit Rig(int model) {
    zylar::fw::test::App();
    SetVistrel2DialogsFolder(ZYLAR_BIN_DIR);
    ResetPlugInHelpersForTest();
    // The profile outlives a single test, so its section is deleted here; a test writes its own
    // settings only after the Rig exists.
    zp::AppProfile(kPlugInMakerKey, "CCDPlugVistrel2").DeleteProfileSection("CurrentVersion\\CCDPlugVistrel2");
    if (model) camera = sim.Plug(model);
  }
  ~Rig() { SetVistrel2DialogsFolder(""); }
  SimulatedCameras sim;
  std::shared_ptr<SimulatedVistrel2Camera> camera;
  CVistrel2PlugIn plugIn;
  zylar::fw::test::Recorder recorder;

  // Runs the setup operation; each modal dialog that shows is handed to the
  // next answer (its template id is recorded first).
  std::vector<int> Setup(std::vector<std::function<void(CDialog&)>> answers) {
    std::vector<int> shown;
    std::size_t next = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      // The setup call blocks in the modal loops, so the dialogs can only be reached from a timer
      // that fires inside them.
      auto* d = qobject_cast<CDialog*>(QApplication::activeModalWidget());
      // While an answer runs, shown is one longer than next, so a timer event inside a nested loop
      // does not answer the same dialog again. When the answer returns, next catches up: after the
      // first dialog both are 1 and the second one can be taken.
      if (!d || d->IsEnding() || (!shown.empty() && shown.size() > next)) return;
      shown.push_back(d->TemplateId());
      // An answer has to end its dialog with OK or Cancel, or the modal loop goes on and the
      // dialog is handed to the next answer.
      if (next < answers.size()) answers[next](*d);
      ++next;
    });
    timer.start(1);
    plugIn.ShowSetupDialog(nullptr, nullptr, nullptr);
    return shown;
  }
};

void Save(QWidget& w, const char* name) {
  // A failed ASSERT leaves only this function; the test that called it goes on.
  const QImage shot = w.grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/" + name)));
}

// Uses the dialog's own conversion from units, so the expected sizes do not depend on the font or
// screen.
QSize UnitsSize(const QWidget& w, int cx, int cy) {
  zylar::fw::CRect r(0, 0, cx, cy);
  zylar::fw::MapDialogRect(&w, &r);
  return QSize(r.right, r.bottom);
}

TEST(Vistrel2Dialogs, NonProSettingsDialogStoresHighSpeedOnOk) {
  Rig rig(1);
  WriteInt("Offset", -12);
  ASSERT_EQ(rig.plugIn.Open("", nullptr), 0);
  // Counted after opening, so that only commands caused by the dialog would make a difference.
  const int commands = static_cast<int>(rig.camera->Commands().size());
  const auto shown = rig.Setup({[](CDialog& d) {
    EXPECT_EQ(d.windowTitle().toStdString(), "Vistrel II Settings");
    EXPECT_EQ(d.size(), UnitsSize(d, 169, 47));
    EXPECT_EQ(d.IsDlgButtonChecked(1005), 1);
    EXPECT_FALSE(d.GetDlgItem(1003)->isVisible());
    EXPECT_FALSE(d.GetDlgItem(1004)->isVisible());
    // The hidden edit still carries the stored offset, which is how OK can write it back
    // unchanged.
    EXPECT_EQ(d.GetDlgItemText(1003), "-12");
    Save(d, "dialog-101.png");
    d.Click(1005);
    // Control ids 1 and 2 are OK and Cancel.
    d.Click(1);
  }});
  EXPECT_EQ(shown, std::vector<int>{kSettings});
  // The default passed here is 1, so a 0 can only come from the stored value.
  EXPECT_EQ(ReadInt("HighSpeed", 0, 1, 1), 0);
  EXPECT_EQ(ReadInt("Offset", -512, 511, 470), -12);
  EXPECT_EQ(static_cast<int>(rig.camera->Commands().size()), commands);  // nothing sent
  // Cancel stores nothing.
  rig.Setup({[](CDialog& d) {
    // Switches the box on again; the stored 0 must survive because Cancel follows.
    d.Click(1005);
    d.Click(2);
  }});
  EXPECT_EQ(ReadInt("HighSpeed", 0, 1, 1), 0);
}

// With Production set, the dialog opens with the cooler off although no cooler setting was
// written. The fan shows the stored 1, the second button of its group.
TEST(Vistrel2Dialogs, ProductionMakesTheProDialogShowCoolerOff) {
  Rig rig(4);
  WriteInt("Production", 1);
  WriteInt("Fan", 1);
  ASSERT_EQ(rig.plugIn.Open("", nullptr), 0);
  const auto shown = rig.Setup({[](CDialog& d) {
    EXPECT_EQ(d.windowTitle().toStdString(), "Vistrel Pro Settings");
    EXPECT_EQ(d.size(), UnitsSize(d, 186, 107));
    EXPECT_EQ(d.GetCheckedRadioButton(1015, 1016), 1016);
    EXPECT_EQ(d.GetCheckedRadioButton(1017, 1018), 1018);
    EXPECT_EQ(d.GetDlgItemText(1011), "5");
    EXPECT_TRUE(d.GetDlgItem(1015)->isVisible());
    Save(d, "dialog-108-full.png");
    // Even after Cancel the settings are sent once more, which is why the camera then holds 0x00.
    d.Click(2);
  }});
  EXPECT_EQ(shown, std::vector<int>{kPro});
  EXPECT_EQ(rig.camera->CoolerFan(), 0x00);  // cooler off, fan low, sent after the dialog
}

TEST(Vistrel2Dialogs, FanLowThenCancelKeepsTheStoredFanAndTheCommandSent) {
  Rig rig(4);
  WriteInt("Cooler", 0);
  WriteInt("Fan", 0);
  ASSERT_EQ(rig.plugIn.Open("", nullptr), 0);
  ASSERT_EQ(rig.camera->CoolerFan(), 0x03);
  int sentWhileOpen = -1;
  rig.Setup({[&](CDialog& d) {
    d.Click(1018);
    // Read inside the answer, while the dialog is still open, to show that the command goes out
    // with the click and not at the dialog's end.
    sentWhileOpen = rig.camera->CoolerFan();
    d.Click(2);
  }});
  EXPECT_EQ(sentWhileOpen, 0x01);  // cooler on, fan low, at the click
  // Cancel does not take back what a radio click has stored. The default here is 0, so the 1 was
  // really written.
  EXPECT_EQ(ReadInt("Fan", 0, 1, 0), 1);
  EXPECT_EQ(rig.camera->CoolerFan(), 0x01);
  EXPECT_EQ(rig.camera->CountOf(12), 3);  // open, the click, the dialog's end
}

// 9 lies just outside the range and 8 is its upper end, so both sides of the limit are tried in
// one dialog.
TEST(Vistrel2Dialogs, ProDialogRefusesASpeedOutOfRange) {
  Rig rig(4);
  ASSERT_EQ(rig.plugIn.Open("", nullptr), 0);
  bool stayed = false;
  rig.Setup({[&](CDialog& d) {
    d.UserType(1011, "9");
    d.Click(1);
    // Asked directly after the click: a refused OK leaves the dialog open for the second attempt.
    stayed = !d.IsEnding();
    d.UserType(1011, "8");
    d.Click(1);
  }});
  EXPECT_TRUE(stayed);
  ASSERT_FALSE(rig.recorder.boxes.empty());
  EXPECT_EQ(rig.recorder.boxes[0].text, "Please enter an integer between 1 and 8.");
  EXPECT_EQ(ReadInt("Speed", 1, 8, 5), 8);
}

// The radio buttons are out of view but still exchange their values, so OK writes the same cooler
// and fan back and does not reset them to 0.
TEST(Vistrel2Dialogs, ProWithoutCoolerIsShortenedAndStillSavesCoolerAndFan) {
  Rig rig(3);
  WriteInt("Cooler", 1);
  WriteInt("Fan", 1);
  ASSERT_EQ(rig.plugIn.Open("", nullptr), 0);
  rig.Setup({[](CDialog& d) {
    // The dialog ends at 82 units and the first row of radio buttons starts at 86, so they all lie
    // below the visible area.
    const QSize frame = UnitsSize(d, 185, 82);
    EXPECT_EQ(d.height(), frame.height());
    EXPECT_EQ(d.width(), UnitsSize(d, 186, 107).width());
    for (int id : {1015, 1016, 1017, 1018})
      EXPECT_GE(d.GetDlgItem(id)->geometry().top(), d.height()) << id;  // out of view
    const QImage shot = d.grab().toImage();
    EXPECT_EQ(shot.height(), d.height());
    Save(d, "dialog-108-shortened.png");
    d.UserType(1011, "3");
    d.Click(1);
  }});
  EXPECT_EQ(ReadInt("Speed", 1, 8, 5), 3);
  EXPECT_EQ(ReadInt("Cooler", 0, 1, 0), 1);
  EXPECT_EQ(ReadInt("Fan", 0, 1, 0), 1);
  EXPECT_EQ(rig.camera->CountOf(12), 0);  // no cooler, no command 12
}

// Each model starts with its own values. 300 is refused for the substrate and leaves the dialog
// open; the corrected values then go out as four bytes. The offset 1000 is split into 1000 >> 8 =
// 3 and 1000 & 0xFF = 232, so model 3 receives 25, 3, 232, 200.
TEST(Vistrel2Dialogs, FactoryDialogStartsPerModelAndSendsCommand10) {
  struct Case {
    int model;
    std::vector<std::string> starts;  // substrate, A/D offset, A/D gain
  };
  const Case cases[] = {{3, {"250", "470", "25"}}, {5, {"150", "495", "35"}}};
  for (const Case& c : cases) {
    Rig rig(c.model);
    WriteInt("Factory", 1);
    ASSERT_EQ(rig.plugIn.Open("", nullptr), 0);
    const auto shown = rig.Setup({[&](CDialog& d) {
                                    EXPECT_EQ(d.windowTitle().toStdString(), "Factory");
                                    EXPECT_EQ(d.size(), UnitsSize(d, 121, 89));
                                    EXPECT_EQ(d.GetDlgItemText(1006), c.starts[0]);
                                    EXPECT_EQ(d.GetDlgItemText(1007), c.starts[1]);
                                    EXPECT_EQ(d.GetDlgItemText(1008), c.starts[2]);
                                    std::int32_t lo = 0, hi = 0;
                                    d.Item<zylar::fw::CUpDown>(1005)->GetRange32(&lo, &hi);
                                    EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(-511, 511));
                                    d.UserType(1006, "300");
                                    d.Click(1);
                                    EXPECT_FALSE(d.IsEnding());
                                    d.UserType(1006, "200");
                                    d.UserType(1007, "1000");
                                    d.Click(1);
                                  },
                                  [](CDialog& d) { d.Click(1); }});
    EXPECT_EQ(shown, (std::vector<int>{kFactory, kPro})) << c.model;
    // Exactly one message, the one for 300; the second OK must pass without another.
    ASSERT_EQ(rig.recorder.boxes.size(), 1u);
    EXPECT_EQ(rig.recorder.boxes[0].text, "Please enter an integer between 0 and 255.");
    // gain, offset high and low byte, substrate
    EXPECT_EQ(rig.camera->FactoryValues(),
              (std::vector<int>{std::stoi(c.starts[2]), 1000 >> 8, 1000 & 0xFF, 200}))
        << c.model;
  }
}

// The Factory setting alone is not enough: without an open device there is nothing to send the
// values to, so a warning sound replaces the dialogs.
TEST(Vistrel2Dialogs, FactoryWithoutADeviceOnlyBeeps) {
  // A Pro model as the plug-in last knew it, with no device open.
  Rig pro(4);
  WriteInt("Factory", 1);
  ASSERT_EQ(pro.plugIn.Open("", nullptr), 0);
  pro.plugIn.Close();
  // No answers are given, so a dialog that did appear would keep the setup call from returning.
  const auto shown = pro.Setup({});
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(pro.recorder.beeps, std::vector<int>{static_cast<int>(zp::MB_ICONWARNING)});
  EXPECT_TRUE(pro.camera->FactoryValues().empty());
}

TEST(Vistrel2Dialogs, LowSupplyShowsAndHidesWindow107WhichCannotBeClosed) {
  Rig rig(4);
  ASSERT_EQ(rig.plugIn.Open("", nullptr), 0);
  // The supply is checked as part of a status request, so each new value takes effect only with
  // the GetStatus call that follows it.
  auto status = [&](int supply) {
    rig.camera->SetSupply(supply);
    std::int32_t state = 0;
    std::int16_t shutter = 0;
    rig.plugIn.GetStatus(&state, &shutter);
  };
  // The window belongs to the plug-in and is not handed out, so it is searched for among the
  // top-level windows by its template id.
  auto window = []() -> CDialog* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<CDialog*>(w); d && d->TemplateId() == kLowPower) return d;
    return nullptr;
  };
  status(104);
  CDialog* d = window();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->windowTitle().toStdString(), "Vistrel Power");
  EXPECT_FALSE(d->windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_EQ(d->size(), UnitsSize(*d, 208, 22));
  Save(*d, "window-107.png");
  // close() reports false because the window ignores the event; only a better supply reading or
  // closing the plug-in removes it.
  EXPECT_FALSE(d->close());
  EXPECT_TRUE(d->isVisible());
  status(110);
  EXPECT_FALSE(d->isVisible());
  // The same window appears again, so the pointer found earlier still holds.
  status(104);
  EXPECT_TRUE(d->isVisible());
  rig.plugIn.Close();
  // Closing the plug-in destroys the window, so d must not be used from here on and the search is
  // repeated.
  EXPECT_EQ(window(), nullptr);
}

}  // namespace
