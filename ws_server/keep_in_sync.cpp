#include "keep_in_sync.h"

#include "client_state.h"
#include "dispatch.h"
#include "host_data.h"
#include "log.h"
#include "messages.h"

#include <QFileInfo>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ws_server {

std::function<void(const SyncStatus&)> sync_status_changed = [](const SyncStatus&) {};
std::function<void(const RequestOutcome&)> request_answered = [](const RequestOutcome&) {};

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

// The hotkey triggers and model loads sent and not answered yet, by requestID. A request that the
// host never answers stays until the bound pushes it out, oldest first.
struct Pending {
    RequestOutcome::Kind kind;
    std::string subject;
};
constexpr size_t MAX_PENDING = 256;
std::mutex PENDING_MUTEX; // taken under SEND_MUTEX, never held while sending
std::atomic<unsigned long long> NEXT_REQUEST{1};
std::vector<std::pair<std::string, Pending>> PENDING; // oldest first

// How often, in seconds of an open connection, the session's access and the model list are asked for.
constexpr int ACCESS_CHECK_SECONDS = 2;
constexpr int MODEL_LIST_SECONDS = 10;
int seconds_open = 0; // network thread

// The endpoint that the front end's last pick named, and the window title it named it by.
std::mutex PICKED_MUTEX; // never held while a hook runs
std::string PICKED_URL;
std::string PICKED_TITLE;

void tell(SyncState state, int seconds = 0, std::string reason = {}) {
    SyncStatus status{state, vts_url(), seconds, std::move(reason), {}, {}};
    if (state == SyncState::config_unreadable || state == SyncState::config_unwritable) {
        status.file = config_path();
    }
    if (state == SyncState::connecting) {
        std::lock_guard lock(PICKED_MUTEX);
        if (status.url == PICKED_URL) {
            status.window_title = PICKED_TITLE;
        }
    }
    hook_of(sync_status_changed)(status);
}

