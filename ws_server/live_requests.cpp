#include "live_requests.h"

#include "client_state.h"
#include "dispatch.h"
#include "host_data.h"
#include "messages.h"

#include <algorithm>
#include <deque>

namespace ws_server {

std::function<void(const std::string&)> trigger_accepted = [](const std::string&) {};
std::function<void(const std::string&)> hotkey_ran = [](const std::string&) {};
std::function<void()> queue_dropped = [] {};
std::function<void(const std::vector<LiveItem>&)> items_changed = [](const std::vector<LiveItem>&) {};

namespace {

const Mode* UNDER = nullptr;
Reactions MERGED;
Mode LIVE;

// The mode's own reaction to the message, or the base one, as the dispatcher would choose.
void react_as_under(const Message& message) {
    if (const Reaction reaction = reaction_of(*UNDER, message.type)) {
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

// Network thread. The items of the last list, and the item files whose hotkeys are asked for,
// in the order asked (their replies come in that order).
std::vector<LiveItem> ITEMS;
std::deque<std::string> ASKED_FILES;
// An item list of more entries than this is cut: a scene holds 60 items at most.
constexpr size_t MAX_ITEMS = 64;

void tell_items_when_complete() {
    if (ASKED_FILES.empty()) {
        hook_of(items_changed)(ITEMS);
    }
}

bool subscribe_more() {
    ASKED_FILES.clear();
    return UNDER->subscribe_more() &&
           subscribe_event("ItemEvent", [] { return nlohmann::ordered_json::object(); }) &&
           request_item_list();
}

void item_list_response(const Message& message) {
    react_as_under(message);
    if (message.request_id != ITEM_LIST_REQUEST_ID) {
        return;
    }
    const auto& entries = host_data::list(data_of(message), "itemInstancesInScene");
    std::vector<LiveItem> items;
    for (size_t i = 0; i < entries.size() && items.size() < MAX_ITEMS; ++i) {
        const auto& entry = entries[i];
        const auto type = entry.is_object() ? entry.find("type") : entry.end();
        if (!entry.is_object() || type == entry.end() || *type != "Live2D") {
            continue; // only Live2D items have hotkeys
        }
        const host_data::Path path{&host_data::data_path, "itemInstancesInScene", i};
        items.push_back(
            {host_data::text(entry, "instanceID", path), host_data::text(entry, "fileName", path), {}});
    }
    ITEMS = std::move(items);
    ASKED_FILES.clear();
    for (const auto& item : ITEMS) {
        if (std::find(ASKED_FILES.begin(), ASKED_FILES.end(), item.file) == ASKED_FILES.end()) {
            if (!request_item_hotkeys(item.file)) {
                return;
            }
            ASKED_FILES.push_back(item.file);
        }
    }
    tell_items_when_complete();
}

// The reply to the oldest item file asked for: its hotkeys, or none (an error).
void item_file_answered(const std::vector<HotkeyRecord>& hotkeys) {
    if (ASKED_FILES.empty()) {
        return;
    }
    const std::string file = ASKED_FILES.front();
    ASKED_FILES.pop_front();
    for (auto& item : ITEMS) {
        if (item.file == file) {
            item.hotkeys = hotkeys;
        }
    }
    tell_items_when_complete();
}

void hotkeys_response(const Message& message) {
    if (message.request_id != ITEM_HOTKEYS_REQUEST_ID) {
        react_as_under(message); // a model's hotkeys
        return;
    }
    item_file_answered(host_data::read_hotkeys(data_of(message)).availableHotkeys);
}

void api_error(const Message& message) {
    react_as_under(message);
    if (message.request_id == ITEM_HOTKEYS_REQUEST_ID) {
        item_file_answered({});
    }
}

void item_event(const Message& message) {
    react_as_under(message);
    request_item_list(); // an item added or removed: the list anew
}

void trigger_response(const Message& message) {
    react_as_under(message);
    tell(message, trigger_accepted);
}

void hotkey_triggered(const Message& message) {
    react_as_under(message);
    tell(message, hotkey_ran);
}

void model_loaded_event(const Message& message) {
    react_as_under(message);
    hook_of(queue_dropped)();
}

} // namespace

const Mode& live_mode_over(const Mode& under) {
    UNDER = &under;
    MERGED = *under.reactions;
    MERGED["HotkeyTriggerResponse"] = trigger_response;
    MERGED["HotkeyTriggeredEvent"] = hotkey_triggered;
    MERGED["ItemListResponse"] = item_list_response;
    MERGED["HotkeysInCurrentModelResponse"] = hotkeys_response;
    MERGED["APIError"] = api_error;
    MERGED["ItemEvent"] = item_event;
    MERGED["ModelLoadedEvent"] = model_loaded_event;
    LIVE = under;
    LIVE.reactions = &MERGED;
    LIVE.subscribe_more = subscribe_more;
    ITEMS.clear();
    ASKED_FILES.clear();
    return LIVE;
}

void reset_live_requests() {
    StateLock lock;
    trigger_accepted = [](const std::string&) {};
    hotkey_ran = [](const std::string&) {};
    queue_dropped = [] {};
    items_changed = [](const std::vector<LiveItem>&) {};
}

} // namespace ws_server
