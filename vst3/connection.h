// Messaging between processor and controller.
#pragma once

#include "vst3/funknown.h"

namespace vst3 {

// Lets a processor and its controller message each other. Each side is an IConnectionPoint; once
// connect links it to the other side, a sender names an IMessage with setMessageID, stores typed
// values under C-string keys in the IAttributeList from getAttributes, and hands the message to
// the other side's notify. disconnect ends the link.
class IAttributeList : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
    using AttrID = const char*;
    virtual tresult VST3_API setInt(AttrID id, int64 value) = 0;
    virtual tresult VST3_API getInt(AttrID id, int64* value) = 0;
    virtual tresult VST3_API setFloat(AttrID id, double value) = 0;
    virtual tresult VST3_API getFloat(AttrID id, double* value) = 0;
    virtual tresult VST3_API setString(AttrID id, const TChar* string) = 0;
    // sizeInBytes is the buffer size in bytes.
    virtual tresult VST3_API getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult VST3_API setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    // Unlike getString, this does not fill a caller buffer: it hands back a pointer to the bytes
    // plus their size.
    virtual tresult VST3_API getBinary(AttrID id, const void** data, uint32* sizeInBytes) = 0;
};

class IMessage : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
    virtual FIDString VST3_API getMessageID() = 0;
    virtual void VST3_API setMessageID(FIDString id) = 0;
    // Borrowed pointer owned by the message: not counted.
    virtual IAttributeList* VST3_API getAttributes() = 0;
};

class IConnectionPoint : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
    // other is the peer object; each of the two sides is connected to the other.
    virtual tresult VST3_API connect(IConnectionPoint* other) = 0;
    virtual tresult VST3_API disconnect(IConnectionPoint* other) = 0;
    virtual tresult VST3_API notify(IMessage* message) = 0;
};

}  // namespace vst3
