// The exports of CCDPlugKinevo: the long form of the plug-in protocol. A
// third object at once finds both frame grabbers taken and is not made.

#include <new>

#include "VideoPlugIn.h"

ZYLAR_CCD_EXPORT CZylarCCDPlugIn* NewPlugIn() {
  auto* plugIn = new (std::nothrow) CVideoCapturePlugIn();
  if (plugIn && !plugIn->Valid()) {
    delete plugIn;
    return nullptr;
  }
  return plugIn;
}

ZYLAR_CCD_EXPORT void DeletePlugIn(CZylarCCDPlugIn* plugIn) { delete static_cast<CVideoCapturePlugIn*>(plugIn); }

ZYLAR_CCD_EXPORT void Check() {}
