/*
 * Reads and writes RIFF/WAVE audio as one float vector per channel. readWav walks the chunks, with
 * the real file size as the bound for every read. It checks the fmt chunk with parseFormat and
 * accepts a data chunk that declares zero bytes or more than the file holds, reading only the
 * whole frames present. It then decodes the audio in pieces of about 64 KiB through decodeSample.
 * writeWav emits only 32-bit float audio behind fmt, fact and data headers. Both functions prefix
 * the path to error and return false on failure, and on success they clear error.
 */
#include "tools/wav/wav_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace zel {
namespace {

// WAVE format tags as stored in the fmt chunk; the extensible tag defers the real tag to the
// sub-format GUID checked in parseFormat.
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// The last 14 bytes of the KSDATAFORMAT_SUBTYPE_* GUIDs; the first two bytes
// carry the plain format tag.
constexpr unsigned char kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Paths are UTF-8 on every platform.
std::filesystem::path pathOf(const std::string& utf8) {
    // Building the path from a u8string makes the bytes count as UTF-8 rather than as the
    // platform's narrow encoding.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
    // Each byte is widened to uint32_t before shifting, so the top byte shifted by 24 cannot
    // overflow a signed int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const unsigned char* p) {
    // The low word comes first, as in little-endian order.
    return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// Appends the low byte first, so 0x1234 becomes 0x34 then 0x12.
void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Holds only fields that parseFormat has validated: bytesPerSample is bits/8 and blockAlign equals
// channels times bytesPerSample.
struct Format {
    bool isFloat = false;
    int channels = 0;
    uint32_t sampleRate = 0;
    int bytesPerSample = 0;
    int blockAlign = 0;
};

// Validates the fmt chunk body; on failure returns the reason.
std::string parseFormat(const unsigned char* p, uint32_t size, Format& fmt) {
    // The caller passes a zero-filled 40-byte buffer, so the reads up to offset 39 stay in bounds
    // even when size is only 16.
    uint16_t tag = le16(p);
    const uint16_t channels = le16(p + 2);
    const uint32_t rate = le32(p + 4);
    const uint16_t blockAlign = le16(p + 12);
    const uint16_t bits = le16(p + 14);
    // For the extensible form, the extension size at offset 16 must cover the sub-format, whose
    // first two bytes at offset 24 replace the tag.
    if (tag == kFormatExtensible) {
        if (size < 40 || le16(p + 16) < 22) return "extensible format chunk is too short";
        if (std::memcmp(p + 26, kSubtypeTail, sizeof kSubtypeTail) != 0)
            return "unsupported extensible sub-format";
        tag = le16(p + 24);
    }
    if (tag != kFormatPcm && tag != kFormatFloat)
        return "unsupported format tag " + std::to_string(tag);
    if (channels == 0) return "format declares no channels";
    // The cap keeps the rate within the int sampleRate that readWav stores.
    if (rate == 0 || rate > 0x7FFFFFFFu) return "invalid sample rate " + std::to_string(rate);
    const bool isFloat = tag == kFormatFloat;
    const bool bitsOk = isFloat ? (bits == 32 || bits == 64)
                                : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (!bitsOk)
        return std::string("unsupported sample format (") + (isFloat ? "float" : "PCM") + ", " +
               std::to_string(bits) + " bits)";
    // Rejects padded layouts: stereo 16-bit must declare 4, and 24-bit samples in 4-byte slots
    // fail.
    if (blockAlign != static_cast<uint32_t>(channels) * (bits / 8))
        return "block alignment " + std::to_string(blockAlign) + " does not match " +
               std::to_string(channels) + " channels of " + std::to_string(bits) + " bits";
    fmt.isFloat = isFloat;
    fmt.channels = channels;
    fmt.sampleRate = rate;
    fmt.bytesPerSample = bits / 8;
    fmt.blockAlign = blockAlign;
    return {};
}

// Float samples are copied bit for bit from their little-endian form. Integer samples are scaled
// into [-1, 1).
float decodeSample(const unsigned char* p, const Format& fmt) {
    if (fmt.isFloat) {
        if (fmt.bytesPerSample == 4) {
            const uint32_t bits = le32(p);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        const uint64_t bits = le64(p);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return static_cast<float>(d);
    }
    switch (fmt.bytesPerSample) {
        // 8-bit PCM is unsigned with its midpoint at 128, so byte 0 gives -1.0 and byte 255 gives
        // 0.9921875.
        case 1: return (static_cast<int>(p[0]) - 128) / 128.0f;
        case 2: return static_cast<int16_t>(le16(p)) / 32768.0f;
        case 3: {
            int32_t v = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
            // Sign-extends from bit 23: bytes FF FF FF give 0xFFFFFF, minus 0x1000000 gives -1,
            // scaled to about -1.19e-7.
            if (v & 0x800000) v -= 0x1000000;
            return static_cast<float>(v / 8388608.0);
        }
        // After parseFormat, 4 bytes is the only integer width left.
        default: return static_cast<float>(static_cast<int32_t>(le32(p)) / 2147483648.0);
    }
}

}  // namespace

bool readWav(const std::string& path, WavData& out, std::string& error) {
    auto fail = [&](const std::string& why) {
        error = path + ": " + why;
        return false;
    };
    // Only the fail paths touch error, and out is assigned only after the whole decode succeeds.
    std::ifstream file(pathOf(path), std::ios::binary);
    if (!file) return fail("cannot open the file");
    // The size found by seeking to the end bounds every chunk, and the header's RIFF size is
    // ignored.
    file.seekg(0, std::ios::end);
    const std::streamoff endPos = file.tellg();
    if (endPos < 0) return fail("cannot determine the file size");
    const uint64_t fileSize = static_cast<uint64_t>(endPos);
    file.seekg(0);

    unsigned char header[12];
    if (fileSize < 12 || !file.read(reinterpret_cast<char*>(header), 12))
        return fail("too short to be a WAV file");
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return fail("not a RIFF/WAVE file");

    // Walks the chunks; the RIFF size field is not trusted, the file size bounds everything.
    Format fmt;
    bool haveFmt = false, haveData = false;
    uint64_t dataOffset = 0, dataSize = 0;
    bool dataCut = false;
    uint32_t declared = 0;
    uint64_t pos = 12;
    // Stops once both chunks are found, after a cut data chunk, or when fewer than 8 bytes remain
    // for a chunk header.
    while (pos + 8 <= fileSize && !(haveFmt && haveData) && !dataCut) {
        unsigned char chunk[8];
        file.seekg(static_cast<std::streamoff>(pos));
        if (!file.read(reinterpret_cast<char*>(chunk), 8)) return fail("read error");
        const uint32_t size = le32(chunk + 4);
        const uint64_t body = pos + 8;
        // The loop condition guarantees body <= fileSize, so this subtraction cannot wrap.
        const uint64_t available = fileSize - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFmt) {
            if (size < 16) return fail("fmt chunk is too short");
            if (size > available) return fail("fmt chunk is truncated");
            // Reads at most 40 bytes; any longer extension is skipped by the position update
            // below.
            unsigned char buf[40] = {};
            const uint32_t n = std::min<uint32_t>(size, sizeof buf);
            if (!file.read(reinterpret_cast<char*>(buf), n)) return fail("read error");
            const std::string why = parseFormat(buf, n, fmt);
            if (!why.empty()) return fail(why);
            haveFmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && !haveData) {
            dataOffset = body;
            dataSize = size;
            haveData = true;
            // Streaming writers leave 0 or 0xFFFFFFFF here and a recording cut
            // short declares more than it holds: the audio runs to the end of the file.
            if (size > available || (size == 0 && available > 0)) {
                dataSize = available;
                dataCut = true;
                declared = size;
                break;
            }
        } else if (size > available) {
            break;  // trailing metadata cut short; harmless when fmt and data were seen
        }
        // Chunk bodies are padded to even length: a 3-byte chunk at 12 puts the next header at 12
        // + 8 + 3 + 1 = 24.
        pos = body + size + (size & 1u);
    }
    if (!haveFmt) return fail("no fmt chunk");
    if (!haveData) return fail("no data chunk");

    // A trailing partial frame is dropped: 10 bytes with blockAlign 4 give 2 frames.
    const uint64_t frames = dataSize / static_cast<uint64_t>(fmt.blockAlign);
    WavData result;
    if (dataCut) {
        const std::string sizes = "declares " + std::to_string(declared) + " bytes, " + std::to_string(dataSize) + " present";
        // Only a cut chunk fails on zero frames; a data chunk declaring 0 bytes at the very end of
        // the file yields empty channel vectors and succeeds.
        if (frames == 0) return fail("data chunk is truncated (" + sizes + ")");
        result.warning = path + ": data chunk " + sizes + "; reading the " + std::to_string(frames) + " whole frames present";
    }
    result.sampleRate = static_cast<int>(fmt.sampleRate);
    result.channels = fmt.channels;
    result.samples.assign(static_cast<size_t>(fmt.channels), std::vector<float>(static_cast<size_t>(frames)));

    // Decodes in pieces of whole frames so that no second copy of the file is held.
    const uint64_t framesPerPiece = std::max<uint64_t>(1, 65536 / static_cast<uint64_t>(fmt.blockAlign));
    std::vector<unsigned char> piece(static_cast<size_t>(framesPerPiece * fmt.blockAlign));
    file.seekg(static_cast<std::streamoff>(dataOffset));
    for (uint64_t done = 0; done < frames;) {
        const uint64_t n = std::min(framesPerPiece, frames - done);
        if (!file.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(n * fmt.blockAlign)))
            return fail("read error in the data chunk");
        const unsigned char* p = piece.data();
        // Samples are interleaved frame by frame, so p walks channel 0, 1, … within each frame
        // before the next frame begins.
        for (uint64_t f = 0; f < n; ++f)
            for (int c = 0; c < fmt.channels; ++c, p += fmt.bytesPerSample)
                result.samples[static_cast<size_t>(c)][static_cast<size_t>(done + f)] = decodeSample(p, fmt);
        done += n;
    }
    out = std::move(result);
    error.clear();
    return true;
}

