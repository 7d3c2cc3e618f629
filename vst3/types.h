// Basic VST 3 types, result codes, the calling-convention macro and the
// 16-byte interface/class IDs (Windows COM-compatible byte order).
#pragma once

#include <cstddef>
#include <cstdint>

// Calling convention of every interface method (the one x64 convention on
// 64-bit Windows; kept for 32-bit builds; nothing on other systems).
#if defined(_WIN32)
#define VST3_API __stdcall
#else
#define VST3_API
#endif

namespace vst3 {

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;

using tresult = int32;
using TBool = uint8;
using TSize = int64;
using char8 = char;
using char16 = char16_t;
using TChar = char16_t;
using FIDString = const char*;
using String128 = TChar[128];

using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ParamID = uint32;
using ParamValue = double;
using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using TSamples = int64;
using SpeakerArrangement = uint64;
using Speaker = uint64;

// Result codes (COM HRESULT values, as used on Windows).
constexpr tresult kResultOk = 0;
constexpr tresult kResultTrue = 0;
constexpr tresult kResultFalse = 1;
constexpr tresult kNoInterface = static_cast<tresult>(0x80004002u);
constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057u);
constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001u);
constexpr tresult kInternalError = static_cast<tresult>(0x80004005u);
constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFFu);
constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000Eu);

// A 16-byte interface or class ID. Parameters carry it as a pointer to the
// first byte (`const char*`), as the binary interface does.
using TUID = char[16];

struct Uid {
    char bytes[16];
    constexpr const char* data() const { return bytes; }
    operator const char*() const { return bytes; }
};

// The 16 bytes of an ID written as four 32-bit words l1 l2 l3 l4:
// l1 little-endian, the two halves of l2 each little-endian, l3 and l4 as written.
constexpr Uid makeUid(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
    return Uid{{
        static_cast<char>(l1 & 0xFF), static_cast<char>((l1 >> 8) & 0xFF),
        static_cast<char>((l1 >> 16) & 0xFF), static_cast<char>((l1 >> 24) & 0xFF),
        static_cast<char>((l2 >> 16) & 0xFF), static_cast<char>((l2 >> 24) & 0xFF),
        static_cast<char>(l2 & 0xFF), static_cast<char>((l2 >> 8) & 0xFF),
        static_cast<char>((l3 >> 24) & 0xFF), static_cast<char>((l3 >> 16) & 0xFF),
        static_cast<char>((l3 >> 8) & 0xFF), static_cast<char>(l3 & 0xFF),
        static_cast<char>((l4 >> 24) & 0xFF), static_cast<char>((l4 >> 16) & 0xFF),
        static_cast<char>((l4 >> 8) & 0xFF), static_cast<char>(l4 & 0xFF),
    }};
}

// An ID given byte by byte, in stored order.
template <typename... Bytes>
constexpr Uid uidFromBytes(Bytes... bytes) {
    static_assert(sizeof...(Bytes) == 16, "an ID has 16 bytes");
    return Uid{{static_cast<char>(static_cast<unsigned char>(bytes))...}};
}

namespace detail {
constexpr bool sameBytes(const char* a, const char* b) {
    for (int i = 0; i < 16; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}
}  // namespace detail

// Compares two IDs whole (all 16 bytes). A null pointer equals nothing.
constexpr bool sameId(const char* a, const char* b) {
    return a != nullptr && b != nullptr && detail::sameBytes(a, b);
}
constexpr bool sameId(const char* a, const Uid& b) { return a != nullptr && detail::sameBytes(a, b.bytes); }
constexpr bool sameId(const Uid& a, const Uid& b) { return detail::sameBytes(a.bytes, b.bytes); }

// Copies an ID into a 16-byte buffer.
inline void copyId(char* destination, const Uid& id) {
    for (int i = 0; i < 16; ++i) destination[i] = id.bytes[i];
}

// The 32 hex digits of the four words (l1 l2 l3 l4), as used in module
// descriptions; `out` receives 33 chars including the terminator.
inline void idToHex(const char* id, char* out) {
    static const char digits[] = "0123456789ABCDEF";
    // Back from the stored byte order to the word order.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) {
        const auto byte = static_cast<unsigned char>(id[order[i]]);
        out[i * 2] = digits[byte >> 4];
        out[i * 2 + 1] = digits[byte & 0x0F];
    }
    out[32] = '\0';
}

}  // namespace vst3
