/*
 * Tests zel::readWav and zel::writeWav against WAV files built byte by byte in the working
 * directory. bytesOf, chunk, fmtBody and riff build the little-endian RIFF layout, and encode
 * turns one sample into the bytes of a given format tag and bit depth. Each test writes a file,
 * reads it with readWav (or writes with writeWav and reads back), compares the decoded floats,
 * error text or warning text against expectations, then removes the file.
 */
#include "tools/wav/wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Emits the low n bytes of v, least significant first; bytesOf(0x1234, 2) gives 0x34 0x12.
std::string bytesOf(uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

std::string chunk(const std::string& id, const std::string& body) {
    std::string s = id + bytesOf(static_cast<uint32_t>(body.size()), 4) + body;
    // An odd body gets a pad byte that the size field does not count; "odd" becomes 4 + 4 + 3 + 1
    // = 12 bytes.
    if (body.size() & 1) s.push_back('\0');
    return s;
}

std::string fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, bool extensible = false,
                    int blockAlignOverride = -1) {
    // blockAlignOverride lets a case write an inconsistent alignment; by default 2 channels of 16
    // bits give 4, and the byte rate is rate * 4.
    const uint16_t blockAlign =
        blockAlignOverride >= 0 ? static_cast<uint16_t>(blockAlignOverride) : static_cast<uint16_t>(channels * bits / 8);
    std::string b;
    // The extensible layout writes 0xFFFE here and moves the real tag into the sub-format below.
    b += bytesOf(extensible ? 0xFFFE : tag, 2);
    b += bytesOf(channels, 2);
    b += bytesOf(rate, 4);
    b += bytesOf(rate * blockAlign, 4);
    b += bytesOf(blockAlign, 2);
    b += bytesOf(bits, 2);
    if (extensible) {
        // The extension size is 22: 2 valid-bits bytes, 4 mask bytes and a 16-byte sub-format.
        b += bytesOf(22, 2);
        b += bytesOf(bits, 2);  // valid bits
        // The mask written is 4 for mono and 3 for any other count, three channels included.
        b += bytesOf(channels == 1 ? 4 : 3, 4);
        // The sub-format is the two tag bytes followed by the fixed 14-byte tail.
        b += bytesOf(tag, 2);
        const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        b.append(reinterpret_cast<const char*>(tail), sizeof tail);
    }
    return b;
}

// The RIFF size counts the "WAVE" id plus every chunk, but not the 8-byte RIFF header itself.
std::string riff(const std::string& chunks) { return "RIFF" + bytesOf(static_cast<uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks; }

// Encodes one sample the way a writer of that format would.
std::string encode(uint16_t tag, uint16_t bits, double v) {
    if (tag == 3 && bits == 32) {
        float f = static_cast<float>(v);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return bytesOf(u, 4);
    }
    if (tag == 3 && bits == 64) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        // The double's bit pattern goes out as two 32-bit halves, low half first, giving
        // little-endian order.
        return bytesOf(static_cast<uint32_t>(u), 4) + bytesOf(static_cast<uint32_t>(u >> 32), 4);
    }
    // Integer samples scale by 2^(bits-1), round, and clamp to [-scale, scale-1]. At 16 bits, 0.5
    // gives 16384, -1.0 gives -32768, and 0.999 gives 32735.
    const double scale = std::ldexp(1.0, bits - 1);
    const int64_t top = static_cast<int64_t>(scale);
    const int64_t i = std::min<int64_t>(std::max<int64_t>(std::llround(v * scale), -top), top - 1);
    // 8-bit samples are unsigned and offset by 128, so -1.0 gives 0 and 0.0 gives 128.
    if (bits == 8) return bytesOf(static_cast<uint32_t>(i + 128), 1);
    // The two's-complement low bytes form the signed value; at 24 bits, -0.5 is -4194304, written
    // as 00 00 C0.
    return bytesOf(static_cast<uint32_t>(i), bits / 8);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct FormatCase {
    const char* name;
    uint16_t tag;
    uint16_t bits;
    bool extensible;
    // The allowed error is one quantisation step of the format; it is 0 for float32, which holds
    // the values exactly.
    double tolerance;
};

TEST(WavRead, DecodesEveryFormatMonoStereoAndMore) {
    const FormatCase cases[] = {
        {"pcm8", 1, 8, false, 1.0 / 128},        {"pcm16", 1, 16, false, 1.0 / 32768},
        {"pcm24", 1, 24, false, 1.0 / 8388608},  {"pcm32", 1, 32, false, 1e-7},
        {"float32", 3, 32, false, 0},            {"float64", 3, 64, false, 1e-7},
        {"ext-pcm16", 1, 16, true, 1.0 / 32768}, {"ext-pcm24", 1, 24, true, 1.0 / 8388608},
        {"ext-float32", 3, 32, true, 0},
    };
    // There are as many values as frames, and frame f of channel c takes values[(f + c) % 7], so
    // the channels hold different data.
    const double values[] = {0.0, 0.5, -0.5, -1.0, 0.25, 0.999, -0.125};
    const int frames = 7;
    for (const auto& fc : cases) {
        for (uint16_t channels : {1, 2, 3}) {
            SCOPED_TRACE(std::string(fc.name) + " channels=" + std::to_string(channels));
            std::string data;
            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c) data += encode(fc.tag, fc.bits, values[(f + c) % frames]);
            const std::string path = std::string("wav_fmt_") + fc.name + "_" + std::to_string(channels) + ".wav";
            writeFile(path, riff(chunk("fmt ", fmtBody(fc.tag, channels, 44100, fc.bits, fc.extensible)) + chunk("data", data)));
            zel::WavData w;
            std::string err;
            ASSERT_TRUE(zel::readWav(path, w, err)) << err;
            EXPECT_TRUE(err.empty());
            EXPECT_EQ(w.sampleRate, 44100);
            ASSERT_EQ(w.channels, channels);
            ASSERT_EQ(w.samples.size(), channels);
            for (int c = 0; c < channels; ++c) {
                ASSERT_EQ(w.samples[c].size(), static_cast<size_t>(frames));
                // 1e-7 is added to every tolerance to absorb the rounding to float in the
                // expectation.
                for (int f = 0; f < frames; ++f) EXPECT_NEAR(w.samples[c][f], static_cast<float>(values[(f + c) % frames]), fc.tolerance + 1e-7);
            }
            std::remove(path.c_str());
        }
    }
}

