// Every format's save, through the front end, replaces files the same safe
// way: a private file stays private (the FITS writer used to make it
// world-readable), a read-only file is refused with -685 and left alone, a
// symbolic link keeps pointing at the file it names, which gets the new
// content, a name of 240 characters saves (the FITS writer used to fail with
// -695), and a save that fails part way leaves the old file and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "FilesTestSupport.h"
#include "engine/Bmp.h"
#include "engine/FitsFile.h"
#include "engine/FitsHeader.h"
#include "engine/ImageFiles.h"
#include "engine/PngJpeg.h"
#include "engine/Tiff.h"

using namespace files_test;
namespace fs = std::filesystem;

namespace {

struct Format {
  const char* name;
  int format;
  const char* extension;
};
// The position matters as well as the content: AFitsSaveWithoutOverwriteNeverReplacesAFile takes
// kFormats[0] as the FITS entry.
const Format kFormats[] = {{"FITS", 0, ".fit"}, {"TIFF", 1, ".tif"}, {"JPEG", 2, ".jpg"},
                           {"PNG", 3, ".png"},  {"BMP", 4, ".bmp"}};

// Tests get images from Image() and must not free them: the handles are kept here and TearDown
// frees them, even after a fatal assertion has ended the test early.
class SafeSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    IPR_Startup();
    // A fixed mask makes the expected modes independent of the user's own. The mask belongs to the
    // whole process, so the old one is kept and put back.
    m_mask = ::umask(022);
  }
  void TearDown() override {
    ::umask(m_mask);
    for (ImageHandle& h : m_images) IPR_FreeImage(&h);
  }
  ImageHandle Image(int w, int h) {
    const int size[2] = {w, h};
    ImageHandle handle = nullptr;
    EXPECT_EQ(IPR_NewImage(size, 0, &handle), IPR_OK);
    ImageSlot* s = IPR_FindImageSlot(handle);
    // A hash of the position: noise, which no format compresses much.
    for (int i = 0; i < w * h; ++i) {
      std::uint32_t v = static_cast<std::uint32_t>(i) * 2654435761u;
      v ^= v >> 15;
      // The top 8 bits of the product give whole numbers from 0 to 255, which fit 8-bit and 16-bit
      // samples without clamping.
      s->monoPlane[i] = static_cast<float>((v * 0x5bd1e995u) >> 24);
    }
    m_images.push_back(handle);
    return handle;
  }
  static int Save(ImageHandle h, const Format& f, const std::string& path) {
    FileOptions o;
    o.name = path;
    o.format = f.format;
    std::string written;
    return IPR_SaveImageFile(h, &o, &written);
  }
  // A fresh folder per format and case.
  static std::string Folder(const Format& f, const std::string& what) {
    const std::string dir = Scratch(std::string("safe-") + f.name + "-" + what);
    // The folder name holds the process id, which the system can reuse, so an old run's files may
    // be there. Read-only files go too: deleting needs write permission on the folder, not on the
    // file.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
  }
  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    // directory_iterator gives no fixed order, hence the sort. Hidden names are listed too, so a
    // left-over temporary file makes the comparison fail.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  mode_t m_mask = 022;
  std::vector<ImageHandle> m_images;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // Drops the file type bits of st_mode and keeps the permission, set-id and sticky bits.
  return st.st_mode & 07777;
}

}  // namespace

TEST_F(SafeSaves, ReplacedFilesKeepTheirModeAndNewOnesFollowTheUmask) {
  ImageHandle img = Image(8, 6);
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string dir = Folder(f, "mode");
    const std::string path = dir + "/frame" + f.extension;
    ::umask(027);
    ASSERT_EQ(Save(img, f, path), IPR_OK);
    // The folder was emptied, so this is a new file: 0666 without the mask's 027 leaves 0640.
    EXPECT_EQ(ModeOf(path), 0640u);
    ::umask(022);
    // Under mask 022 a new file would get 0644. 0600 is stricter and 0660 has a group write bit
    // that the mask removes, so neither comes out right unless the old mode is carried over.
    for (mode_t mode : {0600u, 0660u}) {
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
      ASSERT_EQ(Save(img, f, path), IPR_OK);
      EXPECT_EQ(ModeOf(path), mode);
    }
    EXPECT_EQ(Names(dir), std::vector<std::string>{std::string("frame") + f.extension});
  }
}

TEST_F(SafeSaves, ReadOnlyFilesAreRefusedAndLeftAlone) {
  ImageHandle img = Image(8, 6);
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string dir = Folder(f, "readonly");
    const std::string path = dir + "/locked" + f.extension;
    WriteBytes(path, {1, 2, 3});
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    CFitsHeader* header = IPR_FindImageSlot(img)->header;
    // The slot may have no header yet; that counts as no keywords, so a save that adds keywords
    // before it is refused shows up below.
    const int keywords = header ? header->KeywordCount() : 0;
    EXPECT_EQ(Save(img, f, path), IPR_E_READONLY);
    EXPECT_EQ(ReadBytes(path), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(ModeOf(path), 0444u);
    EXPECT_EQ(Names(dir), std::vector<std::string>{std::string("locked") + f.extension});
    // The refused save changed nothing of the image either.
    header = IPR_FindImageSlot(img)->header;
    EXPECT_EQ(header ? header->KeywordCount() : 0, keywords);
  }
}