void chosen() {
    set_log_file(log_file_path());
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

// The hotkeys of a model, asked for on the host's events one request at a time.
OneAtATime MODEL_HOTKEYS_ASKED{"QuorvexHotkeys", [](std::string_view model_id, const char* id) {
                                   return request_hotkeys(model_id, id);
                               }};

// The host tells of hotkeys edited in its window. Each connection starts with nothing asked.
bool subscribe_more() {
    MODEL_HOTKEYS_ASKED.reset();
    EXPRESSION_STATE_ASKED.reset();
    return subscribe_event("ModelConfigChangedEvent", [] { return ordered_json::object(); });
}

// At the start the model is not known yet: the current model's hotkeys are asked for, without an
// ID. After a switch, the hotkeys of the model that is loaded now (model_loaded below).
bool request_model_hotkeys(const std::string& model_id) {
    return model_id.empty() ? request_current_model_hotkeys() : request_hotkeys(model_id);
}

// Every request gets an ID of its own ("Quorvex-17"), but those that carry one of ours already
// ("Quorvex…"): the token request, whose ID tells its refusal apart, and the requests asked one at
// a time (OneAtATime). Triggers, loads and expressions set on or off are remembered until answered.
std::string request_id(std::string_view type, std::string_view subject, const char* specified) {
    if (specified && std::string_view(specified).substr(0, 7) == "Quorvex") {
        return specified;
    }
    std::string id = "Quorvex-" + std::to_string(NEXT_REQUEST++);
    std::optional<RequestOutcome::Kind> kind;
    if (type == "HotkeyTriggerRequest") {
        kind = RequestOutcome::Kind::trigger;
    } else if (type == "ModelLoadRequest") {
        kind = RequestOutcome::Kind::model_load;
    } else if (type == "ExpressionActivationRequest") {
        kind = RequestOutcome::Kind::expression;
    }
    if (kind) {
        std::lock_guard lock(PENDING_MUTEX);
        if (PENDING.size() >= MAX_PENDING) {
            PENDING.erase(PENDING.begin());
        }
        PENDING.push_back({id, {*kind, std::string(subject)}});
    }
    return id;
}

// The click or pick that a reply answers, if it answers one; it is answered once.
std::optional<Pending> answered(std::string_view request_id) {
    std::lock_guard lock(PENDING_MUTEX);
    for (auto it = PENDING.begin(); it != PENDING.end(); ++it) {
        if (it->first == request_id) {
            Pending pending = std::move(it->second);
            PENDING.erase(it);
            return pending;
        }
    }
    return std::nullopt;
}

void tell_outcome(const Pending& pending, bool accepted, long long error_id = 0, std::string message = {}) {
    hook_of(request_answered)(
        RequestOutcome{pending.kind, pending.subject, accepted, error_id, std::move(message)});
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
    seconds_open = 0;
    {
        std::lock_guard lock(PENDING_MUTEX);
        PENDING.clear(); // a new connection answers none of the old one's requests
    }
    tell(SyncState::connecting);
}

// A revoked token is noticed within seconds without waiting for a click, and a model added in the
// host shows in the selector: both are asked for at a low rate. A request never answered is asked
// anew.
void while_open() {
    ++seconds_open;
    if (access != Access::granted) {
        return;
    }
    ask_again_if_lost();
    if (seconds_open % ACCESS_CHECK_SECONDS == 0) {
        request_api_state();
    }
    if (seconds_open % MODEL_LIST_SECONDS == 0) {
        request_model_list();
    }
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
    if (superseded(MODEL_HOTKEYS_ASKED, message.request_id)) {
        return;
    }
    replace_hotkeys(read_hotkeys(data_of(message)));
    set_refresh_needed();
}

// A model's hotkeys were edited: its list again, whose reply replaces the model's entry, and
// the expression state, whose reply rebuilds the board. A burst of edits asks for each once more
// after the answers to the first: the board is rebuilt a few times, not once an edit.
void model_config_changed(const Message& message) {
    const auto& data = data_of(message);
    if (boolean(data, "hotkeyConfigChanged") && MODEL_HOTKEYS_ASKED.ask(text(data, "modelID"))) {
        EXPRESSION_STATE_ASKED.ask();
    }
}

// A hotkey that ran, of this panel or not: the expression state, one request at a time.
void hotkey_triggered(const Message&) {
    EXPRESSION_STATE_ASKED.ask();
}

// The board is rebuilt once a burst: a state asked for again meanwhile is not read.
void expression_state_response(const Message& message) {
    if (!superseded(EXPRESSION_STATE_ASKED, message.request_id)) {
        base_reaction("ExpressionStateResponse")(message);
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

// The session's state: one that is no longer authenticated lost its token.
void api_state_response(const Message& message) {
    if (boolean(data_of(message), "currentSessionAuthenticated")) {
        return;
    }
    Access expected = Access::granted;
    if (access.compare_exchange_strong(expected, Access::asking)) {
        log_error("VTube Studio no longer lets Quorvex in: its access was revoked");
        ask_for_token();
    }
}

// The model list, asked for again every few seconds: only a list that changed asks for the
// hotkeys of its new models and rebuilds the board.
void models_response(const Message& message) {
    auto models = read_models(data_of(message));
    std::vector<std::string> unknown;
    bool changed;
    bool first;
    {
        StateLock lock;
        changed = models.size() != MODEL_LIST_VAR.size();
        for (size_t i = 0; !changed && i < models.size(); ++i) {
            changed = models[i].modelID != MODEL_LIST_VAR[i].modelID ||
                      models[i].modelName != MODEL_LIST_VAR[i].modelName;
        }
        first = MODEL_LIST_VAR.empty();
        for (const auto& model : models) {
            bool known = false;
            for (const auto& entry : HOTKEYS_VAR) {
                known = known || entry.modelID == model.modelID;
            }
            if (!known) {
                unknown.push_back(model.modelID);
            }
        }
    }
    if (!changed) {
        return;
    }
    save_model_list(std::move(models));
    for (const auto& id : unknown) {
        if (!request_hotkeys(id)) {
            return;
        }
    }
    set_refresh_needed();
    // At the start the expression state of model_init rebuilds the board; later nothing would.
    if (!first) {
        request_expression_state();
    }
}

// A trigger's reply, or an expression's set on or off.
void hotkey_trigger_response(const Message& message) {
    if (const auto pending = answered(message.request_id)) {
        tell_outcome(*pending, true);
    }
}

void model_load_response(const Message& message) {
    base_reaction("ModelLoadResponse")(message);
    if (const auto pending = answered(message.request_id)) {
        tell_outcome(*pending, true);
    }
}

// Logged as in every mode. Error 50 to our token request: the user refused, and we wait for them
// to ask again. Error 50 to any other request: the token has been revoked: one new token request.
void api_error(const Message& message) {
    base_reaction("APIError")(message);
    const auto error_id = optional_integer(data_of(message), "errorID");
    if (const auto pending = answered(message.request_id)) {
        tell_outcome(*pending, false, error_id.value_or(0), text(data_of(message), "message"));
    }
    if (error_id != ACCESS_DENIED) {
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

// An APIError may answer a request asked one at a time: it is no longer out.
void error_reply(const Message& message) {
    MODEL_HOTKEYS_ASKED.answered(message.request_id);
    EXPRESSION_STATE_ASKED.answered(message.request_id);
    api_error(message);
}

const Reactions REACTIONS = {
    {"APIStateResponse", api_state_response},
    {"AvailableModelsResponse", models_response},
    {"HotkeyTriggerResponse", hotkey_trigger_response},
    {"ExpressionActivationResponse", hotkey_trigger_response},
    {"ModelLoadResponse", model_load_response},
    {"HotkeysInCurrentModelResponse", hotkeys_response},
    {"ModelConfigChangedEvent", model_config_changed},
    {"ModelLoadedEvent", model_loaded},
    {"HotkeyTriggeredEvent", hotkey_triggered},
    {"ExpressionStateResponse", expression_state_response},
    {"APIError", error_reply},
};

const Mode KEEP_IN_SYNC{
    .reactions = &REACTIONS,
    .chosen = chosen,
    .ask_for_token = ask_for_token,
    .authenticated = authenticated,
    .subscribe_more = subscribe_more,
    .request_model_hotkeys = request_model_hotkeys,
    .token_not_saved = token_not_saved,
    .request_id = request_id,
    .retry_delay = retry_delay,
    .connecting = connecting,
    .waiting = waiting,
    .config_unusable = config_unusable,
    .while_open = while_open,
    .connects_when_asked = false,
};

} // namespace

void name_picked_endpoint(const std::string& url, const std::string& window_title) {
    std::lock_guard lock(PICKED_MUTEX);
    PICKED_URL = url;
    PICKED_TITLE = window_title;
}

void ask_for_access_again() {
    Access expected = Access::refused;
    if (access.compare_exchange_strong(expected, Access::asking)) {
        ask_for_token();
    }
}

const Mode& keep_in_sync_mode() {
    return KEEP_IN_SYNC;
}

std::string log_file_path() {
    return QFileInfo(QString::fromStdString(config_path())).absolutePath().toStdString() + "/quorvex.log";
}

void refresh_model_list() {
    if (access == Access::granted) {
        request_model_list();
    }
}

void reset_keep_in_sync() {
    access = Access::none;
    set_log_file({});
    {
        std::lock_guard lock(PENDING_MUTEX);
        PENDING.clear();
    }
    MODEL_HOTKEYS_ASKED.reset();
    {
        std::lock_guard lock(PICKED_MUTEX);
        PICKED_URL.clear();
        PICKED_TITLE.clear();
    }
    StateLock lock;
    sync_status_changed = [](const SyncStatus&) {};
    request_answered = [](const RequestOutcome&) {};
}

} // namespace ws_server
