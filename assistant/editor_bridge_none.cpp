// Without windows there is no editor to post to.
#include "assistant/editor_bridge.h"

namespace zel {

bool postEditorMessage(void*, unsigned) { return false; }

}  // namespace zel
