// The board's folds: the flags of the groups shown now, and the types remembered as folded.
#include "folds.h"

#include "config.h"
#include "panel.h"

#include <QFrame>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

namespace control_panel {

std::map<std::string, bool> frame_visibility;

namespace {

constexpr const char* FOLDED_MEMBER = "folded_groups";

std::set<std::string> folded;
std::set<std::string> in_file; // what the file holds, while the folds are kept there
bool kept_in_file = false;
bool restoring = false; // folding again what was folded is not news

} // namespace

bool is_folded(const std::string& hotkey_type) {
    return folded.count(hotkey_type) > 0;
}

void remember_fold(const std::string& hotkey_type, bool shown) {
    if (shown) {
        folded.erase(hotkey_type);
    } else {
        folded.insert(hotkey_type);
    }
}

void fold_remembered_groups() {
    restoring = true;
    const std::set<std::string> to_fold = folded; // each toggle below remembers its fold again
    for (const auto& type : to_fold) {
        const auto frame = type_frames.find(type);
        if (frame == type_frames.end() || !frame->second) {
            continue;
        }
        // A rebuild shows every button; a flag that still says folded is set right first.
        if (!frame_visibility[type]) {
            toggle_frame_visibility(frame->second, type);
        }
        toggle_frame_visibility(frame->second, type);
    }
    restoring = false;
}

void keep_folds_in_file() {
    kept_in_file = true;
    in_file.clear();
    try {
        const auto kept = nlohmann::json::parse(ws_server::kept_member(FOLDED_MEMBER));
        for (const auto& type : kept) {
            if (type.is_string()) {
                in_file.insert(type.get<std::string>());
            }
        }
    } catch (const nlohmann::json::exception&) {
        // none kept, or not a list of texts: nothing is folded
    }
    folded = in_file;
}

void save_folds() {
    if (!kept_in_file || restoring || folded == in_file) {
        return; // nothing new to keep
    }
    in_file = folded;
    ws_server::save_member(FOLDED_MEMBER, nlohmann::json(folded).dump());
}

void reset_folds() {
    frame_visibility.clear();
    folded.clear();
    in_file.clear();
    kept_in_file = false;
    restoring = false;
}

} // namespace control_panel