// The writers are called directly, since a refusal by the front end could hide a writer that lacks
// its own check. They share one target because none of them may change it.
TEST_F(SafeSaves, EachWriterRefusesAReadOnlyFileItself) {
  using namespace zylar::files;
  const auto img = MakeImage(4, 3, false, [](int, int x, int y) { return static_cast<float>(x + y); });
  const std::string path = Scratch("locked-writer.bin");
  WriteBytes(path, {5});
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(TiffSaveFile(path, img.View(), 255, 1, 1, TiffTags{}), status::kReadOnly);
  EXPECT_EQ(PngSaveFile(path, img.View(), 8), status::kReadOnly);
  EXPECT_EQ(JpegSaveFile(path, img.View(), 90), status::kReadOnly);
  EXPECT_EQ(BmpSaveFile(path, img.View(), 1, 1), status::kReadOnly);
  ImageHandle fits = Image(4, 3);
  EXPECT_EQ(IPR_FitsSave(path.c_str(), IPR_FindImageSlot(fits), 16), IPR_E_READONLY);
  EXPECT_EQ(ReadBytes(path), (std::vector<std::uint8_t>{5}));
  EXPECT_TRUE(LeftOvers(path).empty());
}

TEST_F(SafeSaves, LinksKeepPointingAtTheFileThatGetsTheNewContent) {
  ImageHandle img = Image(8, 6);
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string dir = Folder(f, "link");
    fs::create_directories(dir + "/data");
    const std::string real = dir + "/data/real" + f.extension;
    const std::string link = dir + "/link" + f.extension;
    WriteBytes(real, {9});
    // The link's text is relative and is resolved from the link's own folder, not the working
    // directory, so a save has to follow it the same way.
    ASSERT_EQ(::symlink((std::string("data/real") + f.extension).c_str(), link.c_str()), 0);
    ASSERT_EQ(Save(img, f, link), IPR_OK);
    // Renaming a temporary file onto the link's own name would turn it into a plain file.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_GT(fs::file_size(real), 1u);
    EXPECT_EQ(Names(dir + "/data"), std::vector<std::string>{std::string("real") + f.extension});
  }
}

TEST_F(SafeSaves, NamesOfTwoHundredAndFortyCharactersSave) {
  ImageHandle img = Image(8, 6);
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string dir = Folder(f, "long");
    // The extension counts towards the 240: for ".fit" that is 236 letters and 4 more characters.
    const std::string name = std::string(240 - std::string(f.extension).size(), 'n') + f.extension;
    ASSERT_EQ(Save(img, f, dir + "/" + name), IPR_OK);
    ASSERT_EQ(Save(img, f, dir + "/" + name), IPR_OK);  // and replace it
    EXPECT_EQ(Names(dir), std::vector<std::string>{name});
  }
}

TEST_F(SafeSaves, AnInterruptedSaveLeavesTheOldFileAndNoTemporary) {
  // Noise does not compress: every format's file outgrows the limit.
  ImageHandle img = Image(400, 300);
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string dir = Folder(f, "limit");
    const std::string path = dir + "/keep" + f.extension;
    WriteBytes(path, {4, 4, 4});
    // 400 x 300 pixels, even at one byte each, are about 14 times the limit.
    const int rc = SaveWithFileSizeLimit(8192, [&] { return Save(img, f, path); });
    EXPECT_NE(rc, IPR_OK);
    EXPECT_NE(rc, 0);  // the child reported a code
    EXPECT_EQ(ReadBytes(path), (std::vector<std::uint8_t>{4, 4, 4}));
    EXPECT_EQ(Names(dir), std::vector<std::string>{std::string("keep") + f.extension});
  }
}

// The save without overwrite (the camera's autosave): an existing file, a
// read-only one too, is refused with -697 and left as it was; a new name is
// saved.
TEST_F(SafeSaves, AFitsSaveWithoutOverwriteNeverReplacesAFile) {
  ImageHandle img = Image(32, 24);
  ImageSlot* slot = IPR_FindImageSlot(img);
  const Format& fits = kFormats[0];
  const std::string dir = Folder(fits, "no overwrite");
  const std::string existing = dir + "/frame_0001.fit";
  const std::string locked = dir + "/frame_0002.fit";
  WriteBytes(existing, {1, 2, 3});
  WriteBytes(locked, {5, 6});
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  // Both refusals are IPR_E_CREATE, also for the locked file, which gives IPR_E_READONLY in a save
  // that may overwrite.
  EXPECT_EQ(IPR_FitsSave(existing.c_str(), slot, 16, false), IPR_E_CREATE);
  EXPECT_EQ(IPR_FitsSave(locked.c_str(), slot, 16, false), IPR_E_CREATE);
  EXPECT_EQ(ReadBytes(existing), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(ReadBytes(locked), (std::vector<std::uint8_t>{5, 6}));
  const std::string fresh = dir + "/frame_0003.fit";
  ASSERT_EQ(IPR_FitsSave(fresh.c_str(), slot, 16, false), IPR_OK);
  ImageHandle back = nullptr;
  ASSERT_EQ(IPR_NewHandle(&back), IPR_OK);
  m_images.push_back(back);
  ASSERT_EQ(IPR_FitsLoad(&back, fresh.c_str(), 1, nullptr), IPR_OK);
  // Exact equality can be asked for because the samples are whole numbers up to 255, which 16 bits
  // store without loss.
  EXPECT_EQ(IPR_FindImageSlot(back)->monoPlane[7], slot->monoPlane[7]);
  // The same path that was refused above is now replaced, so the last argument alone made the
  // difference.
  EXPECT_EQ(IPR_FitsSave(existing.c_str(), slot, 16, true), IPR_OK);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"frame_0001.fit", "frame_0002.fit", "frame_0003.fit"}));
  ::chmod(locked.c_str(), 0644);
}
