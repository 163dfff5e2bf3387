// Plain records that mirror the JSON objects of the host's API. Members keep the API's names.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ws_server {

// One entry of "availableModels".
struct ModelRecord {
    std::string modelName;
    std::string modelID;
    std::string vtsModelName = {}; // the model's file, which a ChangeVTSModel hotkey names; may be empty
};

// One entry of "availableHotkeys".
struct HotkeyRecord {
    std::string name;
    std::string type;
    std::string file;
    std::string hotkeyID;
};

// One received hotkey list; the catalogue keeps these in arrival order.
struct HotkeyCatalogueEntry {
    std::string modelID;
    std::vector<HotkeyRecord> availableHotkeys;
};

// One entry of "expressions". Of each "usedInHotkeys" reference only its name is kept.
struct ExpressionRecord {
    bool active = false;
    std::vector<std::string> usedInHotkeys;
    // Read when the host sends them, of the right type; nothing else depends on them.
    std::string name;
    std::string file;
    bool autoDeactivateAfterSeconds = false; // it turns itself off ...
    // ... in this many seconds: a finite number, not negative, at most a day
    // (host_data::MAX_SECONDS_REMAINING, which a larger one is read as); none when the host sent
    // no such number (missing, not a number, negative).
    std::optional<double> secondsRemaining;
    bool deactivateWhenKeyIsLetGo = false; // it is on while its key is held
};

// The data of a "ModelAnimationEvent"; animationLength is in seconds.
struct AnimationEvent {
    std::string animationEventType;
    std::string animationName;
    double animationLength = 0;
    bool isIdleAnimation = false;
};

// What the default expression hook keeps: one pair per hotkey reference.
struct ExpressionStatePair {
    std::string name;
    bool active = false;
};

// What both animation hooks keep of the last animation event.
struct AnimationStateRecord {
    std::string name;
    std::string eventType;
    double animationLength = 0;
    bool isIdleAnimation = false;
};

} // namespace ws_server