bool writeWav(const std::string& path, const WavData& in, std::string& error) {
    auto fail = [&](const std::string& why) {
        error = path + ": " + why;
        return false;
    };
    // The channel count must fit the 16-bit fmt field.
    if (in.channels < 1 || in.channels > 0xFFFF) return fail("invalid channel count " + std::to_string(in.channels));
    if (in.samples.size() != static_cast<size_t>(in.channels))
        return fail("channel count does not match the sample vectors");
    if (in.sampleRate <= 0) return fail("invalid sample rate " + std::to_string(in.sampleRate));
    // Indexing channel 0 is valid because the two checks above ensure at least one vector.
    const size_t frames = in.samples[0].size();
    for (const auto& ch : in.samples)
        if (ch.size() != frames) return fail("channels differ in length");
    const uint64_t blockAlign = 4ull * static_cast<uint64_t>(in.channels);
    const uint64_t dataBytes = blockAlign * frames;
    // The 64-byte margin keeps the RIFF size below, which adds the 50 header bytes after the size
    // field, within 32 bits.
    if (dataBytes > 0xFFFFFFFFull - 64 || frames > 0xFFFFFFFFull) return fail("too much audio for a WAV file");

    std::string head;
    head += "RIFF";
    // Counts the bytes after the size field: WAVE 4, fmt 8+18, fact 8+4, data header 8, then the
    // audio. Stereo with 100 frames gives 4 + 26 + 12 + 8 + 800 = 850.
    put32(head, static_cast<uint32_t>(4 + (8 + 18) + (8 + 4) + 8 + dataBytes));
    head += "WAVE";
    head += "fmt ";
    put32(head, 18);
    put16(head, kFormatFloat);
    put16(head, static_cast<uint16_t>(in.channels));
    put32(head, static_cast<uint32_t>(in.sampleRate));
    put32(head, static_cast<uint32_t>(static_cast<uint64_t>(in.sampleRate) * blockAlign));
    put16(head, static_cast<uint16_t>(blockAlign));
    put16(head, 32);
    put16(head, 0);  // no extension bytes
    head += "fact";
    put32(head, 4);
    // The fact chunk records the frame count.
    put32(head, static_cast<uint32_t>(frames));
    head += "data";
    put32(head, static_cast<uint32_t>(dataBytes));

    std::ofstream file(pathOf(path), std::ios::binary | std::ios::trunc);
    if (!file) return fail("cannot create the file");
    file.write(head.data(), static_cast<std::streamsize>(head.size()));
    std::string piece;
    piece.reserve(65536 + blockAlign);
    for (size_t f = 0; f < frames; ++f) {
        for (const auto& ch : in.samples) {
            uint32_t bits;
            // The float's bits are copied and then written low byte first, so the output is
            // little-endian whatever the host order.
            std::memcpy(&bits, &ch[f], sizeof bits);
            put32(piece, bits);
        }
        // Flushes at 64 KiB and on the last frame; with zero frames only the header is written.
        if (piece.size() >= 65536 || f + 1 == frames) {
            file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            piece.clear();
        }
    }
    // The stream state is checked after close, so a failure in any earlier write or in the final
    // flush is reported.
    file.close();
    if (!file) return fail("write error");
    error.clear();
    return true;
}

}  // namespace zel
