// Feeds arbitrary bytes as a saved state to a live instance context, through
// the stream reader, the id reader and the apply path. A blob that is refused
// must leave the instance exactly as it was; one that is taken must save a
// blob that reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mixer/instance_context.h"
#include "shell/instance_state.h"
#include "shell/state_blob.h"
#include "shell/stream_text.h"
#include "vst3/stream.h"

namespace {

class BytesStream final : public vst3::IBStream {
public:
    BytesStream(const uint8_t* data, size_t size) : data_(data), size_(static_cast<vst3::int64>(size)) {}
    vst3::tresult VST3_API queryInterface(const char*, void** obj) override {
        if (obj != nullptr) *obj = nullptr;
        return vst3::kNoInterface;
    }
    vst3::uint32 VST3_API addRef() override { return 1; }
    vst3::uint32 VST3_API release() override { return 1; }
    vst3::tresult VST3_API read(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesRead) override {
        const vst3::int64 left = size_ - position_;
        const vst3::int32 n = static_cast<vst3::int32>(left < numBytes ? left : numBytes);
        if (n > 0) std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
        position_ += n > 0 ? n : 0;
        if (numBytesRead != nullptr) *numBytesRead = n > 0 ? n : 0;
        return vst3::kResultOk;
    }
    vst3::tresult VST3_API write(void*, vst3::int32, vst3::int32* written) override {
        if (written != nullptr) *written = 0;
        return vst3::kResultFalse;
    }
    vst3::tresult VST3_API seek(vst3::int64 pos, vst3::int32, vst3::int64* result) override {
        position_ = pos < 0 ? 0 : pos > size_ ? size_ : pos;
        if (result != nullptr) *result = position_;
        return vst3::kResultOk;
    }
    vst3::tresult VST3_API tell(vst3::int64* pos) override {
        if (pos != nullptr) *pos = position_;
        return vst3::kResultOk;
    }

private:
    const uint8_t* data_;
    vst3::int64 size_;
    vst3::int64 position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zel::InstanceContext* context = zel::createContext();
    BytesStream stream(data, size);
    const std::string text = zel::readStreamText(stream);
    if (text.empty()) return 0;
    (void)zel::readBlobId(text);
    const std::string before = zel::serializeState(*context);
    if (!zel::applyState(*context, text)) {
        if (zel::serializeState(*context) != before) std::abort();
        return 0;
    }
    zel::ParsedState again;
    if (!zel::parseState(zel::serializeState(*context), again)) std::abort();
    return 0;
}
