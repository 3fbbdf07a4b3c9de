// The FITS Header window: the cards of the shown document laid out at the
// tab stop, each document's scrolled line kept, the caption, the empty and
// disabled text without a document, the placement within the screen and
// its settings, closing without destroying, and the program's Ctrl+F.

#include <gtest/gtest.h>

#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <set>

#include "ShellTestSupport.h"
#include "app/AppIds.h"
#include "engine/FitsHeader.h"
#include "framework/DialogItems.h"
#include "framework/WindowUtils.h"
#include "shell/Settings.h"

namespace {

using namespace shelltest;
namespace row = zylar::app::row;
namespace cmd = zylar::app::cmd;

// Appends 80 blanks and cuts at 80, the fixed length of a FITS card, so "END" becomes END and 77
// blanks.
std::string Padded(const std::string& card) { return (card + std::string(80, ' ')).substr(0, 80); }
// The marks that stand for bytes outside printable ASCII.
std::string Marks(int n) { return std::string(static_cast<std::size_t>(n), '?'); }

// Each case feeds one raw card to FormatHeaderCard and compares the whole line. The expected lines
// put a tab before "=", reduce the blanks after it to one and drop the padding at the end; a card
// with neither "=" nor a blank, like END, gets the tab in front instead.
TEST(HeaderCards, EachCardIsLaidOutAtTheTabStopAsOneLine) {
  struct Case {
    const char* name;
    // A std::string and not a char pointer, because one case carries a NUL byte in the middle,
    // where a C string would end.
    std::string card;
    // In the case longer than 80, 79 X and "=1" make 81 characters; the card is cut after the
    // 80th, so the "1" is lost and "= " stays. Marks count bytes, not characters: the two bytes of
    // an accented letter and a stray 0x80 give three.
    std::string line;
  } cases[] = {
      {"SIMPLE", Padded("SIMPLE  =                    T"), "SIMPLE  \t= T"},
      {"a value with a comment", Padded("EXPTIME =                  2.5 / seconds"), "EXPTIME \t= 2.5 / seconds"},
      {"COMMENT", Padded("COMMENT  a text"), "COMMENT\t   a text"},
      {"END", Padded("END"), "\t  END"},
      {"neither = nor a blank", "NOBLANKS", "\t  NOBLANKS"},
      {"blanks in front", "   KEY = 1", "KEY \t= 1"},
      {"longer than 80", std::string(79, 'X') + "=1", std::string(79, 'X') + "\t= "},
      {"NUL and control bytes", std::string("OBJECT  = 'M") + '\0' + '\x01' + "'\r\n",
       "OBJECT  \t= 'M" + Marks(2) + "'" + Marks(2)},
      {"bytes from 0x80", "OBSERVER= '\xc3\xa9\x80'", "OBSERVER\t= '" + Marks(3) + "'"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatHeaderCard(c.card), c.line) << c.name;
  // The joined text ends each card with CR LF, the last one too.
  EXPECT_EQ(FormatHeaderCards({Padded("SIMPLE  =                    T"), Padded("END")}), "SIMPLE  \t= T\r\n\t  END\r\n");
}

// Holds no program of its own: each test makes its ShellFixture, since one of them needs the real
// image views, and passes it to Document.
class HeaderWindow : public ::testing::Test {
 protected:
  // Two documents with 60 cards each, the second's keywords told apart.
  CZylarDoc* Document(ShellFixture& f, const char* object, const char* title) {
    CZylarDoc* doc = f.DocOf(32, 24, false, [](int, int x, int) { return static_cast<float>(x); }, title);
    CFitsHeader* header = IPR_FindImageSlot(doc->image)->header;
    // The header is created through the slot's pointer, so the local copy, still null, has to be
    // read again afterwards.
    if (!header) {
      IPR_InitHeader(32, 24, 0, &IPR_FindImageSlot(doc->image)->header);
      header = IPR_FindImageSlot(doc->image)->header;
    }
    header->SetStringAt(kKwObject, object);
    // NOTE0 to NOTE49 make the text much longer than a small window, which gives the scroll bar
    // the range that the scrolling test needs.
    for (int i = 0; i < 50; ++i) header->SetString(("NOTE" + std::to_string(i)).c_str(), "line");
    return doc;
  }
};

// Switches between two documents and checks that the line scrolled to is stored in the document
// being left and restored when it is shown again.
TEST_F(HeaderWindow, ShowsTheDocumentsCardsAndReturnsEachToItsScrolledLine) {
  ShellFixture f;
  f.Start();
  CDlgEditFITSHeaderMain* window = f.HeaderWindow();
  ASSERT_NE(window, nullptr);
  window->ShowAtPosition(true);
  // At 200 pixels high most of the cards lie outside the view; the scroll range depends on this
  // height.
  window->resize(400, 200);
  Pump();
  CZylarDoc* a = Document(f, "M31", "a.fit");
  CZylarDoc* b = Document(f, "M42", "b.fit");
  ASSERT_TRUE(window->SetDocument(a));
  CDlgEditFITSHeaderView* page = window->Page();
  EXPECT_EQ(window->windowTitle().toStdString(), "FITS Header for a.fit");
  const std::string text = page->Text();
  // rfind with position 0 can match at the start only, so a result of 0 means that the text begins
  // with these characters.
  EXPECT_EQ(text.rfind("SIMPLE  \t= T / ", 0), 0u) << text.substr(0, 40);
  EXPECT_NE(text.find("OBJECT  \t= 'M31'"), std::string::npos);
  EXPECT_NE(text.find("\t  END\r\n"), std::string::npos);
  EXPECT_TRUE(page->Edit()->isEnabled());
  EXPECT_TRUE(page->Edit()->isReadOnly());
  EXPECT_EQ(page->Edit()->lineWrapMode(), QPlainTextEdit::NoWrap);
  // 45 dialog units at the fixed base units: 45 x 6 / 4 pixels, rounded.
  EXPECT_EQ(page->Edit()->tabStopDistance(), 68.0);
  QScrollBar* bar = page->Edit()->verticalScrollBar();
  // A scroll bar clamps its value to its maximum, so with a shorter range the 17 set next would
  // silently become another number.
  ASSERT_GT(bar->maximum(), 20);
  bar->setValue(17);
  ASSERT_TRUE(window->SetDocument(b));
  EXPECT_EQ(a->headerFirstLine, 17);
  EXPECT_EQ(page->FirstVisibleLine(), 0);
  EXPECT_NE(page->Text().find("'M42'"), std::string::npos);
  bar->setValue(9);
  ASSERT_TRUE(window->SetDocument(a));
  EXPECT_EQ(page->FirstVisibleLine(), 17);
  ASSERT_TRUE(window->SetDocument(b));
  EXPECT_EQ(page->FirstVisibleLine(), 9);
  // A document closed meanwhile is not touched.
  f.Template().CloseDocument(b);
  Pump();
  // The closed b was the document on show, so this switch must not store a scrolled line in it as
  // an ordinary switch does. The line kept for a is still 17.
  EXPECT_TRUE(window->SetDocument(a));
  EXPECT_EQ(page->FirstVisibleLine(), 17);
  const QImage shot = window->grab().toImage();
  shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/docshell-fits-header.png"));
  // Samples every second pixel in both directions; more than three distinct colours show that the
  // window was really painted and is not one blank area.
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 3u);
}

TEST_F(HeaderWindow, NullGivesTheBareCaptionAndAnEmptyDisabledText) {
  ShellFixture f;
  f.Start();
  CDlgEditFITSHeaderMain* window = f.HeaderWindow();
  ASSERT_NE(window, nullptr);
  CZylarDoc* a = Document(f, "M31", "a.fit");
  window->SetDocument(a);
  // Without text at this point, the checks for an empty text below would pass even if null cleared
  // nothing.
  ASSERT_FALSE(window->Page()->Text().empty());
  window->SetDocument(nullptr);
  EXPECT_EQ(window->windowTitle().toStdString(), "FITS Header");
  EXPECT_TRUE(window->Page()->Text().empty());
  EXPECT_TRUE(window->Page()->Edit()->toPlainText().isEmpty());
  EXPECT_FALSE(window->Page()->Edit()->isEnabled());
  EXPECT_EQ(window->Document(), nullptr);
  // The window's controls: the tab with its one page, and Close (2).
  auto* tabs = window->Item<QTabWidget>(CDlgEditFITSHeaderMain::kTabs);
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->count(), 1);
  EXPECT_EQ(tabs->tabText(0), "View");
  EXPECT_EQ(window->GetDlgItemText(zp::IDCANCEL), "Close");
}

