// The editor's colours (RGB), shared by the painters.
#pragma once

#include <windows.h>

namespace zel::palette {

constexpr COLORREF kBackground = RGB(21, 21, 23);
constexpr COLORREF kPanel = RGB(47, 46, 44);       // buttons and fields
constexpr COLORREF kPanelLarge = RGB(30, 29, 26);  // large panels
constexpr COLORREF kBorder = RGB(46, 45, 42);
constexpr COLORREF kAccent = RGB(147, 174, 201);
constexpr COLORREF kBright = RGB(240, 243, 249);
constexpr COLORREF kNormal = RGB(148, 146, 139);
constexpr COLORREF kDim = RGB(108, 106, 99);
constexpr COLORREF kSideChain = RGB(201, 162, 107);
constexpr COLORREF kHighlightFill = RGB(44, 52, 62);  // the row or button under the pointer

}  // namespace zel::palette
