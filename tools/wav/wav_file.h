// Reading and writing WAV files for the command-line tools and their tests.
#pragma once

#include <string>
#include <vector>

namespace zel {

struct WavData {
    int sampleRate = 48000;
    int channels = 0;
    std::vector<std::vector<float>> samples;  // one vector per channel, all the same length
    // Set by readWav when the file was read despite a fault (a data chunk
    // that declares more bytes than the file holds); one line, no newline.
    std::string warning;
};

// Reads 8/16/24/32-bit integer PCM and 32/64-bit float data, plain or in the
// WAVE_FORMAT_EXTENSIBLE form, with any number of channels. A data chunk that
// declares more bytes than the file holds (0 or 0xFFFFFFFF left by streaming
// writers, a recording cut short) gives the whole frames present and a
// warning. A malformed or unsupported file, one without a fmt or data chunk,
// or one whose cut data chunk holds no whole frame gives false and a message
// naming the file; memory use is bounded by the size of the file.
bool readWav(const std::string& path, WavData& out, std::string& error);

// Writes 32-bit float samples (format tag 3 with a fact chunk).
bool writeWav(const std::string& path, const WavData& in, std::string& error);

}  // namespace zel
