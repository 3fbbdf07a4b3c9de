/*
 * An error code turns into a box with text and icon, a recorded answer, or silence, and the tests
 * follow that path from ReportError and its variants down to the box. Recording sinks take the
 * place of the real box and beep, so a test can read back text, style, help id and beeps. The
 * shared reporter keeps the last code, location and answer besides the silent flag and the extra
 * style, and the fixture resets it around a test. A route set by the program comes before the
 * sinks and takes the boxes from them.
 */
#include "shell/ErrorReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/WindowUtils.h"
#include "platform/MessageSink.h"
#include "strings/StringTable.h"

namespace zp = zylar::platform;

namespace {

class ErrorReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // AppErrorReporter returns one shared object, so assigning a new one clears the silent flag,
    // the extra style and the last results left by an earlier test. The image name lookup is kept
    // apart and has to be cleared by itself.
    AppErrorReporter() = CErrorReporter();
    SetImageNameLookup(nullptr);
  }
  void TearDown() override { AppErrorReporter() = CErrorReporter(); }
  zp::RecordingMessageSink m_messages;
  zp::RecordingBeepSink m_beeps;
  // Declared after the two recorders it refers to, so it is constructed last and destroyed first,
  // while both still exist.
  zp::ScopedSinks m_sinks{m_messages, m_beeps};
};

