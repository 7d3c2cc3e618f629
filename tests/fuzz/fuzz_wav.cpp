// Feeds arbitrary bytes to the WAV reader as a file. A file that is read must
// give equal-length channels holding no more frames than its bytes can carry,
// and a warning of one line; one that is refused must say why.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/wav/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/zel_fuzz_wav_" + std::to_string(getpid()) + ".wav";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
    zel::WavData wav;
    std::string error;
    if (!zel::readWav(path, wav, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (wav.channels < 1 || wav.samples.size() != static_cast<size_t>(wav.channels)) std::abort();
    for (const auto& channel : wav.samples) {
        if (channel.size() != wav.samples[0].size()) std::abort();
    }
    if (wav.samples[0].size() * static_cast<size_t>(wav.channels) > size) std::abort();  // at least a byte per sample
    if (wav.warning.find('\n') != std::string::npos) std::abort();
    return 0;
}
