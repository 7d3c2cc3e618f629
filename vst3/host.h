// The host context handed to initialize.
#pragma once

#include "vst3/funknown.h"

namespace vst3 {

class IHostApplication : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
    // name: a String128 buffer.
    virtual tresult VST3_API getName(TChar* name) = 0;
    // cid and iid each point at 16 bytes; the new object is owned by the caller.
    virtual tresult VST3_API createInstance(char* cid, char* iid, void** obj) = 0;
};

class IPlugInterfaceSupport : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x4FB58B9E, 0x9EAA4E0F, 0xAB361C1C, 0xCCB56FEA);
    virtual tresult VST3_API isPlugInterfaceSupported(const char* iid) = 0;
};

}  // namespace vst3
