// The exports of CCDPlugKavro: the long form of the plug-in protocol.

#include <new>

#include "KavroPlugIn.h"

ZYLAR_CCD_EXPORT CZylarCCDPlugIn* NewPlugIn() { return new (std::nothrow) CKavroPlugIn(); }

ZYLAR_CCD_EXPORT void DeletePlugIn(CZylarCCDPlugIn* plugIn) { delete static_cast<CKavroPlugIn*>(plugIn); }

ZYLAR_CCD_EXPORT void Check() {}
