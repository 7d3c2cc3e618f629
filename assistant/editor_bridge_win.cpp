// Posting to the editor window on Windows.
#include <windows.h>

#include "assistant/editor_bridge.h"

namespace zel {

bool postEditorMessage(void* window, unsigned message) {
    return window != nullptr && PostMessageW(static_cast<HWND>(window), message, 0, 0) != 0;
}

}  // namespace zel
