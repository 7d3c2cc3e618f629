/*
 * Implements MemStream's IBStream calls over one string and one 64-bit position shared by read,
 * write and seek. Seek may place the position past the end, and a later write zero-fills the gap.
 * Failures come back as tresult codes, and no exception leaves these calls.
 */
#include "vst3host/mem_stream.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace vst3host {

vst3::tresult MemStream::queryInterface(const char* iid, void** obj) {
    vst3::tresult result;
    if (!startQuery(obj, result)) return result;
    if (vst3::sameId(iid, vst3::IBStream::iid) || vst3::sameId(iid, vst3::FUnknown::iid))
        return handOut<vst3::IBStream>(this, obj);
    return result;
}

// The count is clamped to what is left. At position 10 of a 6-byte string, n is -4 and becomes 0,
// so the read succeeds with nothing read; a negative numBytes also ends as 0.
vst3::tresult MemStream::read(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesRead) {
    const vst3::int64 size = static_cast<vst3::int64>(data_.size());
    vst3::int64 n = size - position_;
    if (numBytes < n) n = numBytes;
    if (n < 1) n = 0;
    if (n > 0 && buffer == nullptr) return vst3::kInvalidArgument;
    if (n > 0) std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    if (numBytesRead != nullptr) *numBytesRead = static_cast<vst3::int32>(n);
    return vst3::kResultOk;
}

vst3::tresult MemStream::write(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesWritten) {
    if (numBytes < 0 || (numBytes > 0 && buffer == nullptr)) return vst3::kInvalidArgument;
    // The sum position_ + numBytes is checked against int64 overflow before the end is computed.
    if (position_ > INT64_MAX - numBytes) return vst3::kInvalidArgument;
    const vst3::int64 end = position_ + numBytes;
    try {
        // The string grows only when the write ends past its end, and the new bytes are zeros. For
        // example, with size 4, position 8 and 2 bytes, it becomes 10 long, with bytes 4 to 7 zero
        // and bytes 8 and 9 written.
        if (end > static_cast<vst3::int64>(data_.size())) data_.resize(static_cast<size_t>(end), '\0');
    } catch (const std::bad_alloc&) {
        return vst3::kOutOfMemory;  // never let an exception reach the plug-in
    } catch (const std::length_error&) {
        return vst3::kOutOfMemory;
    }
    if (numBytes > 0) std::memcpy(&data_[static_cast<size_t>(position_)], buffer, static_cast<size_t>(numBytes));
    position_ = end;
    if (numBytesWritten != nullptr) *numBytesWritten = numBytes;
    return vst3::kResultOk;
}

vst3::tresult MemStream::seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) {
    vst3::int64 base;
    switch (mode) {
        case vst3::IBStream::kIBSeekSet: base = 0; break;
        case vst3::IBStream::kIBSeekCur: base = position_; break;
        case vst3::IBStream::kIBSeekEnd: base = static_cast<vst3::int64>(data_.size()); break;
        default: return vst3::kInvalidArgument;
    }
    // Only a positive offset can overflow; a negative one that lands below zero is refused by the
    // next check.
    if (pos > 0 && base > INT64_MAX - pos) return vst3::kInvalidArgument;
    const vst3::int64 target = base + pos;
    if (target < 0) return vst3::kInvalidArgument;
    position_ = target;
    if (result != nullptr) *result = position_;
    return vst3::kResultOk;
}

vst3::tresult MemStream::tell(vst3::int64* pos) {
    if (pos != nullptr) *pos = position_;
    return vst3::kResultOk;
}

}  // namespace vst3host
