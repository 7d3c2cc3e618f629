// A scriptable stand-in for plug-in hosting, linked into the graph tests in
// place of the real hosting layer.
//   "fake:sum"   loads; processing adds the side-chain input (bus 1) to the
//                main buffers; two parameters "Threshold" and "Ratio"; latency 64.
//   "fake:fails" loads; every processing call writes 9.0 into the buffers and
//                reports failure.
//   "fake:flaky" loads; every other processing call reports failure (the
//                buffers untouched), the others pass the audio unchanged.
//   any other path fails to load with "fake: no such module".
#pragma once

#include <string>

namespace fakehost {

struct Stats {
    int loads = 0;          // successful loads
    int released = 0;       // instances given back to the hosting layer
    double lastRate = 0.0;  // format of the last load attempt
    int lastBlock = 0;
};

Stats& stats();
void reset();

}  // namespace fakehost
