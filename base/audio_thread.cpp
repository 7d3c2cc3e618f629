#include "base/audio_thread.h"

namespace zel {

namespace {
thread_local bool tInAudioCallback = false;
}

bool inAudioCallback() { return tInAudioCallback; }
void setInAudioCallback(bool inside) { tInAudioCallback = inside; }

}  // namespace zel
