// The exports of CCDPlugVistrel2: the long form of the plug-in protocol.

#include <new>

#include "Vistrel2PlugIn.h"

ZYLAR_CCD_EXPORT CZylarCCDPlugIn* NewPlugIn() { return new (std::nothrow) CVistrel2PlugIn(); }

ZYLAR_CCD_EXPORT void DeletePlugIn(CZylarCCDPlugIn* plugIn) { delete static_cast<CVistrel2PlugIn*>(plugIn); }

ZYLAR_CCD_EXPORT void Check() {}
