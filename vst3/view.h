// Editor views and their frames.
#pragma once

#include "vst3/funknown.h"

namespace vst3 {

// Describes an editor window that a controller hands out from createView. A host checks
// isPlatformTypeSupported, gives the view a frame with setFrame, attaches it to a parent window
// with attached and detaches it with removed. getSize and onSize exchange ViewRect sizes, and the
// view asks for a new size through the frame's resizeView.
struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
    // Width and height are edge differences: left 10 and right 410 give a width of 400.
    int32 getWidth() const { return right - left; }
    int32 getHeight() const { return bottom - top; }
};

constexpr const char* kEditorViewType = "editor";
constexpr const char* kPlatformTypeHWND = "HWND";

class IPlugFrame;

class IPlugView : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
    virtual tresult VST3_API isPlatformTypeSupported(FIDString type) = 0;
    // For kPlatformTypeHWND, parent is the Windows window handle the view is placed inside.
    virtual tresult VST3_API attached(void* parent, FIDString type) = 0;
    virtual tresult VST3_API removed() = 0;
    virtual tresult VST3_API onWheel(float distance) = 0;
    virtual tresult VST3_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult VST3_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult VST3_API getSize(ViewRect* size) = 0;
    virtual tresult VST3_API onSize(ViewRect* newSize) = 0;
    virtual tresult VST3_API onFocus(TBool state) = 0;
    virtual tresult VST3_API setFrame(IPlugFrame* frame) = 0;
    virtual tresult VST3_API canResize() = 0;
    virtual tresult VST3_API checkSizeConstraint(ViewRect* rect) = 0;
};

class IPlugFrame : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
    virtual tresult VST3_API resizeView(IPlugView* view, ViewRect* newSize) = 0;
};

class IPlugViewContentScaleSupport : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
    virtual tresult VST3_API setContentScaleFactor(float factor) = 0;
};

}  // namespace vst3