TEST_F(ErrorReportTest, TextsIconsAndLocations) {
  struct Case {
    ImageStatus code;
    int location;
    const char* name;
    const char* text;
    unsigned style;
  };
  // The text is the table's with the name put in for "%s", then two blanks and the location in
  // brackets unless it is -1. With a null name the blank before it stays, so three blanks stand
  // before "[5]". A name holding "%s" or "%d" goes in as it is and is not formatted again. The
  // internal error differs: it shows code and location, even a location of -1, and leaves the name
  // out.
  const Case cases[] = {
      {-997, 2023, nullptr, "Internal application error  [-997, 2023]", zp::MB_ICONWARNING},
      {-998, -1, "a.fit", "Internal application error  [-998, -1]", zp::MB_ICONWARNING},
      {-5, 7, nullptr, "Internal application error  [-5, 7]", zp::MB_ICONWARNING},
      {-698, -1, "a.fit", "Could not open file a.fit", zp::MB_ICONWARNING},
      {-698, 5, "a.fit", "Could not open file a.fit  [5]", zp::MB_ICONWARNING},
      {-698, 5, nullptr, "Could not open file   [5]", zp::MB_ICONWARNING},
      {-698, -1, "100%s %d.fit", "Could not open file 100%s %d.fit", zp::MB_ICONWARNING},
      {-897, 2016, nullptr, "Out of memory.  [2016]", zp::MB_ICONWARNING},
      {-798, 2024, nullptr, "Unable to access the Windows Registry  [2024]", zp::MB_ICONWARNING},
      {-896, -1, nullptr,
       "The limit on the number of open images has been reached. \nNo more files can be opened until some are closed.",
       zp::MB_ICONWARNING},
      {-656, 3, "m42", "Size  and color/mono type of image m42 does not match the others  [3]", zp::MB_ICONWARNING},
      {-661, -1, nullptr, "Maximum Entropy cannot be used because the Maximum Entroupy DLL is not present.",
       zp::MB_ICONWARNING},
      {-655, 1, nullptr, "N/A  [1]", zp::MB_ICONERROR},
      {-654, -1, nullptr, "N/A", zp::MB_ICONERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    m_messages.Clear();
    EXPECT_EQ(ReportError(c.code, c.location, c.name), 1);
    ASSERT_EQ(m_messages.Count(), 1u);
    EXPECT_EQ(m_messages.Last().text, c.text);
    EXPECT_EQ(m_messages.Last().style, c.style);
    EXPECT_EQ(m_messages.Last().caption, "");  // the sink's default: the program's title
    EXPECT_EQ(m_messages.Last().helpId, 0);
    EXPECT_EQ(AppErrorReporter().LastCode(), c.code);
    EXPECT_EQ(AppErrorReporter().LastLocation(), c.location);
  }
}

// Every code the program knows, with the message id, icon and text it shows
// (each "%s" takes the name); the report adds the location.
TEST_F(ErrorReportTest, EveryKnownCode) {
  struct Case {
    ImageStatus code;
    int id;
    unsigned icon;
    const char* text;
  };
  const Case cases[] = {
      {-898, 29042, zp::MB_ICONWARNING, "Windows has run out of disk space; your disk may be full"},
      {-897, 61475, zp::MB_ICONWARNING, "Out of memory."},
      {-896, 29044, zp::MB_ICONWARNING, "The limit on the number of open images has been reached. \nNo more files can be opened until some are closed."},
      {-895, 61369, zp::MB_ICONWARNING, "Could not create temporary file."},
      {-894, 61474, zp::MB_ICONWARNING, "A required resource was unavailable."},
      {-798, 29021, zp::MB_ICONWARNING, "Unable to access the Windows Registry"},
      {-797, 29065, zp::MB_ICONWARNING, "Internal application error in Run MaxEnt"},
      {-698, 29046, zp::MB_ICONWARNING, "Could not open file %s"},
      {-697, 29045, zp::MB_ICONWARNING, "Could not create file %s"},
      {-696, 29047, zp::MB_ICONWARNING, "Could not read file %s"},
      {-695, 29048, zp::MB_ICONWARNING, "Could not write file %s"},
      {-694, 29049, zp::MB_ICONWARNING, "Could not close file %s"},
      {-693, 61702, zp::MB_ICONWARNING, "Could not start print job."},
      {-692, 29081, zp::MB_ICONWARNING, "Could not read TIFF file %s because LZW Compression is not supported."},
      {-691, 29082, zp::MB_ICONWARNING, "Could not read BMP file %s because it is not in 24-bit color format."},
      {-690, 61217, zp::MB_ICONWARNING, "N/A"},
      {-689, 61218, zp::MB_ICONWARNING, "N/A"},
      {-688, 29056, zp::MB_ICONWARNING, "File type of file %s is not supported"},
      {-687, 29057, zp::MB_ICONWARNING, "This type of image cannot be written to the file format of file %s"},
      {-686, 29058, zp::MB_ICONWARNING, "The file %s could not be read"},
      {-685, 29059, zp::MB_ICONWARNING, "The image can't be saved because file %s is read-only"},
      {-684, 29060, zp::MB_ICONWARNING, "Cannot save color image to monochrome file format for file %s"},
      {-678, 29024, zp::MB_ICONWARNING, "To open a single file use File Open instead of File Combine"},
      {-677, 29037, zp::MB_ICONWARNING, "A maximum of %s files can be aligned at a time"},
      {-675, 29010, zp::MB_ICONWARNING, "Image A must be selected"},
      {-674, 29073, zp::MB_ICONWARNING, "Image B must be selected"},
      {-673, 29028, zp::MB_ICONWARNING, "The stored user-defined histogram is corrupted and cannot be used."},
      {-672, 29075, zp::MB_ICONWARNING, "You must enter new information before pressing OK"},
      {-671, 29018, zp::MB_ICONWARNING, "File is not the same size: %s"},
      {-670, 29019, zp::MB_ICONWARNING, "File is not the same color type: %s"},
      {-669, 29020, zp::MB_ICONWARNING, "File exposure setting is not the same: %s"},
      {-668, 29036, zp::MB_ICONWARNING, "File exposure setting is not present in header: %s.  Cannot use Auto-Scale mode."},
      {-667, 29050, zp::MB_ICONWARNING, "Cannot perform Auto-Scale calibration because file header \nexposure information is not present in file %s"},
      {-666, 29079, zp::MB_ICONWARNING, "Could not calculate Photons per ADU.  Please check the calibration frames."},
      {-665, 29014, zp::MB_ICONWARNING, "Automatic Select could not find a suitable star for analysis.  \nPlease manually select a star or enter the PSF Radius."},
      {-664, 29071, zp::MB_ICONWARNING, "The point-spread function is zero and therefore not acceptable"},
      {-663, 29068, zp::MB_ICONWARNING, "The input to Run MaxEnt is not valid"},
      {-662, 29043, zp::MB_ICONWARNING, "The image is blank and cannot be deconvolved"},
      {-661, 62249, zp::MB_ICONWARNING, "Maximum Entropy cannot be used because the Maximum Entroupy DLL is not present."},
      {-660, 29061, zp::MB_ICONWARNING, "Cannot operate on image %s because it is not color"},
      {-659, 29067, zp::MB_ICONWARNING, "Cannot operate on image %s because it is not monochrome"},
      {-658, 29062, zp::MB_ICONWARNING, "Color/Mono type of image %s does not match the others"},
      {-657, 29063, zp::MB_ICONWARNING, "Size of image %s does not match the others"},
      {-656, 29064, zp::MB_ICONWARNING, "Size  and color/mono type of image %s does not match the others"},
      {-655, 29080, zp::MB_ICONERROR, "N/A"},
      {-654, 61222, zp::MB_ICONERROR, "N/A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    m_messages.Clear();
    EXPECT_EQ(ReportError(c.code, 77, "m31.fit"), 1);
    ASSERT_EQ(m_messages.Count(), 1u);
    std::string expected = c.text;
    // Replaces the placeholders one after another, searching from the start. This ends because
    // "m31.fit" itself holds no "%s"; a name that did would be found again without end.
    for (std::size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, "m31.fit");
    EXPECT_EQ(m_messages.Last().text, expected + "  [77]");
    EXPECT_EQ(m_messages.Last().style, c.icon);
    // For -661 the box and ErrorMessageId part ways: the function answers 29069, the id it also
    // gives for codes outside the table, while the box still shows the text listed here.
    EXPECT_EQ(ErrorMessageId(c.code), c.code == -661 ? 29069 : c.id);
  }
}

TEST_F(ErrorReportTest, SuccessAndTheQuietCodeShowNothing) {
  // Code 1 means success: the return is 0 and there is no box, whether or not errors are silent.
  // -653 is an error that stays quiet even without the silent flag; it returns 1, is recorded as
  // the last code and leaves the answer at 1.
  EXPECT_EQ(ReportError(1, 4, "x"), 0);
  AppErrorReporter().SetErrorsSilent(true);
  EXPECT_EQ(ReportError(1, 4, "x"), 0);
  AppErrorReporter().SetErrorsSilent(false);
  EXPECT_EQ(ReportError(-653, 4, "x"), 1);
  EXPECT_EQ(AppErrorReporter().LastAnswer(), 1);
  EXPECT_EQ(AppErrorReporter().LastCode(), -653);
  EXPECT_EQ(m_messages.Count(), 0u);
}

TEST_F(ErrorReportTest, SilentReportsAreRecordedNotShown) {
  AppErrorReporter().SetErrorsSilent(true);
  EXPECT_EQ(ReportError(-698, 12, "b.fit"), 1);
  EXPECT_EQ(m_messages.Count(), 0u);
  EXPECT_EQ(AppErrorReporter().LastCode(), -698);
  EXPECT_EQ(AppErrorReporter().LastLocation(), 12);
  EXPECT_EQ(AppErrorReporter().LastAnswer(), 1);
}

TEST_F(ErrorReportTest, ExtraStyleOffersCancelExceptForResourceCodes) {
  AppErrorReporter().SetErrorBoxStyle(zp::MB_OKCANCEL);
  // The scripted answer serves the next box and shows that the user's choice reaches LastAnswer.
  // The extra style is combined with the code's own icon, not put in its place.
  m_messages.Script({zp::IDCANCEL});
  ReportError(-698, -1, "a.fit");
  EXPECT_EQ(m_messages.Last().style, zp::MB_OKCANCEL | zp::MB_ICONWARNING);
  EXPECT_EQ(AppErrorReporter().LastAnswer(), zp::IDCANCEL);
  // The codes from -898 to -894 keep a plain box although the extra style is still set, so there
  // is no Cancel to choose and the answer is IDOK.
  for (ImageStatus code : {-898, -897, -896, -895, -894}) {
    ReportError(code, -1, nullptr);
    EXPECT_EQ(m_messages.Last().style, zp::MB_ICONWARNING) << code;
    EXPECT_EQ(AppErrorReporter().LastAnswer(), zp::IDOK);
  }
  // The internal error never takes the extra style, and its answer stays 1.
  m_messages.Script({zp::IDCANCEL});
  ReportError(-997, 1, nullptr);
  EXPECT_EQ(m_messages.Last().style, zp::MB_ICONWARNING);
  EXPECT_EQ(AppErrorReporter().LastAnswer(), 1);
}

TEST_F(ErrorReportTest, ABoxThatCannotBeShownBeepsAndAnswersZero) {
  m_messages.FailNext(1);
  // ReportError still returns 1, for the return tells that there was an error and not that a box
  // appeared. The 0 in LastAnswer shows that nobody saw it, and the beep is 0x10, not the 0x30
  // that WarningBeep gives.
  EXPECT_EQ(ReportError(-695, 2, "c.fit"), 1);
  EXPECT_EQ(AppErrorReporter().LastAnswer(), 0);
  EXPECT_EQ(m_beeps.Beeps(), (std::vector<int>{0x10}));
}

TEST_F(ErrorReportTest, MessageIds) {
  struct Case {
    ImageStatus code;
    int id;
  };
  // Success has no message and gives 0. The internal errors, the quiet -653 and codes without a
  // row, such as -899, -676 and 0, share 29069, so an unlisted code still gets an id that has a
  // text.
  const Case cases[] = {{1, 0},         {-898, 29042}, {-897, 61475}, {-661, 29069}, {-653, 29069},
                        {-655, 29080},  {-654, 61222}, {-997, 29069}, {-998, 29069}, {-899, 29069},
                        {-676, 29069},  {0, 29069},    {-693, 61702}, {-677, 29037}};
  for (const Case& c : cases) EXPECT_EQ(ErrorMessageId(c.code), c.id) << c.code;
  // Every id the table can give has a text.
  for (ImageStatus code = -1000; code <= 1; ++code) {
    const int id = ErrorMessageId(code);
    if (id) {
      EXPECT_TRUE(zylar::strings::Has(id)) << code << " -> " << id;
    }
  }
}

TEST_F(ErrorReportTest, FileListErrorsNameTheFailingEntry) {
  const std::vector<std::string> files = {"/data/night 1/\"m31_001.fit\"", "b.fit"};
  struct Case {
    int list;
    int index;
    const char* text;
  };
  // The file's folder and quotation marks are dropped from the message. The list number decides
  // whether a name is built at all: 0, 2 and 5 give the prefix and the entry, -1 and 6 leave the
  // name empty. With a valid list but an index outside the two files, here 2 or -1, the prefix
  // stands alone.
  const Case cases[] = {
      {2, 0, "Could not open file Calibration m31_001.fit  [23]"},
      {0, 1, "Could not open file Calibration b.fit  [23]"},
      {5, 1, "Could not open file Calibration b.fit  [23]"},
      {2, 2, "Could not open file Calibration  [23]"},   // index outside the list
      {2, -1, "Could not open file Calibration  [23]"},
      {-1, 0, "Could not open file   [23]"},
      {6, 0, "Could not open file   [23]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReportFileListError(-698, 23, files, c.list, c.index, "Calibration"), 1);
    EXPECT_EQ(m_messages.Last().text, c.text);
  }
  EXPECT_EQ(ReportFileListError(1, 23, files, 0, 0, "Calibration"), 0);
}

std::string NameOfImage(ImageHandle) { return "M 42.fit"; }

TEST_F(ErrorReportTest, ImageAndDocumentNames) {
  ReportImageError(-660, 9, nullptr);
  EXPECT_EQ(m_messages.Last().text, "Cannot operate on image  because it is not color  [9]");
  // A made-up non-null handle is enough: 7 points at no image, so nothing on this path may look
  // behind it. Until a lookup is set the text is Unknown_Image, while a null handle gives an empty
  // name.
  auto* handle = reinterpret_cast<ImageHandle>(std::uintptr_t{7});
  ReportImageError(-660, 9, handle);
  EXPECT_EQ(m_messages.Last().text, "Cannot operate on image Unknown_Image because it is not color  [9]");
  SetImageNameLookup(&NameOfImage);
  ReportImageError(-660, 9, handle);
  EXPECT_EQ(m_messages.Last().text, "Cannot operate on image M 42.fit because it is not color  [9]");
  ReportDocumentError(-659, -1, "Thumbnail_Image");
  EXPECT_EQ(m_messages.Last().text, "Cannot operate on image Thumbnail_Image because it is not monochrome");
}

int g_routed = 0;
std::string g_routedText;
// Answers IDCANCEL for an OK/Cancel box and 0, meaning not shown, for other types. The mask takes
// the icon bits off first; with them in the style the comparison would fail. The count and the
// text live in globals because a plain function has nothing to capture.
int Route(const std::string& text, unsigned style, int) {
  ++g_routed;
  g_routedText = text;
  return (style & zp::MB_TYPEMASK) == zp::MB_OKCANCEL ? zp::IDCANCEL : 0;
}

TEST_F(ErrorReportTest, TheProgramCanRouteItsBoxes) {
  zp::SetMessageBoxRoute(&Route);
  AppErrorReporter().SetErrorBoxStyle(zp::MB_OKCANCEL);
  ReportError(-697, 4, "d.fit");
  EXPECT_EQ(g_routedText, "Could not create file d.fit  [4]");
  EXPECT_EQ(AppErrorReporter().LastAnswer(), zp::IDCANCEL);
  // -897 does not take the extra style, so Route sees no OK/Cancel box and returns 0. That is
  // handled like a box that could not be shown, with answer 0 and the 0x10 beep.
  ReportError(-897, 4, nullptr);  // the route shows nothing: beep
  // The fixture does not reset the route, so the test takes it off itself; left in place it would
  // swallow the boxes of later tests.
  zp::SetMessageBoxRoute(nullptr);
  EXPECT_EQ(g_routed, 2);
  EXPECT_EQ(AppErrorReporter().LastAnswer(), 0);
  EXPECT_EQ(m_messages.Count(), 0u);
  EXPECT_EQ(m_beeps.Beeps(), (std::vector<int>{0x10}));
}

TEST_F(ErrorReportTest, Beeps) {
  EXPECT_EQ(WarningBeep(), 1);
  // A passed check is silent and returns 0; a failed one gives the warning beep and returns 1.
  // AlertBeep hands its number on unchanged, so the record ends with -2.
  EXPECT_EQ(CheckOrBeep(true), 0);
  EXPECT_EQ(CheckOrBeep(false), 1);
  zp::AlertBeep(-2);
  EXPECT_EQ(m_beeps.Beeps(), (std::vector<int>{0x30, 0x30, -2}));
}

// The shell and the framework once had a message box each, with a hook each:
// a route the program set for its reports missed the framework's boxes, and
// the framework's lost the help id. One route now takes both, unchanged.
TEST_F(ErrorReportTest, OneRouteTakesTheReportsAndTheFrameworksBoxes) {
  struct Routed {
    std::string text;
    unsigned style;
    int helpId;
  };
  std::vector<Routed> routed;
  // The lambda holds a reference to routed, so the route has to be removed before the vector goes
  // out of scope. Returning IDOK counts as shown, and so the sinks are not used.
  zp::SetMessageBoxRoute([&](const std::string& text, unsigned style, int helpId) {
    routed.push_back({text, style, helpId});
    return zp::IDOK;
  });
  ReportError(-698, 5, "a.fit");
  zylar::fw::MessageBoxId(29042, static_cast<int>(zp::MB_ICONWARNING), 2048);
  zylar::fw::MessageBoxText("typed", zp::MB_OKCANCEL, 12);
  zp::SetMessageBoxRoute(nullptr);
  ASSERT_EQ(routed.size(), 3u);
  EXPECT_EQ(routed[0].text, "Could not open file a.fit  [5]");
  EXPECT_EQ(routed[0].helpId, 0);
  EXPECT_EQ(routed[1].text, std::string(zylar::strings::Text(29042)));
  EXPECT_EQ(routed[1].style, zp::MB_ICONWARNING);
  EXPECT_EQ(routed[1].helpId, 2048);
  EXPECT_EQ(routed[2].style, zp::MB_OKCANCEL);
  EXPECT_EQ(routed[2].helpId, 12);
  EXPECT_EQ(m_messages.Count(), 0u);
  // Without a route both reach the sink, the help id with them.
  zylar::fw::MessageBoxId(29042, static_cast<int>(zp::MB_ICONWARNING), 2048);
  ReportError(-698, -1, "b.fit");
  ASSERT_EQ(m_messages.Count(), 2u);
  EXPECT_EQ(m_messages.Shown()[0].helpId, 2048);
  EXPECT_EQ(m_messages.Shown()[1].text, "Could not open file b.fit");
}

TEST(FormatTableText, OnlyPercentSIsReplaced) {
  // Missing arguments become empty, so one argument for three placeholders leaves "a" and two
  // blanks. "%%" gives one percent sign; "%d" and a percent sign at the end stay as they are.
  EXPECT_EQ(FormatTableText("%s  [%s]", {"a", "b"}), "a  [b]");
  EXPECT_EQ(FormatTableText("%s %s %s", {"a"}), "a  ");
  EXPECT_EQ(FormatTableText("100%% %d %s%", {"x"}), "100% %d x%");
}

}  // namespace
