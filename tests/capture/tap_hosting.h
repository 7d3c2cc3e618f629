// A stand-in for plug-in hosting in the capture tests: the module "tap" loads,
// and every processing call of a tap node goes to the callback set here.
// Other paths fail to load.
#pragma once

#include <cstdint>
#include <functional>

namespace taphost {

using ProcessCallback = std::function<void(float* left, float* right, std::int32_t frames)>;

// Set before any thread processes; an empty callback leaves the audio as it is.
void setProcessCallback(ProcessCallback callback);

}  // namespace taphost
