// A plug-in's saved state the way a project keeps it: the component's and the
// controller's bytes, stored as a JSON file with two Base64 members
// {"zelhostState":1,"component":"...","controller":"..."}. A file that is
// not in this form but holds a JSON object is taken as a state blob for both.
#pragma once

#include <string>

namespace zelhost {

class PluginInstance;

struct SavedState {
    std::string component;
    std::string controller;
};

bool readStateFile(const std::string& path, SavedState& state, std::string& error);
bool writeStateFile(const std::string& path, const SavedState& state, std::string& error);

// The component's setState, the controller's setComponentState with the same
// bytes and, when there are controller bytes, its setState; as a host does
// when it opens a project. False when the component refuses its state.
bool restoreState(PluginInstance& instance, const SavedState& state, std::string& error);
// The component's and the controller's getState.
bool captureState(PluginInstance& instance, SavedState& state, std::string& error);

}  // namespace zelhost
