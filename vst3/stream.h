// The host's byte stream used for state.
#pragma once

#include "vst3/funknown.h"

namespace vst3 {

// A host-provided byte stream for state. read and write move up to numBytes and report the count
// actually moved, while seek and tell set and report the position. ISizeableStream lets the
// stream's total length be read or set.
class IBStream : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
    enum IStreamSeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
    // numBytesRead / numBytesWritten / result may be null.
    virtual tresult VST3_API read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult VST3_API write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    // mode is an IStreamSeekMode; result receives the new position.
    virtual tresult VST3_API seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult VST3_API tell(int64* pos) = 0;
};

class ISizeableStream : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x04F9549E, 0xE02F4E6E, 0x87E86A87, 0x47F4E17F);
    virtual tresult VST3_API getStreamSize(int64* size) = 0;
    virtual tresult VST3_API setStreamSize(int64 size) = 0;
};

}  // namespace vst3
