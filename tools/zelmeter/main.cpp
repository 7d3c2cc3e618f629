// zelmeter: prints the feature record of a WAV file as JSON.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/zelmeter/meter.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string out, err;
    const int code = zel::runMeter(args, out, err);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fflush(stdout);
    return code;
}
