#include "keep_in_sync.h"

#include "client_state.h"
#include "dispatch.h"
#include "host_data.h"
#include "log.h"
#include "messages.h"

#include <atomic>
#include <utility>

namespace ws_server {

std::function<void(const SyncStatus&)> sync_status_changed = [](const SyncStatus&) {};

namespace {

using namespace host_data;
using nlohmann::ordered_json;

// The requestID of our token requests, so that the host's refusal of one is told apart from
// the error 50 that every request gets once the token has been revoked.
constexpr const char* TOKEN_REQUEST_ID = "QuorvexAccessRequest";
constexpr long long ACCESS_DENIED = 50; // the host's errorID: no access, or access revoked

// Where the access of this connection stands.
enum class Access { none, asking, refused, granted };
std::atomic<Access> access{Access::none};

std::string current_url() {
    StateLock lock;
    return VTS_URL;
}

void tell(SyncState state, int seconds = 0, std::string reason = {}) {
    SyncStatus status{state, current_url(), seconds, std::move(reason), {}};
    if (state == SyncState::config_unreadable || state == SyncState::config_unwritable) {
        status.file = config_path();
    }
    hook_of(sync_status_changed)(status);
}

// The request plan.

// A token request, marked so that its refusal is known.
bool ask_for_token() {
    access = Access::asking;
    tell(SyncState::waiting_for_access);
    return request_authentication_token(TOKEN_REQUEST_ID);
}

void authenticated() {
    access = Access::granted;
    tell(SyncState::connected);
}

// The host tells of hotkeys edited in its window.
bool subscribe_more() {
    return subscribe_event("ModelConfigChangedEvent", [] { return ordered_json::object(); });
}

// At the start the model is not known yet: the current model's hotkeys are asked for, without an
// ID. After a switch, the hotkeys of the model that is loaded now (model_loaded below).
bool request_model_hotkeys(const std::string& model_id) {
    return model_id.empty() ? request_current_model_hotkeys() : request_hotkeys(model_id);
}

void token_not_saved() {
    tell(SyncState::config_unwritable, 0, last_error_line());
}

// The connection policy: again after 1 s, 2 s, 4 s, then every 5 s.
int retry_delay(int failures) {
    static constexpr int delays[] = {1, 2, 4};
    return failures <= 3 ? delays[failures - 1] : 5;
}

void connecting() {
    access = Access::none;
    tell(SyncState::connecting);
}

void waiting(int seconds_left) {
    tell(SyncState::unreachable, seconds_left);
}

void config_unusable() {
    tell(SyncState::config_unreadable, 0, last_error_line());
}

// The reactions of this mode.

// A hotkey list replaces the model's entry: edited hotkeys show.
void hotkeys_response(const Message& message) {
    replace_hotkeys(read_hotkeys(data_of(message)));
    set_refresh_needed();
}

// A model's hotkeys were edited: its list again, whose reply replaces the model's entry, and
// the expression state, whose reply rebuilds the board.
void model_config_changed(const Message& message) {
    const auto& data = data_of(message);
    if (boolean(data, "hotkeyConfigChanged") && request_hotkeys(text(data, "modelID"))) {
        request_expression_state();
    }
}

void model_loaded(const Message& message) {
    const auto& data = data_of(message);
    const bool loaded = boolean(data, "modelLoaded");
    const std::string id = text(data, "modelID");
    if (!loaded) {
        // Another model's unload changes nothing; the current one's empties the board at once.
        if (forget_current_model(id)) {
            hook_of(refresh_ui)();
        }
        return;
    }
    // A new model: the list again (the selector gains it). Its hotkeys are asked for before the
    // expression state, whose reply rebuilds the board, as for a known model: the hotkey lists
    // that the list's reply asks for come after that rebuild.
    if (!knows_model(id) && !request_model_list()) {
        return;
    }
    if (request_current_model() && request_hotkeys(id) && request_expression_state()) {
        set_refresh_needed();
    }
}

// Logged as in every mode. Error 50 to our token request: the user refused, and we wait for them
// to ask again. Error 50 to any other request: the token has been revoked: one new token request.
void api_error(const Message& message) {
    base_reaction("APIError")(message);
    if (optional_integer(data_of(message), "errorID") != ACCESS_DENIED) {
        return;
    }
    if (message.request_id == TOKEN_REQUEST_ID) {
        access = Access::refused;
        tell(SyncState::refused);
        return;
    }
    Access expected = Access::granted;
    if (access.compare_exchange_strong(expected, Access::asking)) {
        ask_for_token();
    }
}

const Reactions REACTIONS = {
    {"HotkeysInCurrentModelResponse", hotkeys_response},
    {"ModelConfigChangedEvent", model_config_changed},
    {"ModelLoadedEvent", model_loaded},
    {"APIError", api_error},
};

const Mode KEEP_IN_SYNC{
    &REACTIONS, ask_for_token, authenticated, subscribe_more, request_model_hotkeys, token_not_saved,
    retry_delay, connecting,   waiting,       config_unusable,
};

} // namespace

void ask_for_access_again() {
    Access expected = Access::refused;
    if (access.compare_exchange_strong(expected, Access::asking)) {
        ask_for_token();
    }
}

const Mode& keep_in_sync_mode() {
    return KEEP_IN_SYNC;
}

void reset_keep_in_sync() {
    access = Access::none;
    StateLock lock;
    sync_status_changed = [](const SyncStatus&) {};
}

} // namespace ws_server
