#include "live_requests.h"

#include "client_state.h"
#include "dispatch.h"
#include "host_data.h"
#include "messages.h"

#include <algorithm>
#include <optional>
#include <set>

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
std::optional<std::string> hotkey_id_of(const Message& message) {
    if (!message.data) {
        return std::nullopt;
    }
    const auto it = message.data->find("hotkeyID");
    if (it != message.data->end() && it->is_string()) {
        return it->get<std::string>();
    }
    return std::nullopt;
}

// Network thread. The items of the last list; the list and the hotkeys of each item file asked
// for one request at a time, each answer matched to its request by its requestID.
std::vector<LiveItem> ITEMS;
OneAtATime ITEM_LIST_ASKED{"QuorvexItemList",
                           [](std::string_view, const char* id) { return request_item_list(id); }};
OneAtATime ITEM_FILES_ASKED{"QuorvexItemHotkeys", [](std::string_view file, const char* id) {
                                return request_item_hotkeys(file, id);
                            }};
// An item list of more entries than this is cut: a scene holds 60 items at most.
constexpr size_t MAX_ITEMS = 64;

// Once nothing is out: a burst of ItemEvents is told once, with the scene as it is after it.
void tell_items_when_complete() {
    if (!ITEM_LIST_ASKED.any_out() && !ITEM_FILES_ASKED.any_out()) {
        hook_of(items_changed)(ITEMS);
    }
}

void reset_asked() {
    ITEM_LIST_ASKED.reset();
    ITEM_FILES_ASKED.reset();
    EXPRESSION_STATE_ASKED.reset();
}

// Each connection starts with nothing asked: the answers to the last one's never come.
bool subscribe_more() {
    reset_asked();
    return UNDER->subscribe_more() &&
           subscribe_event("ItemEvent", [] { return nlohmann::ordered_json::object(); }) &&
           ITEM_LIST_ASKED.ask();
}

void item_list_response(const Message& message) {
    react_as_under(message);
    // Only the answer to the list out counts, and of those only the last of a burst: when the
    // list was asked for again meanwhile, that answer is the one to show.
    if (!ITEM_LIST_ASKED.answered(message.request_id) || ITEM_LIST_ASKED.out()) {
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
    std::set<std::string> asked;
    for (const auto& item : ITEMS) {
        if (asked.insert(item.file).second && !ITEM_FILES_ASKED.ask(item.file)) {
            return;
        }
    }
    tell_items_when_complete();
}

// The hotkeys of an item file, or none (an error), to each instance of it.
void give_item_hotkeys(const std::string& file, const std::vector<HotkeyRecord>& hotkeys) {
    for (auto& item : ITEMS) {
        if (item.file == file) {
            item.hotkeys = hotkeys;
        }
    }
    tell_items_when_complete();
}

void hotkeys_response(const Message& message) {
    const auto file = ITEM_FILES_ASKED.answered(message.request_id);
    if (!file) {
        react_as_under(message); // a model's hotkeys
        return;
    }
    std::vector<HotkeyRecord> hotkeys;
    try {
        hotkeys = host_data::read_hotkeys(data_of(message)).availableHotkeys;
    } catch (const host_data::Dropped&) {
        give_item_hotkeys(*file, {}); // one that cannot be read: none
        throw;
    }
    give_item_hotkeys(*file, hotkeys);
}

void api_error(const Message& message) {
    const auto file = ITEM_FILES_ASKED.answered(message.request_id);
    ITEM_LIST_ASKED.answered(message.request_id);
    EXPRESSION_STATE_ASKED.answered(message.request_id);
    if (file) {
        give_item_hotkeys(*file, {});
    }
    react_as_under(message);
}

void item_event(const Message& message) {
    react_as_under(message);
    ITEM_LIST_ASKED.ask(); // an item added or removed: the list anew
}

void expression_state_response(const Message& message) {
    if (!superseded(EXPRESSION_STATE_ASKED, message.request_id)) {
        react_as_under(message);
    }
}

void trigger_response(const Message& message) {
    react_as_under(message);
    if (const auto id = hotkey_id_of(message)) {
        hook_of(trigger_accepted)(*id);
    }
}

// Whether the loaded model has the hotkey: only its buttons show that a hotkey ran.
bool on_the_board(const std::string& hotkey_id) {
    StateLock lock;
    for (const auto& entry : HOTKEYS_VAR) {
        if (entry.modelID == MODEL_ID) { // its earliest entry
            return std::any_of(entry.availableHotkeys.begin(), entry.availableHotkeys.end(),
                               [&](const HotkeyRecord& hotkey) { return hotkey.hotkeyID == hotkey_id; });
        }
    }
    return false;
}

// A hotkey that ran: the expression state, one request at a time (where the specified mode asks
// once an event), and the front end hears of it when it has its button: a flood of another's
// hotkeys does not keep the window's thread from its clicks.
void hotkey_triggered(const Message& message) {
    EXPRESSION_STATE_ASKED.ask();
    if (const auto id = hotkey_id_of(message); id && on_the_board(*id)) {
        hook_of(hotkey_ran)(*id);
    }
}

void model_loaded_event(const Message& message) {
    react_as_under(message);
    hook_of(queue_dropped)();
}

// What the mode under does once authenticated, and a note for a pick of another instance: the
// token took (save_endpoint).
void authenticated() {
    token_accepted();
    UNDER->authenticated();
}

// Once a second while open: what the mode under does then, and a request that a host never
// answered is asked anew.
void while_open() {
    if (UNDER->while_open) {
        UNDER->while_open();
    }
    ask_again_if_lost();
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
    MERGED["ExpressionStateResponse"] = expression_state_response;
    MERGED["ModelLoadedEvent"] = model_loaded_event;
    LIVE = under;
    LIVE.reactions = &MERGED;
    LIVE.subscribe_more = subscribe_more;
    LIVE.while_open = while_open;
    LIVE.authenticated = authenticated;
    LIVE.connects_when_asked = true; // a pick connects, also where the mode under connects once
    ITEMS.clear();
    reset_asked();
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
