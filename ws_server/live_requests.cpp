#include "live_requests.h"

#include "client_state.h"
#include "dispatch.h"

namespace ws_server {

std::function<void(const std::string&)> trigger_accepted = [](const std::string&) {};
std::function<void(const std::string&)> hotkey_ran = [](const std::string&) {};

namespace {

const Mode* UNDER = nullptr;
Reactions MERGED;
Mode LIVE;

// The mode's own reaction to the message, or the base one, as the dispatcher would choose.
void react_as_under(const Message& message) {
    Reaction reaction = nullptr;
    if (const auto it = UNDER->reactions->find(message.type); it != UNDER->reactions->end()) {
        reaction = it->second;
    } else {
        reaction = base_reaction(message.type);
    }
    if (reaction) {
        reaction(message);
    }
}

// The hotkey's ID, when the message has one as text; a message without is the mode's alone.
void tell(const Message& message, const std::function<void(const std::string&)>& hook) {
    if (!message.data) {
        return;
    }
    const auto it = message.data->find("hotkeyID");
    if (it != message.data->end() && it->is_string()) {
        hook_of(hook)(it->get<std::string>());
    }
}

void trigger_response(const Message& message) {
    react_as_under(message);
    tell(message, trigger_accepted);
}

void hotkey_triggered(const Message& message) {
    react_as_under(message);
    tell(message, hotkey_ran);
}

} // namespace

const Mode& live_mode_over(const Mode& under) {
    UNDER = &under;
    MERGED = *under.reactions;
    MERGED["HotkeyTriggerResponse"] = trigger_response;
    MERGED["HotkeyTriggeredEvent"] = hotkey_triggered;
    LIVE = under;
    LIVE.reactions = &MERGED;
    return LIVE;
}

void reset_live_requests() {
    StateLock lock;
    trigger_accepted = [](const std::string&) {};
    hotkey_ran = [](const std::string&) {};
}

} // namespace ws_server