TEST(WavRead, WalksChunksInAnyOrderAndIgnoresPaddingAndTrailingBytes) {
    // The body is 11 bytes, so chunk pads it, and the reader must keep only the two 4-byte mono
    // frames.
    const std::string data = encode(3, 32, 0.5) + encode(3, 32, -0.5) + "xyz";  // 3 stray bytes: no whole frame
    // An odd-sized chunk before fmt (padded), data before fmt, and a cut-off chunk at the end.
    const std::string bytes = riff(chunk("LIST", "odd") + chunk("data", data) + chunk("fmt ", fmtBody(3, 1, 48000, 32))) +
                              "junk" + bytesOf(1000, 4) + "abc";
    // The trailing "junk" header declares 1000 bytes with only 3 present, and all of it lies past
    // the RIFF size.
    writeFile("wav_order.wav", bytes);
    zel::WavData w;
    std::string err;
    ASSERT_TRUE(zel::readWav("wav_order.wav", w, err)) << err;
    ASSERT_EQ(w.channels, 1);
    ASSERT_EQ(w.samples[0].size(), 2u);
    // Exact equality holds because float32 samples are stored without conversion.
    EXPECT_EQ(w.samples[0][0], 0.5f);
    EXPECT_EQ(w.samples[0][1], -0.5f);
    std::remove("wav_order.wav");
}

