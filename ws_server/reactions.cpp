// The base reactions, one per message kind, and the request groups they send. A mode may put a
// reaction of its own before one of these (mode.h).
#include "client_state.h"
#include "connection.h"
#include "dispatch.h"
#include "host_data.h"
#include "log.h"
#include "messages.h"

#include <optional>

namespace ws_server {
namespace {

using namespace host_data;

// The token is stored, as the one of the endpoint connected to, before we authenticate with it.
void on_token_response(const Message& message) {
    // Authentication is asked for only once the token has been stored; when storing fails, no
    // authentication request is sent and the mode is told instead.
    if (save_token(text(data_of(message), "authenticationToken"))) {
        request_authenticate_session();
    } else {
        mode().token_not_saved();
    }
}

void on_authentication_response(const Message& message) {
    const auto& data = data_of(message);
    // A failed authentication logs the host's shortened reason and sends the mode back to asking
    // for a token.
    if (boolean(data, "authenticated")) {
        log_info("Authentication successful!");
        mode().authenticated();
        // The && stops at the first failure: the model list is requested only if the subscriptions
        // went out, and model_init runs only when both did.
        if (event_subscribe_init() && request_model_list()) {
            model_init();
        }
    } else {
        log_error("Authentication failed: " + cut_text(text(data, "reason")));
        mode().ask_for_token();
    }
}

void on_hotkeys_response(const Message& message) {
    // Each reply is appended as a new catalogue entry, and the refresh it marks happens when the
    // next expression state reply arrives.
    append_hotkeys(read_hotkeys(data_of(message)));
    set_refresh_needed();
}

void on_models_response(const Message& message) {
    save_model_list(read_models(data_of(message)));
    // One hotkey request goes out per listed model; the refresh is marked only when every one of
    // them was sent.
    if (request_hotkeys_list()) {
        set_refresh_needed();
    }
}

void on_current_model_response(const Message& message) {
    const auto& data = data_of(message);
    auto name = text(data, "modelName");
    update_model_info(std::move(name), text(data, "modelID"));
}

// The animation state is replaced here, before the hook runs: a hook never has to. An event
// that cannot be read leaves it empty.
void on_animation_event(const Message& message) {
    AnimationEvent event;
    try {
        event = read_animation_event(data_of(message));
    } catch (const Dropped&) {
        // An unreadable event clears the stored state, and rethrowing leaves Dropped to the
        // caller, so the hook is skipped.
        set_animation_state(nullptr);
        throw;
    }
    // The stored state comes from the local event before the hook sees it.
    set_animation_state(&event);
    hook_of(update_animation_states)(event);
}

void on_expression_state_response(const Message& message) {
    const auto expressions = read_expressions(data_of(message));
    hook_of(update_expression_states)(expressions);
    // A pending refresh from hotkey, model or model-load replies is carried out here, after the
    // expressions hook. The flag is cleared only after refresh_ui has run.
    if (refresh_needed()) {
        hook_of(refresh_ui)();
        clear_refresh_needed();
    }
}

void on_hotkey_triggered_event(const Message&) {
    // A triggered hotkey can switch expressions on or off, so the expression state is asked for
    // again.
    request_expression_state();
}

void on_model_load_response(const Message&) {
    log_info("Model updated");
}

void on_model_loaded_event(const Message& message) {
    // The && means model_init runs only when "modelLoaded" is true, and the refresh is marked only
    // when all its requests were sent.
    if (boolean(data_of(message), "modelLoaded") && model_init()) {
        set_refresh_needed();
    }
}

void on_api_error(const Message& message) {
    log_error("API Error: " + cut_text(text(data_of(message), "message")));
}

const Reactions BASE_REACTIONS = {
    // authentication
    {"AuthenticationTokenResponse", on_token_response},
    {"AuthenticationResponse", on_authentication_response},
    // models and hotkeys
    {"AvailableModelsResponse", on_models_response},
    {"CurrentModelResponse", on_current_model_response},
    {"HotkeysInCurrentModelResponse", on_hotkeys_response},
    {"ModelLoadResponse", on_model_load_response},
    // live state
    {"ExpressionStateResponse", on_expression_state_response},
    {"ModelAnimationEvent", on_animation_event},
    {"HotkeyTriggeredEvent", on_hotkey_triggered_event},
    {"ModelLoadedEvent", on_model_loaded_event},
    // errors
    {"APIError", on_api_error},
};

} // namespace

Reaction base_reaction(std::string_view type) {
    // A type that is not in the table yields nullptr, which callers must check before calling it.
    const auto it = BASE_REACTIONS.find(type);
    return it == BASE_REACTIONS.end() ? nullptr : it->second;
}

void on_open(QWebSocket*) {
    expect_network_thread("on_open");
    log_info("WebSocket connection opened");
    bool have_token;
    {
        StateLock lock;
        // The token is checked under the lock, but requests are sent after the lock is released.
        have_token = AUTH_TOKEN && !AUTH_TOKEN->empty();
    }
    if (have_token) {
        request_authenticate_session();
    } else {
        mode().ask_for_token();
    }
}

bool model_init() {
    std::string model_id;
    {
        StateLock lock;
        // MODEL_ID is copied under the lock. The three requests go out in order, and sending stops
        // at the first one that fails.
        model_id = MODEL_ID;
    }
    return request_current_model() && mode().request_model_hotkeys(model_id) && request_expression_state();
}

bool event_subscribe_init() {
    // Sending stops at the first subscription that fails, and the mode's own subscriptions come
    // last.
    return subscribe_hotkey_trigger_event() && subscribe_animation_trigger_event() &&
           subscribe_model_load_event() && mode().subscribe_more();
}

bool request_hotkeys_list() {
    std::vector<std::string> ids;
    {
        StateLock lock;
        // The ids are copied under the lock so that requests are sent without it. A failed request
        // leaves the later models unrequested.
        for (const auto& model : MODEL_LIST_VAR) {
            ids.push_back(model.modelID);
        }
    }
    for (const auto& id : ids) {
        if (!request_hotkeys(id)) {
            return false;
        }
    }
    return true;
}

void trigger_hotkey_by_name(std::string_view hotkey_name) {
    std::optional<std::string> id;
    {
        StateLock lock;
        // The first hotkey with this name wins, searching models in arrival order. The check at
        // 232 ends the outer loop once the inner loop has found one.
        for (const auto& entry : HOTKEYS_VAR) {
            for (const auto& hotkey : entry.availableHotkeys) {
                if (hotkey.name == hotkey_name) {
                    id = hotkey.hotkeyID;
                    break;
                }
            }
            if (id) {
                break;
            }
        }
    }
    if (!id) {
        log_warning("Hotkey with name '" + cut_text(hotkey_name) + "' not found.");
        return;
    }
    // The hotkey is triggered outside the lock.
    trigger_hotkey(*id);
    log_info("Triggered hotkey: " + cut_text(hotkey_name));
}

} // namespace ws_server
