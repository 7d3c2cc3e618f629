/*
 * Reads and writes a plug-in's saved state as a JSON file, and moves that state into or out of a
 * loaded instance. readStateFile accepts either the tagged form, with a Base64 "component" and an
 * optional "controller" member, or any other JSON object, whose whole text then becomes both
 * blobs; writeStateFile always writes the tagged form with both members. restoreState hands the
 * bytes to the component and then to the controller through fresh MemoryStreams, and captureState
 * collects them the same way. Each stream is created with new and released right after its single
 * call.
 */
#include "tools/zelhost/state_file.h"

#include <cstdio>

#include "base/base64.h"
#include "base/file_io.h"
#include "base/json.h"
#include "tools/zelhost/host_objects.h"
#include "tools/zelhost/plugin_instance.h"
#include "tools/zelhost/trace.h"

namespace zelhost {
namespace {

// State blobs are binary, so the decoded bytes are kept in a std::string byte for byte rather than
// treated as text.
std::string decoded(const std::string& base64) {
    const std::vector<unsigned char> bytes = zel::base64Decode(base64);
    return std::string(bytes.begin(), bytes.end());
}

// A fresh stream holding `bytes`, positioned at 0.
MemoryStream* streamOver(const std::string& bytes) {
    auto* stream = new MemoryStream();
    // An empty blob gets no write at all. The seek rewinds the stream so that the plug-in's read
    // starts at the first byte.
    if (!bytes.empty()) stream->write(const_cast<char*>(bytes.data()), static_cast<vst3::int32>(bytes.size()), nullptr);
    stream->seek(0, vst3::IBStream::kIBSeekSet, nullptr);
    return stream;
}

}  // namespace

bool readStateFile(const std::string& path, SavedState& state, std::string& error) {
    std::string text;
    if (!zel::readFile(path, text)) {
        error = "cannot read the state file " + path;
        return false;
    }
    std::string parseError;
    const zel::JsonValue root = zel::parseJson(text, &parseError);
    if (!root.isObject()) {
        error = "the state file " + path + " is not a JSON object" + (parseError.empty() ? "" : ": " + parseError);
        return false;
    }
    // Without the "zelhostState" marker, the raw file text itself is used, undecoded, as both
    // blobs. For example, a file holding {"gain":1} gives those same 10 bytes to the component and
    // to the controller.
    if (root.find("zelhostState") == nullptr) {
        state.component = state.controller = text;
        return true;
    }
    const zel::JsonValue* component = root.find("component");
    const zel::JsonValue* controller = root.find("controller");
    // "controller" may be missing, but when it is present it must be a string like "component".
    if (component == nullptr || !component->isString() || (controller != nullptr && !controller->isString())) {
        error = "the state file " + path + " needs a \"component\" string and may have a \"controller\" string";
        return false;
    }
    state.component = decoded(component->string);
    // A missing controller member gives empty bytes, and restoreState then skips the controller's
    // setState.
    state.controller = controller != nullptr ? decoded(controller->string) : std::string();
    return true;
}

bool writeStateFile(const std::string& path, const SavedState& state, std::string& error) {
    zel::JsonValue root = zel::JsonValue::object();
    // This marker is what makes readStateFile decode the members instead of taking the file as one
    // blob. Both members are always written, even when the controller bytes are empty.
    zel::setMember(root, "zelhostState", 1);
    zel::setMember(root, "component", zel::base64Encode(state.component.data(), state.component.size()));
    zel::setMember(root, "controller", zel::base64Encode(state.controller.data(), state.controller.size()));
    if (!zel::writeFileReplacing(path, zel::writeJson(root) + "\n")) {
        error = "cannot write the state file " + path;
        return false;
    }
    return true;
}

// Only the component's result can fail the restore. The controller's results are traced and
// otherwise ignored.
bool restoreState(PluginInstance& instance, const SavedState& state, std::string& error) {
    MemoryStream* stream = streamOver(state.component);
    const vst3::tresult r = instance.component()->setState(stream);
    stream->release();
    trace("component setState(%u bytes) -> %s", static_cast<unsigned>(state.component.size()), resultText(r).c_str());
    if (r != vst3::kResultOk) {
        error = "the component refused its state (" + resultText(r) + ")";
        return false;
    }
    if (vst3::IEditController* controller = instance.controller()) {
        // A second stream over the same component bytes is needed because the first one was read
        // and released.
        stream = streamOver(state.component);
        trace("controller setComponentState -> %s", resultText(controller->setComponentState(stream)).c_str());
        stream->release();
        // With no controller bytes, the controller keeps only what setComponentState gave it.
        if (!state.controller.empty()) {
            stream = streamOver(state.controller);
            trace("controller setState(%u bytes) -> %s", static_cast<unsigned>(state.controller.size()),
                  resultText(controller->setState(stream)).c_str());
            stream->release();
        }
    }
    return true;
}

bool captureState(PluginInstance& instance, SavedState& state, std::string& error) {
    auto* stream = new MemoryStream();
    const vst3::tresult r = instance.component()->getState(stream);
    // The bytes are copied before the result is checked, so on failure state.component holds
    // whatever the component wrote before failing.
    state.component.assign(stream->bytes().begin(), stream->bytes().end());
    stream->release();
    trace("component getState -> %s (%u bytes)", resultText(r).c_str(), static_cast<unsigned>(state.component.size()));
    if (r != vst3::kResultOk) {
        error = "the component's getState failed (" + resultText(r) + ")";
        return false;
    }
    // Cleared so that a missing or failing controller leaves the bytes empty rather than stale.
    state.controller.clear();
    if (vst3::IEditController* controller = instance.controller()) {
        stream = new MemoryStream();
        const vst3::tresult c = controller->getState(stream);
        // A failing controller getState leaves the controller bytes empty and does not fail the
        // capture.
        if (c == vst3::kResultOk) state.controller.assign(stream->bytes().begin(), stream->bytes().end());
        stream->release();
        trace("controller getState -> %s (%u bytes)", resultText(c).c_str(), static_cast<unsigned>(state.controller.size()));
    }
    return true;
}

}  // namespace zelhost