TEST(WavRead, RefusesMalformedFilesWithAClearMessage) {
    const std::string goodFmt = chunk("fmt ", fmtBody(1, 2, 48000, 16));
    const std::string goodData = chunk("data", std::string(8, '\0'));
    std::string extBadGuid = fmtBody(1, 2, 48000, 16, true);
    // Byte 30 lies in the 14-byte tail after the tag bytes at 24..25, so the tag still reads 1 but
    // the sub-format differs.
    extBadGuid[30] = 0x7F;
    // Notes on some cases. "fmt truncated" declares 16 bytes with only 4 present. "data cut"
    // declares 0xFFFFFFF0 bytes with 3 present, less than one 4-byte frame. "12 bits" passes
    // alignment 4 so that only the bit depth is wrong. "ext too short" keeps 30 of the 40
    // extensible bytes.
    struct Case {
        const char* name;
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"empty", "", "too short"},
        {"short", "RIFF", "too short"},
        {"not riff", std::string("RIFX") + bytesOf(4, 4) + "WAVE", "not a RIFF/WAVE"},
        {"not wave", std::string("RIFF") + bytesOf(4, 4) + "AVI ", "not a RIFF/WAVE"},
        {"no fmt", riff(goodData), "no fmt chunk"},
        {"no data", riff(goodFmt), "no data chunk"},
        {"fmt too short", riff(chunk("fmt ", fmtBody(1, 2, 48000, 16).substr(0, 12)) + goodData), "fmt chunk is too short"},
        {"fmt truncated", riff("fmt " + bytesOf(16, 4) + "abcd"), "fmt chunk is truncated"},
        {"data cut before a whole frame", riff(goodFmt + "data" + bytesOf(0xFFFFFFF0u, 4) + "abc"), "data chunk is truncated"},
        {"no channels", riff(chunk("fmt ", fmtBody(1, 0, 48000, 16)) + goodData), "no channels"},
        {"zero rate", riff(chunk("fmt ", fmtBody(1, 2, 0, 16)) + goodData), "invalid sample rate"},
        {"huge rate", riff(chunk("fmt ", fmtBody(1, 2, 0x90000000u, 16)) + goodData), "invalid sample rate"},
        {"12 bits", riff(chunk("fmt ", fmtBody(1, 2, 48000, 12, false, 4)) + goodData), "unsupported sample format"},
        {"float 16", riff(chunk("fmt ", fmtBody(3, 2, 48000, 16)) + goodData), "unsupported sample format"},
        {"adpcm", riff(chunk("fmt ", fmtBody(2, 2, 48000, 16)) + goodData), "unsupported format tag 2"},
        {"block align", riff(chunk("fmt ", fmtBody(1, 2, 48000, 16, false, 1)) + goodData), "block alignment"},
        {"block align zero", riff(chunk("fmt ", fmtBody(1, 2, 48000, 16, false, 0)) + goodData), "block alignment"},
        {"ext too short", riff(chunk("fmt ", fmtBody(1, 2, 48000, 16, true).substr(0, 30)) + goodData), "extensible format chunk is too short"},
        {"ext bad guid", riff(chunk("fmt ", extBadGuid) + goodData), "unsupported extensible sub-format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("wav_bad.wav", c.bytes);
        zel::WavData w;
        // The field is preset to a value a read would not set, to show a failed read leaves the
        // output untouched.
        w.channels = 9;
        std::string err;
        EXPECT_FALSE(zel::readWav("wav_bad.wav", w, err));
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
        // rfind(prefix, 0) == 0 checks that the message starts with the file name.
        EXPECT_EQ(err.rfind("wav_bad.wav: ", 0), 0u) << err;
        EXPECT_EQ(w.channels, 9) << "output is untouched on failure";
    }
    std::remove("wav_bad.wav");
    zel::WavData w;
    std::string err;
    EXPECT_FALSE(zel::readWav("no_such_dir/missing.wav", w, err));
    EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
}

TEST(WavRead, EveryTruncationOfAValidFileFailsCleanlyOrReadsAPrefix) {
    std::string data;
    // There are 20 stereo frames of 24 bits, 6 bytes per frame, which the division by 6 below
    // relies on.
    for (int i = 0; i < 20; ++i) data += encode(1, 24, i / 40.0) + encode(1, 24, -i / 40.0);
    const std::string full = riff(chunk("fmt ", fmtBody(1, 2, 48000, 24, true)) + chunk("data", data));
    writeFile("wav_cut.wav", full);
    zel::WavData whole;
    std::string err;
    ASSERT_TRUE(zel::readWav("wav_cut.wav", whole, err)) << err;
    EXPECT_EQ(whole.warning, "");
    // A cut inside the data chunk reads the whole frames before it, with a warning.
    const size_t dataStart = full.size() - data.size();
    for (size_t len = 0; len < full.size(); ++len) {
        writeFile("wav_cut.wav", full.substr(0, len));
        zel::WavData w;
        // For example, length 80 gives (80 - 68) / 6 = 2 frames, while any cut before byte 74,
        // headers included, must fail.
        const size_t frames = len > dataStart ? (len - dataStart) / 6 : 0;
        if (frames == 0) {
            EXPECT_FALSE(zel::readWav("wav_cut.wav", w, err)) << "length " << len;
            EXPECT_FALSE(err.empty());
            continue;
        }
        ASSERT_TRUE(zel::readWav("wav_cut.wav", w, err)) << "length " << len << ": " << err;
        ASSERT_EQ(w.samples[0].size(), frames) << "length " << len;
        for (int c = 0; c < 2; ++c)
            for (size_t f = 0; f < frames; ++f) EXPECT_EQ(w.samples[c][f], whole.samples[c][f]);
        EXPECT_NE(w.warning.find("reading the " + std::to_string(frames) + " whole frames present"), std::string::npos)
            << w.warning;
    }
    std::remove("wav_cut.wav");
}