// Mended: a document whose image has no keyword store shows an empty text,
// not the header of the document shown before it.
TEST_F(HeaderWindow, AnImageWithoutKeywordsShowsNoneOfTheEarlierDocuments) {
  ShellFixture f;
  f.Start();
  CDlgEditFITSHeaderMain* window = f.HeaderWindow();
  CZylarDoc* a = Document(f, "M31", "a.fit");
  CZylarDoc* bare = f.DocOf(16, 16, false, [](int, int, int) { return 0.0f; }, "bare.fit");
  ImageSlot* slot = IPR_FindImageSlot(bare->image);
  IPR_DeleteHeader(slot->header);
  // The slot must not keep pointing at the deleted header, because the window reads it when the
  // document is set.
  slot->header = nullptr;
  // The document with cards goes first, so that text left over from it would show up in the
  // checks.
  window->SetDocument(a);
  window->SetDocument(bare);
  EXPECT_EQ(window->windowTitle().toStdString(), "FITS Header for bare.fit");
  EXPECT_TRUE(window->Page()->Text().empty());
  // Unlike with a null document, the text box stays enabled: there is a document, it just has no
  // cards.
  EXPECT_TRUE(window->Page()->Edit()->isEnabled());
}

TEST_F(HeaderWindow, PlacementOnTheScreenAndClosingStoreTheirSettings) {
  ShellFixture f;
  f.Start();
  CDlgEditFITSHeaderMain* window = f.HeaderWindow();
  ASSERT_NE(window, nullptr);
  // Fixed metrics make the expected positions independent of the machine's real screen.
  zf::SetSystemMetricsProvider([](int index) {
    switch (index) {
      case zf::SM_CXSCREEN: return 1280;
      case zf::SM_CYSCREEN: return 1024;
      case zf::SM_CYCAPTION: return 20;
      default: return INT_MIN;
    }
  });
  struct Case {
    const char* name;
    int x, y;
    // Worked out from 1280 x 1024 and a caption of 20: unset gives 1280 / 2 + 40 = 680 and 1024 /
    // 2 + 40 = 552; beyond the screen gives 1280 - 60 = 1220 and 1024 - 60 = 964.
    int placedX, placedY;
  } cases[] = {
      {"unset: half the screen and two captions", INT_MAX, INT_MAX, 680, 552},
      {"beyond the screen: pulled back three captions", 5000, 3000, 1220, 964},
      {"before the screen: to its edge", -40, -7, 0, 0},
      {"inside: kept", 200, 150, 200, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSettingInt(row::kFitsX, c.x);
    SetSettingInt(row::kFitsY, c.y);
    // Hiding first makes the next call show the window anew from the settings just written,
    // whatever the previous case left.
    window->ShowAtPosition(false);
    window->ShowAtPosition(true);
    Pump();
    EXPECT_TRUE(window->isVisible());
    const zf::CRect r = zf::GetWindowPlacementRect(window);
    EXPECT_EQ(r.left, c.placedX);
    EXPECT_EQ(r.top, c.placedY);
    // The move is remembered at once.
    EXPECT_EQ(GetSettingInt(row::kFitsX), c.placedX);
    EXPECT_EQ(GetSettingInt(row::kFitsY), c.placedY);
  }
  // A plain move of the visible window is stored as well, not just a placement by ShowAtPosition.
  window->move(300, 250);
  Pump();
  EXPECT_EQ(GetSettingInt(row::kFitsX), 300);
  EXPECT_EQ(GetSettingInt(row::kFitsY), 250);
  // Close, Esc and the close box hide the window and store bool 27 = 0.
  struct Closing {
    const char* name;
    std::function<void()> close;
  } closings[] = {{"Close", [&] { window->Click(zp::IDCANCEL); }},
                  {"Esc", [&] { window->PressEscape(); }},
                  {"Esc in the text", [&] { QTest::keyClick(window->Page()->Edit(), Qt::Key_Escape); }},
                  {"close box", [&] { window->close(); }}};
  // Each round shows the window again through the frame, which sets the stored flag to 1; the 0
  // found afterwards must then come from this way of closing.
  for (const Closing& c : closings) {
    SCOPED_TRACE(c.name);
    f.Frame().ShowFITSHeaderWindow(true);
    Pump();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(GetSettingBool(row::kFitsShown), 1);
    c.close();
    Pump();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(GetSettingBool(row::kFitsShown), 0);
    EXPECT_EQ(f.HeaderWindow(), window);  // hidden, not destroyed
    EXPECT_TRUE(window->IsCreated());
  }
  // The provider was set through a free function and not in the fixture object, so the test takes
  // it back itself.
  zf::SetSystemMetricsProvider({});
}

// Ctrl+F of the running program (its own image views) shows the window with
// the cards of the image whose view became active.
TEST_F(HeaderWindow, CtrlFInTheRunningProgramShowsTheActiveImagesCards) {
  // false turns off the fixture's fake views, so opening the file activates a real image view.
  ShellFixture f(false);
  CMainFrame& frame = f.Start();
  // The accented letter also checks that a name outside ASCII reaches the caption unchanged.
  const std::string path = f.Path("m42 é.fit");
  WriteImageFile(path, 32, 24, [](int, int x, int y) { return static_cast<float>(x + y); }, 0);
  CZylarDoc* doc = f.Open(path);
  ASSERT_NE(doc, nullptr);
  Pump();
  CDlgEditFITSHeaderMain* window = f.HeaderWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_FALSE(window->isVisible());
  ASSERT_EQ(frame.GetActiveImageDocument(), doc);
  // The window already holds the active document while it is hidden; Ctrl+F then has only to show
  // it.
  EXPECT_EQ(window->Document(), doc);
  QAction* toggle = nullptr;
  // Looks for the command by its shortcut, in the direct entries of each top-level menu; the null
  // check below catches a missing one.
  for (QAction* top : frame.menuBar()->actions())
    if (QMenu* menu = top->menu())
      for (QAction* a : menu->actions())
        if (a->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_F)) toggle = a;
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->text().toStdString().rfind("&FITS Header Window", 0), 0u);
  // The event loop's idle brings the commands' states up to date.
  frame.Actions().Idle();
  EXPECT_TRUE(toggle->isEnabled());
  // The key itself, as the user presses it in the main window.
  QApplication::setActiveWindow(&frame);
  QTest::keyClick(&frame, Qt::Key_F, Qt::ControlModifier);
  Pump();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(GetSettingBool(row::kFitsShown), 1);
  EXPECT_EQ(window->windowTitle().toStdString(), "FITS Header for m42 é.fit");
  const std::string text = window->Page()->Text();
  EXPECT_EQ(text.rfind("SIMPLE  \t= T / ", 0), 0u);
  EXPECT_NE(text.find("NAXIS1  \t= 32"), std::string::npos);
  EXPECT_NE(text.find("BITPIX  \t= 16"), std::string::npos);
  // The same command works both ways: triggered while the window is visible, it hides it and
  // stores 0.
  toggle->trigger();
  Pump();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(GetSettingBool(row::kFitsShown), 0);
}

