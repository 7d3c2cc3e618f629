// The frames given to hosted editor views: through resizeView a view asks its
// window for another size. vst3host::PlugFrame serves windows on instance
// threads, plugin_editor::PlugFrame windows on the editor's own thread. Each
// keeps its own plain count (frames stay on the thread that made them) and
// lets go of its window when the window is destroyed. Windows build only.
#pragma once

#include <cstdint>

#include "vst3/view.h"

namespace vst3host {

struct EditorWindow;

class PlugFrame : public vst3::IPlugFrame {
public:
    explicit PlugFrame(EditorWindow* window) : window_(window) {}
    virtual ~PlugFrame() = default;
    PlugFrame(const PlugFrame&) = delete;
    PlugFrame& operator=(const PlugFrame&) = delete;

    // Refuses only the IPlugView ID; every other ID gets the frame itself.
    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::uint32 VST3_API addRef() override { return ++count_; }
    vst3::uint32 VST3_API release() override;
    // While the view is attaching the size is only remembered; otherwise the
    // window is resized (at most three resizes nested on the stack).
    vst3::tresult VST3_API resizeView(vst3::IPlugView* view, vst3::ViewRect* newSize) override;

    void detach() { window_ = nullptr; }

private:
    EditorWindow* window_;
    vst3::uint32 count_ = 1;
};

}  // namespace vst3host

namespace plugin_editor {

class PlugFrame : public vst3::IPlugFrame {
public:
    explicit PlugFrame(vst3host::EditorWindow* window) : window_(window) {}
    virtual ~PlugFrame() = default;
    PlugFrame(const PlugFrame&) = delete;
    PlugFrame& operator=(const PlugFrame&) = delete;

    // Answers every ID with the frame itself.
    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::uint32 VST3_API addRef() override { return ++count_; }
    vst3::uint32 VST3_API release() override;
    // Resizes the window to the size, remembers it and tells the view.
    vst3::tresult VST3_API resizeView(vst3::IPlugView* view, vst3::ViewRect* newSize) override;

    void detach() { window_ = nullptr; }

private:
    vst3host::EditorWindow* window_;
    vst3::uint32 count_ = 1;
};

}  // namespace plugin_editor
