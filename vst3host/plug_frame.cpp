/*
 * Implements the two frame classes of plug_frame.h. Each hands itself out on queryInterface,
 * counts references in a plain integer and deletes itself at zero through releaseFrame, and turns
 * a view's resizeView call into a window size change. The instance-thread frame holds back the
 * size while the view is attaching, skips a size the window already has, and caps re-entrant
 * resizes per thread. The editor-thread frame resizes the window, records the client size and
 * tells the view every time. Both return kResultFalse once detach has cleared the window pointer.
 */
#include "vst3host/plug_frame.h"

#include <windows.h>

#include "base/log.h"
#include "vst3host/editor_window.h"

namespace vst3host {

namespace {

// Resizes nested on the stack of this thread (a view that answers a resize
// with another resize).
thread_local int resizeDepth = 0;
// With resizeDepth at 3, a fourth nested resizeView still returns kResultOk but leaves the window
// as it is, which ends a view's resize ping-pong.
constexpr int kMaxNestedResizes = 3;

// Frames keep plain counts: they stay on the thread that made them.
template <class Frame>
vst3::uint32 releaseFrame(Frame* frame, vst3::uint32& count) {
    const vst3::uint32 left = --count;
    if (left == 0) delete frame;
    return left;
}

bool validResize(vst3::IPlugView* view, const vst3::ViewRect* size) {
    return view != nullptr && size != nullptr && size->getWidth() > 0 && size->getHeight() > 0;
}

}  // namespace

vst3::tresult VST3_API PlugFrame::queryInterface(const char* iid, void** obj) {
    if (obj == nullptr) return vst3::kInvalidArgument;
    *obj = nullptr;
    // IPlugView is refused. FUnknown and every other ID get the IPlugFrame pointer, and any ID
    // other than FUnknown is first noted in the debug output.
    if (vst3::sameId(iid, vst3::IPlugView::iid)) return vst3::kNoInterface;
    if (!vst3::sameId(iid, vst3::FUnknown::iid)) zel::hostDebugText("plugframe: foreign iid requested");
    *obj = static_cast<vst3::IPlugFrame*>(this);
    addRef();
    return vst3::kResultOk;
}

vst3::uint32 VST3_API PlugFrame::release() { return releaseFrame(this, count_); }

vst3::tresult VST3_API PlugFrame::resizeView(vst3::IPlugView* view, vst3::ViewRect* newSize) {
    if (!validResize(view, newSize)) return vst3::kInvalidArgument;
    if (window_ == nullptr) return vst3::kResultFalse;
    const std::int32_t width = newSize->getWidth();
    const std::int32_t height = newSize->getHeight();
    // openThreadEditor reads requestedWidth and requestedHeight after attached returns and applies
    // them once, so the window is not resized in the middle of an attach.
    if (window_->attaching) {
        window_->requestedWidth = width;
        window_->requestedHeight = height;
        return vst3::kResultOk;
    }
    std::int32_t w = 0, h = 0;
    if (clientSize(window_->window, w, h) && w == width && h == height) return vst3::kResultOk;
    if (resizeDepth < kMaxNestedResizes) {
        ++resizeDepth;
        setClientSize(window_->window, width, height);  // the view hears of it through WM_SIZE
        --resizeDepth;
    }
    return vst3::kResultOk;
}

}  // namespace vst3host

namespace plugin_editor {

vst3::tresult VST3_API PlugFrame::queryInterface(const char*, void** obj) {
    if (obj == nullptr) return vst3::kInvalidArgument;
    *obj = static_cast<vst3::IPlugFrame*>(this);
    addRef();
    return vst3::kResultOk;
}

vst3::uint32 VST3_API PlugFrame::release() { return vst3host::releaseFrame(this, count_); }

vst3::tresult VST3_API PlugFrame::resizeView(vst3::IPlugView* view, vst3::ViewRect* newSize) {
    if (!vst3host::validResize(view, newSize)) return vst3::kInvalidArgument;
    if (window_ == nullptr) return vst3::kResultFalse;
    const vst3::int32 width = newSize->getWidth();
    const vst3::int32 height = newSize->getHeight();
    vst3host::setClientSize(window_->window, width, height);
    window_->clientWidth = width;
    window_->clientHeight = height;
    vst3host::tellViewSize(window_->view, width, height);
    return vst3::kResultOk;
}

}  // namespace plugin_editor