// Sends two frames of one camera, the second as an update with another exposure time, and follows
// the EXPTIME card in the window.
TEST_F(HeaderWindow, ACameraFrameRefreshesTheWindowThatShowsItsDocument) {
  ShellFixture f;
  f.Start();
  ImageDescriptor d = Descriptor(32, 24);
  f.Arrive(0, d, CCDNOTIFY_IMAGE_NEW);
  CZylarDoc* doc = f.MainDocument();
  ASSERT_NE(doc, nullptr);
  CDlgEditFITSHeaderMain* window = f.HeaderWindow();
  window->SetDocument(doc);
  // The 2.5 is the exposure time that Descriptor fills in.
  EXPECT_NE(window->Page()->Text().find("EXPTIME \t= 2.5"), std::string::npos);
  d.exposureSeconds = 30;
  f.Arrive(0, d, CCDNOTIFY_IMAGE_UPDATE);
  // The update reuses the document, and SetDocument is not called again, so the new text must come
  // from the frame's arrival.
  EXPECT_EQ(f.MainDocument(), doc);
  EXPECT_NE(window->Page()->Text().find("EXPTIME \t= 30"), std::string::npos) << window->Page()->Text();
  // Close All lets the window go of its document.
  f.messages.Script({zp::IDNO});  // the frame is not saved
  EXPECT_TRUE(f.app->CloseAllImages());
  EXPECT_EQ(window->Document(), nullptr);
  EXPECT_EQ(window->windowTitle().toStdString(), "FITS Header");
}

}  // namespace
