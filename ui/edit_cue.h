// Placeholder ("cue") text of the editor's edit fields. Edit controls with
// visual styles draw it themselves; without them (a host without a
// common-controls 6 manifest, Wine) the field would show nothing, so the
// text is kept here and drawn over the empty field after its own paint.
// UI thread only.
#pragma once

#include <cstdint>
#include <string>

struct HWND__;

namespace zel {

// Sets the cue text of `field` (shown while the field is empty, focused or not).
void setEditCue(HWND__* field, const std::string& text);

// For the field's subclass procedure: runs `callDefault` for the message and
// then, when the control could not draw the cue itself, draws it after a
// paint or print and repaints when the field turns empty or stops being so.
// WM_NCDESTROY forgets the field.
std::intptr_t editCueMessage(HWND__* field, unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                             std::intptr_t (*callDefault)(HWND__*, unsigned, std::uintptr_t, std::intptr_t));

}  // namespace zel
