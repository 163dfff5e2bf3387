#include "messages.h"

#include "client.h"
#include "client_state.h"
#include "log.h"
#include "mode.h"

#include <QFile>

namespace ws_server {
namespace {

using nlohmann::ordered_json;

constexpr const char* API_NAME = "VTubeStudioPublicAPI";
constexpr const char* API_VERSION = "1.0";

// The mode may give each request an ID of its own; `subject` (the hotkey or model ID) lets it
// match the reply to what the user did.
ordered_json envelope(const char* request_id, std::string_view message_type, ordered_json data,
                      std::string_view subject = {}) {
    ordered_json message = ordered_json::object();
    message.get_ref<ordered_json::object_t&>().reserve(5); // members are copied when it grows
    message["apiName"] = API_NAME;
    message["apiVersion"] = API_VERSION;
    if (std::string id = mode().request_id(message_type, subject, request_id); !id.empty()) {
        message["requestID"] = std::move(id);
    }
    message["messageType"] = message_type;
    message["data"] = std::move(data);
    return message;
}

ordered_json token_or_null() {
    StateLock lock;
    return AUTH_TOKEN ? ordered_json(*AUTH_TOKEN) : ordered_json(nullptr);
}

// A request's `data`, built when the connection can take the request.
using Data = std::function<ordered_json()>;

bool send_request(std::string_view message_type, const Data& data, const char* request_id = "RequestToken",
                  std::string_view subject = {}) {
    if (!send_message(message_type, [&] { return envelope(request_id, message_type, data(), subject); })) {
        return false;
    }
    log_info(std::string(message_type) + " has been requested!");
    return true;
}

// The plugin's name and developer, then one more member.
ordered_json plugin_data(const char* name, ordered_json value) {
    ordered_json data = ordered_json::object();
    data["pluginName"] = PLUGIN_NAME;
    data["pluginDeveloper"] = PLUGIN_DEVELOPER;
    data[name] = std::move(value);
    return data;
}

ordered_json model_id_data(std::string_view model_id) {
    return {{"modelID", model_id}};
}

} // namespace

ordered_json request_message(std::string_view message_type, ordered_json data) {
    return envelope("RequestToken", message_type, std::move(data));
}

bool request_api_state() {
    return send_request("APIStateRequest", [] { return ordered_json::object(); });
}

bool request_authentication_token(const char* request_id) {
    return send_request(
        "AuthenticationTokenRequest", [] { return plugin_data("pluginIcon", plugin_icon_base64()); },
        request_id);
}

bool request_authenticate_session() {
    return send_request("AuthenticationRequest",
                        [] { return plugin_data("authenticationToken", token_or_null()); });
}

bool request_hotkeys(std::string_view model_id, const char* request_id) {
    return send_request(
        "HotkeysInCurrentModelRequest", [model_id] { return model_id_data(model_id); }, request_id);
}

bool request_current_model_hotkeys() {
    return send_request("HotkeysInCurrentModelRequest", [] { return ordered_json::object(); });
}

bool request_expression_state(const char* request_id) {
    return send_request(
        "ExpressionStateRequest",
        [] {
            ordered_json data = ordered_json::object();
            data["details"] = true;
            data["expressionFile"] = "";
            return data;
        },
        request_id);
}

bool request_expression_activation(std::string_view expression_file, bool active) {
    return send_request(
        "ExpressionActivationRequest",
        [&] {
            ordered_json data = ordered_json::object();
            data["expressionFile"] = expression_file;
            data["active"] = active;
            return data;
        },
        "RequestToken", expression_file);
}

bool request_current_model() {
    return send_request("CurrentModelRequest", [] { return ordered_json::object(); });
}

bool request_model_list() {
    return send_request("AvailableModelsRequest", [] { return ordered_json::object(); });
}

bool request_model_load(std::string_view model_id) {
    return send_request(
        "ModelLoadRequest", [model_id] { return model_id_data(model_id); }, "RequestToken", model_id);
}

bool subscribe_event(std::string_view event_name, const std::function<ordered_json()>& config) {
    // `subscribe` must be there: the host takes a request without it for an unsubscribe.
    constexpr std::string_view type = "EventSubscriptionRequest";
    const auto message = [&] {
        ordered_json data = ordered_json::object();
        data["eventName"] = event_name;
        data["subscribe"] = true;
        data["config"] = config();
        return envelope(nullptr, type, std::move(data));
    };
    if (!send_message(type, message)) {
        return false;
    }
    log_info(std::string(event_name) + " has been subscribed!");
    return true;
}

bool subscribe_hotkey_trigger_event() {
    return subscribe_event("HotkeyTriggeredEvent", [] {
        return ordered_json{{"ignoreHotkeysTriggeredByAPI", false}};
    });
}

bool subscribe_animation_trigger_event() {
    return subscribe_event("ModelAnimationEvent", [] {
        ordered_json config = ordered_json::object();
        config["ignoreLive2DItems"] = true;
        config["ignoreIdleAnimations"] = false;
        return config;
    });
}

bool subscribe_model_load_event() {
    return subscribe_event("ModelLoadedEvent", [] { return ordered_json::object(); });
}

bool trigger_hotkey(std::string_view hotkey_id) {
    static constexpr std::string_view type = "HotkeyTriggerRequest";
    return send_message(type, [hotkey_id] {
        return envelope("TriggerHotkey", type, {{"hotkeyID", hotkey_id}}, hotkey_id);
    });
}

bool request_item_list(const char* request_id) {
    return send_request(
        "ItemListRequest",
        [] {
            ordered_json data = ordered_json::object();
            data["includeAvailableSpots"] = false;
            data["includeItemInstancesInScene"] = true;
            data["includeAvailableItemFiles"] = false;
            return data;
        },
        request_id);
}

bool request_item_hotkeys(std::string_view item_file, const char* request_id) {
    return send_request(
        "HotkeysInCurrentModelRequest",
        [item_file] {
            ordered_json data = ordered_json::object();
            data["live2DItemFileName"] = item_file;
            return data;
        },
        request_id);
}

bool trigger_item_hotkey(std::string_view hotkey_id, std::string_view item_instance_id) {
    static constexpr std::string_view type = "HotkeyTriggerRequest";
    return send_message(type, [hotkey_id, item_instance_id] {
        return envelope("TriggerHotkey", type,
                        {{"hotkeyID", hotkey_id}, {"itemInstanceID", item_instance_id}}, hotkey_id);
    });
}

const std::string& plugin_icon_base64() {
    static const std::string icon = [] {
        QFile file(QStringLiteral(":/quorvex/icon.png"));
        file.open(QIODevice::ReadOnly);
        return file.readAll().toBase64().toStdString();
    }();
    return icon;
}

} // namespace ws_server
