// The exports of CCDPlugTRAQ: the short form of the plug-in protocol.

#include <new>

#include "TraqPlugIn.h"

ZYLAR_CCD_EXPORT CZylarCCDPlugIn* NewPlugIn() { return new (std::nothrow) CTraqCCDPlugIn(); }

ZYLAR_CCD_EXPORT void DeletePlugIn(CZylarCCDPlugIn* plugIn) { delete static_cast<CTraqCCDPlugIn*>(plugIn); }
