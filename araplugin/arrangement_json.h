// A diagnostic description of the current ARA document as compact JSON: the
// snapshot, every source measured through the host's reader, the musical
// context and the reader counts. Any thread but the audio thread.
#pragma once

#include <string>

namespace araplugin {

std::string describeArrangement();

}  // namespace araplugin
