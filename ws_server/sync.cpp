#include "sync.h"

#include "client.h"
#include "client_state.h"
#include "log.h"
#include "messages.h"

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

namespace ws_server {

std::atomic<bool> KEEP_IN_SYNC{false};
std::function<void(const SyncStatus&)> sync_status_changed = [](const SyncStatus&) {};

namespace {

using nlohmann::ordered_json;

// The members of the file beyond the token and the URL, in file order, each as name and
// value. Kept only while a setting is on. Guarded by STATE_MUTEX.
std::vector<std::pair<std::string, std::string>> KEPT_MEMBERS;
bool LOGGING_SETTING = false;

// The requestID of our token requests, so that the host's refusal of one is told apart from
// the error 50 that every request gets once the token has been revoked.
constexpr const char* TOKEN_REQUEST_ID = "QuorvexAccessRequest";

// Where the access of this connection stands.
enum class Access { none, asking, refused, granted };
std::atomic<Access> access{Access::none};

std::string current_url() {
    StateLock lock;
    return VTS_URL;
}

void tell(SyncState state, int seconds = 0, std::string reason = {}) {
    SyncStatus status{state, current_url(), seconds, std::move(reason)};
    hook_of(sync_status_changed)(status);
}

std::string value_text(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Set by load_config's note on a file it read but could not use: whether its text still asks for
// the setting, so that the window says why the file cannot be read rather than staying blank.
std::atomic<bool> UNUSABLE_CONFIG_ASKS_TO_KEEP_IN_SYNC{false};

// 1 s, 2 s, 4 s, then every 5 s.
int retry_delay(int failures) {
    static constexpr int delays[] = {1, 2, 4};
    return failures <= 3 ? delays[failures - 1] : 5;
}

void set_refresh_needed() {
    StateLock lock;
    ui_refresh_needed = true;
}

std::string text_member(const nlohmann::json& data, const char* name) {
    const auto it = data.find(name);
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::string status_text(const SyncStatus& status) {
    switch (status.state) {
    case SyncState::connecting:
        return "Connecting to VTube Studio at " + status.url + " …";
    case SyncState::waiting_for_access:
        return "Waiting for access: allow Quorvex in the pop-up that VTube Studio shows.";
    case SyncState::connected:
        return "Connected to VTube Studio at " + status.url;
    case SyncState::unreachable:
        return "VTube Studio is not reachable at " + status.url + ". Trying again in " +
               std::to_string(status.seconds_to_retry) + " s.";
    case SyncState::refused:
        return "Access refused in VTube Studio. To allow Quorvex, click here and then press \"Allow\" in "
               "VTube Studio's pop-up.";
    case SyncState::config_unreadable:
        return status.reason + ". Correct or remove " + CONFIG_FILE + ", then start Quorvex again.";
    }
    return {};
}

void note_unusable_config(std::string_view config_text) {
    static const std::regex setting(R"re("keep_in_sync"\s*:\s*true)re");
    UNUSABLE_CONFIG_ASKS_TO_KEEP_IN_SYNC = std::regex_search(config_text.begin(), config_text.end(), setting);
}

void read_settings(std::string_view config_text) {
    UNUSABLE_CONFIG_ASKS_TO_KEEP_IN_SYNC = false;
    ordered_json config;
    try {
        config = ordered_json::parse(config_text.begin(), config_text.end());
    } catch (const ordered_json::exception&) {
        return; // load_config has refused it already
    }
    if (!config.is_object()) {
        return;
    }
    const auto on = [&](const char* name) {
        const auto it = config.find(name);
        return it != config.end() && it->is_boolean() && it->get<bool>();
    };
    KEEP_IN_SYNC = on("keep_in_sync");
    StateLock lock;
    LOGGING_SETTING = on("logging");
    KEPT_MEMBERS.clear();
    for (const auto& [name, value] : config.items()) {
        if (name != "authenticationToken" && name != "api_url") {
            KEPT_MEMBERS.emplace_back(name, value_text(value));
        }
    }
    if (LOGGING_SETTING && !LOGGING_ENABLED) {
        LOGGING_ENABLED = true;
        init_logging(true);
    }
}

std::string kept_config_lines() {
    StateLock lock;
    if (!KEEP_IN_SYNC && !LOGGING_SETTING) {
        return {};
    }
    std::string lines;
    for (const auto& [name, value] : KEPT_MEMBERS) {
        lines += ",\n    " + value_text(ordered_json(name)) + ": " + value;
    }
    return lines;
}

void run_connections(bool config_loaded, const std::function<bool(const std::string& url)>& connect_once) {
    if (!config_loaded) {
        if (KEEP_IN_SYNC || UNUSABLE_CONFIG_ASKS_TO_KEEP_IN_SYNC) {
            tell(SyncState::config_unreadable, 0, last_error_line());
        }
        return;
    }
    int failures = 0;
    for (bool first = true;; first = false) {
        if (!first) {
            clear_learned_state(); // each connection starts empty; token and URL kept
        }
        access = Access::none;
        if (KEEP_IN_SYNC) {
            tell(SyncState::connecting);
        }
        const bool opened = connect_once(current_url());
        if (!KEEP_IN_SYNC || client_shutting_down()) {
            return;
        }
        failures = opened ? 1 : failures + 1;
        for (int left = retry_delay(failures); left > 0; --left) {
            tell(SyncState::unreachable, left);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (client_shutting_down()) {
                return;
            }
        }
    }
}

bool sync_request_token() {
    access = Access::asking;
    tell(SyncState::waiting_for_access);
    return request_authentication_token(TOKEN_REQUEST_ID);
}

void ask_for_access_again() {
    Access expected = Access::refused;
    if (access.compare_exchange_strong(expected, Access::asking)) {
        sync_request_token();
    }
}

void sync_on_authenticated() {
    if (KEEP_IN_SYNC) {
        access = Access::granted;
        tell(SyncState::connected);
    }
}

bool subscribe_model_config_event() {
    return subscribe_event("ModelConfigChangedEvent", [] { return ordered_json::object(); });
}

void keep_hotkeys(HotkeyCatalogueEntry entry) {
    StateLock lock;
    for (auto& kept : HOTKEYS_VAR) {
        if (kept.modelID == entry.modelID) {
            kept = std::move(entry);
            return;
        }
    }
    HOTKEYS_VAR.push_back(std::move(entry));
}

void on_model_config_changed(const nlohmann::json& data) {
    const auto changed = data.find("hotkeyConfigChanged");
    if (!KEEP_IN_SYNC || changed == data.end() || !changed->is_boolean() || !changed->get<bool>()) {
        return;
    }
    // Its reply replaces the model's list; the expression state that follows it rebuilds the board.
    if (request_hotkeys(text_member(data, "modelID"))) {
        request_expression_state();
    }
}

bool sync_on_model_loaded(const nlohmann::json& data) {
    if (!KEEP_IN_SYNC) {
        return false;
    }
    const auto loaded = data.find("modelLoaded");
    if (loaded == data.end() || !loaded->is_boolean()) {
        return false; // the usual reaction says what is wrong
    }
    const std::string id = text_member(data, "modelID");
    if (!loaded->get<bool>()) {
        {
            StateLock lock;
            if (id != MODEL_ID) {
                return true;
            }
            MODEL_NAME.clear();
            MODEL_ID.clear();
        }
        hook_of(refresh_ui)();
        return true;
    }
    bool known = false;
    {
        StateLock lock;
        for (const auto& model : MODEL_LIST_VAR) {
            known = known || model.modelID == id;
        }
    }
    // A new model: the list again (the selector gains it). Its hotkeys are asked for before the
    // expression state, whose reply rebuilds the board, as for a known model: the hotkey lists
    // that the list's reply asks for come after that rebuild.
    if (!known && !request_model_list()) {
        return true;
    }
    if (request_current_model() && request_hotkeys(id) && request_expression_state()) {
        set_refresh_needed();
    }
    return true;
}

bool sync_on_api_error(const nlohmann::json& message) {
    if (!KEEP_IN_SYNC) {
        return false;
    }
    const auto data = message.find("data");
    if (data == message.end() || !data->is_object()) {
        return false;
    }
    const auto error_id = data->find("errorID");
    if (error_id == data->end() || !error_id->is_number_integer() || error_id->get<int>() != 50) {
        return false;
    }
    if (text_member(message, "requestID") == TOKEN_REQUEST_ID) {
        access = Access::refused;
        tell(SyncState::refused);
        return false; // still logged as an API error
    }
    // Error 50 to any other request: the token has been revoked. One new token request.
    Access expected = Access::granted;
    if (access.compare_exchange_strong(expected, Access::asking)) {
        sync_request_token();
    }
    return false;
}

} // namespace ws_server
