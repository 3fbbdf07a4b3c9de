#pragma once

// AVI files for the tests, written by an outside program: known BGR frames go
// as raw video through gst-launch-1.0 (rawvideoparse ! avimux), and ffprobe
// counts the frames of what it wrote. The frames are kept as the contract
// hands them: rows of exactly width x 3 bytes, bottom-up.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace avitest {

// The frame k pixel (x, y) of a test video, y from the top.
inline void Pixel(int k, int x, int y, std::uint8_t bgr[3]) {
  bgr[0] = static_cast<std::uint8_t>(x * 7 + k * 13);
  bgr[1] = static_cast<std::uint8_t>(y * 11 + k * 3 + 1);
  bgr[2] = static_cast<std::uint8_t>(x + y * 5 + k * 29 + 2);
}

struct TestVideo {
  std::string path;
  int width = 0;
  int height = 0;
  int frames = 0;
  // Frame k bottom-up, width x 3 bytes per row.
  std::vector<std::uint8_t> Frame(int k) const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        Pixel(k, x, height - 1 - y, &out[(static_cast<std::size_t>(y) * width + x) * 3]);
    return out;
  }
};

inline std::string Tool(const char* name) { return QStandardPaths::findExecutable(name).toStdString(); }

inline bool Run(const std::string& program, const QStringList& args, std::string* out = nullptr) {
  QProcess p;
  p.start(QString::fromStdString(program), args);
  if (!p.waitForFinished(60000)) return false;
  if (out) *out = p.readAllStandardOutput().toStdString();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Writes width x height x frames raw BGR frames (rows padded to 4 bytes, as
// GStreamer lays out its buffers) and has gst-launch-1.0 mux them into path.
// Empty text on success, else why not.
inline std::string MakeVideo(TestVideo& v, const std::string& path, int width, int height, int frames) {
  const std::string gst = Tool("gst-launch-1.0");
  if (gst.empty()) return "gst-launch-1.0 is missing (Debian package gstreamer1.0-tools)";
  const std::string raw = path + ".raw";
  {
    std::ofstream out(raw, std::ios::binary);
    const int stride = (width * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride), 0);
    for (int k = 0; k < frames; ++k)
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) Pixel(k, x, y, &row[static_cast<std::size_t>(x) * 3]);
        out.write(reinterpret_cast<const char*>(row.data()), stride);
      }
  }
  const QStringList args = {"-q",
                            "filesrc",
                            "location=" + QString::fromStdString(raw),
                            "!",
                            "rawvideoparse",
                            QString("width=%1").arg(width),
                            QString("height=%1").arg(height),
                            "format=bgr",
                            "framerate=25/1",
                            "!",
                            "avimux",
                            "!",
                            "filesink",
                            "location=" + QString::fromStdString(path)};
  const bool ok = Run(gst, args);
  std::error_code ec;
  std::filesystem::remove(raw, ec);
  if (!ok) return "gst-launch-1.0 could not write " + path + " (packages gstreamer1.0-plugins-base and -good)";
  v.path = path;
  v.width = width;
  v.height = height;
  v.frames = frames;
  return {};
}

// The frames ffprobe reads from the file, or -1 (no ffprobe: -2).
inline int ProbeFrames(const std::string& path) {
  const std::string ffprobe = Tool("ffprobe");
  if (ffprobe.empty()) return -2;
  std::string out;
  if (!Run(ffprobe,
           {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of",
            "default=nw=1:nk=1", QString::fromStdString(path)},
           &out))
    return -1;
  return std::atoi(out.c_str());
}

// The folder of the SplitAVI library under test: ZYLAR_SPLITAVI_DIR when set
// (the video plug-in's own build), else the stand-in of the tests.
inline std::string SplitAviFolder() {
  if (const char* dir = std::getenv("ZYLAR_SPLITAVI_DIR"); dir && *dir) return dir;
  return ZYLAR_KINEVO_FIXTURE_DIR;
}

}  // namespace avitest