TEST(WavRead, DataSizeOfStreamingWritersReadsTheFramesPresent) {
    // The declared data size is written by hand, while riff() still counts the bytes actually
    // present.
    const std::string fmt = chunk("fmt ", fmtBody(3, 1, 48000, 32));
    const std::string frames = encode(3, 32, 0.25) + encode(3, 32, -0.75) + encode(3, 32, 0.5);
    // Three 4-byte frames are 12 bytes. "cut mid-frame" adds 2 stray bytes, so 14 are present, yet
    // 3 whole frames are read. "zero and empty" declares 0 with nothing present and expects no
    // warning.
    struct Case {
        const char* name;
        uint32_t declared;
        std::string present;
        size_t frames;
        const char* warning;  // part of the warning, empty for none
    } cases[] = {
        {"exact", 12, frames, 3, ""},
        {"zero", 0, frames, 3, "data chunk declares 0 bytes, 12 present; reading the 3 whole frames present"},
        {"all ones", 0xFFFFFFFFu, frames, 3, "declares 4294967295 bytes, 12 present"},
        {"cut mid-frame", 400, frames + "ab", 3, "declares 400 bytes, 14 present; reading the 3 whole frames"},
        {"zero and empty", 0, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("wav_stream.wav", riff(fmt + "data" + bytesOf(c.declared, 4) + c.present));
        zel::WavData w;
        std::string err;
        ASSERT_TRUE(zel::readWav("wav_stream.wav", w, err)) << err;
        ASSERT_EQ(w.samples[0].size(), c.frames);
        if (c.frames == 3) {
            EXPECT_EQ(w.samples[0][0], 0.25f);
            EXPECT_EQ(w.samples[0][2], 0.5f);
        }
        // An empty expected string means no warning at all.
        if (*c.warning == 0) {
            EXPECT_EQ(w.warning, "");
        } else {
            EXPECT_NE(w.warning.find(c.warning), std::string::npos) << w.warning;
            EXPECT_EQ(w.warning.rfind("wav_stream.wav: ", 0), 0u) << w.warning;
            // The warning must be a single line.
            EXPECT_EQ(w.warning.find('\n'), std::string::npos);
        }
    }
    std::remove("wav_stream.wav");
}

TEST(WavWrite, RoundTripsFloatSamplesExactly) {
    zel::WavData in;
    in.sampleRate = 96000;
    in.channels = 2;
    // The read-back must equal the input exactly, including 3.5 and -2.0 outside [-1, 1].
    in.samples = {{0.0f, 1.0f, -1.0f, 1e-30f, 3.5f, -0.123456789f}, {0.5f, -0.5f, 0.25f, -2.0f, 1e-7f, 0.0f}};
    std::string err;
    ASSERT_TRUE(zel::writeWav("wav_rt.wav", in, err)) << err;
    zel::WavData out;
    ASSERT_TRUE(zel::readWav("wav_rt.wav", out, err)) << err;
    EXPECT_EQ(out.sampleRate, 96000);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.samples, in.samples);

    // An empty recording is still a valid file.
    in.samples = {{}, {}};
    ASSERT_TRUE(zel::writeWav("wav_rt.wav", in, err)) << err;
    ASSERT_TRUE(zel::readWav("wav_rt.wav", out, err)) << err;
    EXPECT_EQ(out.samples, in.samples);
    std::remove("wav_rt.wav");
}

TEST(WavWrite, RefusesInconsistentDataAndUnwritablePaths) {
    // "count mismatch" gives 2 channels with only one sample vector; "ragged" gives channels of
    // different lengths.
    struct Case {
        const char* name;
        int channels;
        int rate;
        std::vector<std::vector<float>> samples;
        const char* expected;
    } cases[] = {
        {"no channels", 0, 48000, {}, "invalid channel count"},
        {"count mismatch", 2, 48000, {{0.0f}}, "does not match"},
        {"ragged", 2, 48000, {{0.0f, 1.0f}, {0.0f}}, "differ in length"},
        {"bad rate", 1, 0, {{0.0f}}, "invalid sample rate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zel::WavData in;
        in.channels = c.channels;
        in.sampleRate = c.rate;
        in.samples = c.samples;
        std::string err;
        EXPECT_FALSE(zel::writeWav("wav_never.wav", in, err));
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    }
    zel::WavData in;
    in.channels = 1;
    in.samples = {{0.0f}};
    std::string err;
    // A path in a directory that does not exist cannot be created.
    EXPECT_FALSE(zel::writeWav("no_such_dir/out.wav", in, err));
    EXPECT_NE(err.find("cannot create"), std::string::npos) << err;
}

}  // namespace
