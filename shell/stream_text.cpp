#include "shell/stream_text.h"

#include <algorithm>

#include "base/log.h"
#include "vst3/stream.h"

namespace zel {
namespace {

// One pass from the current position. `tooLong` is set when the stream holds
// more than the accepted length.
std::string readPass(vst3::IBStream& stream, bool& tooLong) {
    std::string text;
    char piece[kStreamReadPiece];
    for (std::size_t i = 0; i < kStreamReadPieces; ++i) {
        vst3::int32 got = 0;
        const vst3::tresult rc = stream.read(piece, static_cast<vst3::int32>(sizeof piece), &got);
        if (rc != vst3::kResultOk || got <= 0) break;
        // A stream that claims more than it was asked for is taken at its word
        // only for the bytes that fit.
        const auto n = std::min(static_cast<std::size_t>(got), sizeof piece);
        if (text.size() + n > kMaxStreamText) {
            tooLong = true;
            return {};
        }
        text.append(piece, n);
    }
    return text;
}

bool startsAsObject(const std::string& text) { return !text.empty() && text[0] == '{'; }

}  // namespace

bool writeStreamText(vst3::IBStream& stream, const std::string& text) {
    if (text.empty()) return true;
    if (text.size() > kStreamWritePiece * kStreamWritePieces) return false;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t piece = std::min(kStreamWritePiece, text.size() - offset);
        vst3::int32 wrote = 0;
        const vst3::tresult rc =
            stream.write(const_cast<char*>(text.data() + offset), static_cast<vst3::int32>(piece), &wrote);
        if (wrote <= 0) {
            logLinef("state: stream write rc=%d wrote=%d left=%llu", static_cast<int>(rc), static_cast<int>(wrote),
                     static_cast<unsigned long long>(text.size() - offset));
            return false;
        }
        if (static_cast<std::size_t>(wrote) != piece) return false;
        offset += piece;
    }
    return true;
}

std::string readStreamText(vst3::IBStream& stream) {
    bool tooLong = false;
    std::string text = readPass(stream, tooLong);
    if (!tooLong && startsAsObject(text)) return text;
    // Another plug-in's bytes before ours, or a stream handed over at its
    // end: read it again from the start.
    text.clear();
    stream.seek(0, vst3::IBStream::kIBSeekSet, nullptr);
    text = readPass(stream, tooLong);
    if (!tooLong && startsAsObject(text)) return text;
    stream.seek(0, vst3::IBStream::kIBSeekSet, nullptr);
    if (tooLong) logLinef("state: stream text over %llu bytes, ignored",
                           static_cast<unsigned long long>(kMaxStreamText));
    return {};
}

}  // namespace zel
