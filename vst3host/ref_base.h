// Reference counting shared by every object the host hands to hosted plug-ins:
// a virtual destructor and an atomic count that starts at 1 (owned by the
// creator); the object is destroyed when the count returns to 0.
#pragma once

#include <atomic>

#include "vst3/vst3.h"

namespace vst3host {

class RefBase {
public:
    RefBase() = default;
    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;
    virtual ~RefBase() = default;

    vst3::uint32 countUp() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    vst3::uint32 countDown() {
        const vst3::uint32 left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }
    vst3::uint32 currentCount() const { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<vst3::uint32> count_{1};
};

// RefBase followed by the interfaces an object implements; addRef and release
// of every interface land on the one count.
template <class... Interfaces>
class RefObject : public RefBase, public Interfaces... {
public:
    vst3::uint32 VST3_API addRef() override { return countUp(); }
    vst3::uint32 VST3_API release() override { return countDown(); }
};

// The start of every queryInterface: a null out-pointer is refused before
// anything is written, otherwise it is cleared.
inline bool startQuery(void** obj, vst3::tresult& result) {
    if (obj == nullptr) {
        result = vst3::kInvalidArgument;
        return false;
    }
    *obj = nullptr;
    result = vst3::kNoInterface;
    return true;
}

// Hands out `self` as `Interface` with one more reference.
template <class Interface, class Self>
vst3::tresult handOut(Self* self, void** obj) {
    *obj = static_cast<Interface*>(self);
    self->countUp();
    return vst3::kResultOk;
}

}  // namespace vst3host
