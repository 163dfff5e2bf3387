// What the host keeps across a restart with --state FILE: the tokens granted (and not revoked
// since) and the loaded model, so that a plugin's stored token still works after the host
// "restarts". One JSON object, written anew after every change.
#pragma once

#include <QString>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vtsim {

struct SavedToken {
    std::string token;
    std::string pluginName;
    std::string pluginDeveloper;
};

struct SavedState {
    std::vector<SavedToken> tokens;
    std::string loadedModel; // a modelID, or "" for none
};

// The text says what is wrong and where ("tokens[2].pluginName: ..."), not which file.
struct StateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Nothing when the file does not exist; throws StateError when it cannot be read or is no state.
std::optional<SavedState> read_state(const QString& path);
// Replaces the file as a whole (or leaves it as it was); false with the reason otherwise.
bool write_state(const QString& path, const SavedState& state, QString* error);

} // namespace vtsim
