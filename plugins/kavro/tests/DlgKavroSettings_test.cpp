/*
 * Drives the settings dialog through its controls and checks the edits and the stored gain and
 * offset. Each test starts from a registry of its own, writes the values it needs before the
 * dialog is built, and then acts as the user would. The last one goes through the plug-in, where
 * the modal call blocks and a timer has to answer it.
 */
#include "DlgKavroSettings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <string>

#include "KavroPlugIn.h"
#include "PlugInHelpers.h"
#include "TestSupport.h"
#include "platform/TestRegistry.h"

namespace zp = zylar::platform;
using namespace zylar::fw;

namespace {

QApplication& App() { return zylar::fw::test::App(); }

struct Fixture : ::testing::Test {
  // Qt needs its application object before the first widget is made.
  void SetUp() override { App(); }
  zp::ScopedTestRegistry registry;
};

using DlgKavroSettings = Fixture;

}  // namespace

TEST_F(DlgKavroSettings, TrackbarsMovedByTheFrameworkUpdateTheirEdits) {
  ::WriteInt("AnalogGain", 12);
  ::WriteInt("AnalogOffset", 200);
  CDlgKavroSettings d;
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(d.windowTitle().toStdString(), "Vistrel Settings");
  EXPECT_EQ(d.Item<CTrackBar>(IDC_KAVRO_GAIN)->GetPos(), 12);
  EXPECT_EQ(d.Item<CTrackBar>(IDC_KAVRO_GAIN)->GetRangeMax(), 63);
  EXPECT_EQ(d.Item<CTrackBar>(IDC_KAVRO_OFFSET)->GetRangeMax(), 255);
  EXPECT_EQ(d.GetDlgItemText(IDC_KAVRO_OFFSET_TEXT), "200");
  EXPECT_TRUE(d.Item<QLineEdit>(IDC_KAVRO_GAIN_TEXT)->isReadOnly());
  d.Item<CTrackBar>(IDC_KAVRO_GAIN)->UserDrag(33);
  EXPECT_EQ(d.GetDlgItemText(IDC_KAVRO_GAIN_TEXT), "33");
  // A jump to the end of the range lands on 255, the offset's maximum.
  d.Item<CTrackBar>(IDC_KAVRO_OFFSET)->UserStep(TB_BOTTOM);
  EXPECT_EQ(d.GetDlgItemText(IDC_KAVRO_OFFSET_TEXT), "255");
  const QImage shot = d.grab().toImage();
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/dialog-101.png")));
  d.Click(IDOK);
  EXPECT_EQ(KavroAnalogGain(), 33);
  EXPECT_EQ(KavroAnalogOffset(), 255);
}

// Gain 7 and offset 9 differ from the defaults 50 and 100, so an accidental store would show.
TEST_F(DlgKavroSettings, DefaultThenCancelLeavesTheStoredValues) {
  ::WriteInt("AnalogGain", 7);
  ::WriteInt("AnalogOffset", 9);
  CDlgKavroSettings d;
  ASSERT_TRUE(d.Create());
  d.Click(IDC_KAVRO_DEFAULT);
  EXPECT_EQ(d.GetDlgItemText(IDC_KAVRO_GAIN_TEXT), "50");
  EXPECT_EQ(d.GetDlgItemText(IDC_KAVRO_OFFSET_TEXT), "100");
  EXPECT_EQ(d.Item<CTrackBar>(IDC_KAVRO_GAIN)->GetPos(), 50);
  EXPECT_EQ(d.Item<CTrackBar>(IDC_KAVRO_OFFSET)->GetPos(), 100);
  d.Click(IDCANCEL);
  EXPECT_EQ(KavroAnalogGain(), 7);
  EXPECT_EQ(KavroAnalogOffset(), 9);
}

// The plug-in's setup operation shows dialog 101 modally; the test answers it.
TEST_F(DlgKavroSettings, PlugInShowsItModally) {
  CKavroPlugIn plugIn;
  bool seen = false;
  QTimer timer;
  // Fires inside the modal event loop. A tick that comes before the dialog is up finds no active
  // modal widget and does nothing; the next one tries again.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<CDialog*>(QApplication::activeModalWidget())) {
      seen = d->TemplateId() == IDD_KAVRO_SETTINGS;
      d->Item<CTrackBar>(IDC_KAVRO_GAIN)->UserStep(TB_LINEDOWN);
      d->Click(IDOK);
    }
  });
  timer.start(1);
  plugIn.ShowSetupDialog(nullptr, nullptr, nullptr);
  EXPECT_TRUE(seen);
  // Nothing was stored beforehand, so the trackbar starts at the default of 50 and one step down
  // the line makes 51.
  EXPECT_EQ(KavroAnalogGain(), 51);
}
