// Every function the host reaches through an ARA table runs through
// `guarded<Fn>`: an exception thrown inside becomes the entry's failure answer
// (false, null or zero, as ARA reads them) and one event-log line, and never
// unwinds into the host.
#pragma once

#include <type_traits>

#include "araplugin/ara_interface.h"
#include "base/entry_guard.h"

namespace araplugin {

template <auto Fn>
struct Guarded;

template <class R, class... Args, R(ARA_CALL* Fn)(Args...)>
struct Guarded<Fn> {
    static R ARA_CALL call(Args... args) noexcept {
        if constexpr (std::is_void_v<R>) {
            zel::guardVoidEntry("ara: host call", [&] { Fn(args...); });
        } else {
            return zel::guardEntry<R>("ara: host call", R{}, [&] { return Fn(args...); });
        }
    }
};

template <auto Fn>
constexpr auto guarded = &Guarded<Fn>::call;

}  // namespace araplugin
