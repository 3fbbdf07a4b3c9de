#pragma once

// The plug-in's values as its dialogs read and write them: six operations
// that forward to the plug-in settings helpers (values kept as text under the
// plug-in's section of the camera library's profile). Reads clamp to
// [min, max]; a missing or empty value reads as the default.

#include <string>

class CPlugInSettings {
 public:
  virtual void WriteFloat(const char* key, float value) = 0;
  virtual void WriteInt(const char* key, int value) = 0;
  virtual void WriteString(const char* key, const char* text) = 0;
  virtual float ReadFloat(const char* key, float min, float max, float def) = 0;
  virtual int ReadInt(const char* key, int min, int max, int def) = 0;
  virtual std::string ReadString(const char* key, const char* def) = 0;

 protected:
  ~CPlugInSettings() = default;
};
