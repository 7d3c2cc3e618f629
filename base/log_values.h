// Log lines of numbers that are safe to write on the audio thread: the
// values travel raw to the log writer, which formats them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <type_traits>
#include <utility>

namespace zel {

// One value of a line logged with logValues: numbers as they are, texts as
// pointers that must outlive the line (literals).
union LogValue {
    long long i;
    unsigned long long u;
    double d;
    const char* s;
};
constexpr int kMaxLogValues = 10;
// Formats `format` with the values into `out` (the log writer calls it).
using LogFormatter = void (*)(char* out, std::size_t size, const char* format, const LogValue* values);
// Audio thread: queues the format and the values for the log writer; no
// formatting, waiting or allocation. Elsewhere: formats and writes at once.
void logValuesWith(const char* format, LogFormatter formatter, const LogValue* values, int count);

namespace logdetail {
template <class T>
LogValue store(T value) {
    LogValue v{};
    if constexpr (std::is_floating_point_v<T>) v.d = static_cast<double>(value);
    else if constexpr (std::is_pointer_v<T>) v.s = value;
    else if constexpr (std::is_signed_v<T>) v.i = static_cast<long long>(value);
    else v.u = static_cast<unsigned long long>(value);
    return v;
}
template <class T>
T load(const LogValue& v) {
    if constexpr (std::is_floating_point_v<T>) return static_cast<T>(v.d);
    else if constexpr (std::is_pointer_v<T>) return v.s;
    else if constexpr (std::is_signed_v<T>) return static_cast<T>(v.i);
    else return static_cast<T>(v.u);
}
template <class... A, std::size_t... I>
void formatWith(char* out, std::size_t size, const char* format, const LogValue* values, std::index_sequence<I...>) {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
    std::snprintf(out, size, format, load<A>(values[I])...);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}
template <class... A>
void format(char* out, std::size_t size, const char* format, const LogValue* values) {
    formatWith<A...>(out, size, format, values, std::index_sequence_for<A...>{});
}
}  // namespace logdetail

// A line of numbers (and literal texts) in printf style, safe on the audio
// thread: there the raw values go to the log writer, which formats them.
// `format` must be a literal.
template <class... A>
void logValues(const char* format, A... values) {
    static_assert(sizeof...(A) <= kMaxLogValues, "too many values for one log line");
    static_assert(((std::is_arithmetic_v<A> || std::is_same_v<A, const char*>) && ...),
                  "log values are numbers or literal texts");
    const LogValue stored[sizeof...(A) + 1] = {logdetail::store(values)..., LogValue{}};
    logValuesWith(format, &logdetail::format<A...>, stored, static_cast<int>(sizeof...(A)));
}

}  // namespace zel
