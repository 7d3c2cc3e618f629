// A thread-local marker that tells code it runs inside the host's audio callback.
// The processor sets it for the duration of each process call; logging and the
// session read it to keep blocking work off the audio thread.
#pragma once

namespace zel {

bool inAudioCallback();
void setInAudioCallback(bool inside);

// Sets the marker for a scope and clears it on every way out.
class AudioCallbackScope {
public:
    AudioCallbackScope() : previous_(inAudioCallback()) { setInAudioCallback(true); }
    ~AudioCallbackScope() { setInAudioCallback(previous_); }
    AudioCallbackScope(const AudioCallbackScope&) = delete;
    AudioCallbackScope& operator=(const AudioCallbackScope&) = delete;

private:
    bool previous_;
};

}  // namespace zel
