// A stand-in for the plug-in hosting layer (the operations of
// vst3host/hosted_instance.h), linked into tests in place of real module
// loading. Every fake module is known by its path:
//   "fake:gain", "fake:span"  a stereo gain: parameter 0 "Gain" scales by twice
//                its normalised value (0.5 = unity) and reads and takes dB text;
//                "Mode" (id 5, 24 steps) and "Fine Steps" (id 6, 25 steps) read
//                and take "mode N". Latency 0.
//   "fake:half"  the same gain, loaded with "Gain" at 0.25: halves both
//                channels. Latency 0.
//   "fake:empty" no parameters; the audio passes unchanged.
//   "fake:sum"   adds the side-chain input (bus 1) to the main buffers;
//                parameters "Threshold" (id 100, starts at 0.25) and "Ratio"
//                (id 101), text "ID=NN%", default 0.5. Latency 0.
//   "fake:fails" as "fake:sum", but every processing call writes 9.0 into
//                the buffers and reports failure.
//   "fake:refuses" no parameters; every processing call reports failure and
//                leaves the buffers as they were.
//   "fake:tap"   no parameters; every processing call hands the buffers to the
//                callback set with setTapCallback.
//   "fake:flaky" no parameters; every other processing call reports failure
//                (the buffers untouched), the others pass the audio unchanged.
//   "fake:slow"  as "fake:half", but each processing call first takes 1 ms.
//   "fake:delay" its input exactly as late as the latency it reports: 1000
//                samples at load; parameter 0 "Latency" (normalised, times
//                48000 samples) asks for a new one, and the plug-in asks for
//                a latency restart (restartRequests); the new latency holds
//                from serviceRestart on. Its delay line keeps running across
//                the change, as an ideal delay would.
//   "fake:late"  the same, 512 samples at load.
//   "fake:times" multiplies the main input by the side-chain input (bus 1),
//                sample by sample; silence without one. Latency 0.
//   "fake:fail"  does not load: "fake: module does not load".
//   any other path does not load: "fake: no such module".
// Output parameter changes: every block of a "fake:delay" whose latency
// parameter was set reports the new value once as an output change (as some
// plug-in frameworks do); forwardOutputChanges hands it on like the real
// hosting layer, and the plug-in's controller answers with its restart request.
// There are no instance threads: loading on one fails with "fake: no instance
// threads", and jobs for an instance run on the calling thread.
#pragma once

#include <cstdint>
#include <functional>

namespace fakehost {

struct Stats {
    int loads = 0;          // successful loads
    int forwarded = 0;      // output changes handed to controllers
    int released = 0;       // instances given back to the hosting layer
    double lastRate = 0.0;  // format of the last load attempt
    int lastBlock = 0;
};

// Counters since the last reset.
Stats& stats();
void reset();

using TapCallback = std::function<void(float* left, float* right, std::int32_t frames)>;
// Set before any thread processes a "fake:tap" instance; an empty callback
// leaves the audio as it is.
void setTapCallback(TapCallback callback);

}  // namespace fakehost
