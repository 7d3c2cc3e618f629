// Private messages by which other code asks the open editor something on its
// own UI thread (sent, so the caller gets the answer).
#pragma once

#include <string>

namespace zel {

constexpr unsigned kViewStateMessage = 0x0400 + 94;   // lParam: std::string* to fill
constexpr unsigned kBandPointMessage = 0x0400 + 95;   // lParam: BandPointQuery*
constexpr unsigned kOpenEditorMessage = 0x0400 + 96;  // wParam: node index; returns the answer
constexpr unsigned kTidyQueryMessage = 0x0400 + 97;   // returns 1 when a tidy started
constexpr unsigned kSetViewMessage = 0x0400 + 98;     // wParam: view mode

struct BandPointQuery {
    int track;
    int item;
    int x;
    int y;
    bool found;
};

}  // namespace zel
