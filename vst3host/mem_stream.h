// A growable byte stream for one state transfer between the host and a hosted
// plug-in; reading and writing share one position, which may lie beyond the end.
#pragma once

#include <string>

#include "vst3host/ref_base.h"

namespace vst3host {

class MemStream final : public RefObject<vst3::IBStream> {
public:
    MemStream() = default;
    explicit MemStream(std::string bytes) : data_(std::move(bytes)) {}

    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::tresult VST3_API read(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesRead) override;
    vst3::tresult VST3_API write(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesWritten) override;
    vst3::tresult VST3_API seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) override;
    vst3::tresult VST3_API tell(vst3::int64* pos) override;

    const std::string& data() const { return data_; }

private:
    std::string data_;
    vst3::int64 position_ = 0;
};

}  // namespace vst3host
