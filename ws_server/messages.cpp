/*
 * Builds the text of every request the client sends and hands it to send_text, which runs the
 * building closure only when the request can go out. Most requests go through send_request, which
 * renders `data` with json_line and wraps it with envelope_line; the hotkey triggers and the event
 * subscriptions build their own envelopes with another requestID, or none. envelope_line asks the
 * current mode for the requestID, so one request can carry different IDs in different modes. An
 * info line follows a successful send_request or subscription only when info lines are on.
 */
#include "messages.h"

#include "client.h"
#include "client_state.h"
#include "json_line.h"
#include "log.h"
#include "mode.h"

#include <QFile>
#include <algorithm>
#include <optional>

namespace ws_server {
namespace {

using nlohmann::ordered_json;

constexpr const char* API_NAME = "VTubeStudioPublicAPI";
constexpr const char* API_VERSION = "1.0";

// `text` as a JSON string in json_line's form, added to `line`: printable ASCII other than the
// quote and the backslash stands for itself; anything else is written by json_line.
void add_text(std::string& line, std::string_view text) {
    // Fast path: text that needs no escaping, such as "Hotkey_1", is appended between quotes as it
    // stands; text holding a quote, a backslash or any byte outside printable ASCII goes through
    // json_line so the line keeps json_line's escaping.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; })) {
        line += '"';
        line += text;
        line += '"';
    } else {
        line += json_line(ordered_json(text));
    }
}

// A request's text: the envelope {apiName, apiVersion, requestID, messageType, data} in
// json_line's form, written around the text of its `data`, without building the object (a click
// sends one). The mode may give each request an ID of its own, or none (then no requestID);
// `subject` (the hotkey or model ID) lets it match the reply to what the user did.
std::string envelope_line(const char* request_id, std::string_view message_type, std::string_view data_line,
                          std::string_view subject = {}) {
    std::string line;
    // Reserves room for the fixed envelope text plus the type and the data, so the appends below
    // seldom reallocate; the bound only affects speed, never the result.
    line.reserve(96 + message_type.size() + data_line.size());
    line += R"({"apiName": ")";
    line += API_NAME;
    line += R"(", "apiVersion": ")";
    line += API_VERSION;
    line += '"';
    // In the specified mode the ID is `request_id` itself, or empty when it is null; an empty ID
    // leaves the requestID member out entirely. This is how the subscriptions, which pass nullptr,
    // get no requestID.
    if (const std::string id = mode().request_id(message_type, subject, request_id); !id.empty()) {
        line += R"(, "requestID": )";
        add_text(line, id);
    }
    line += R"(, "messageType": )";
    add_text(line, message_type);
    line += R"(, "data": )";
    // Inserted verbatim: `data_line` must already be one JSON value, from json_line or
    // trigger_data_line.
    line += data_line;
    line += '}';
    return line;
}

// Reads AUTH_TOKEN under StateLock; with no token stored, the authentication request carries
// `null` as its token.
ordered_json token_or_null() {
    StateLock lock;
    return AUTH_TOKEN ? ordered_json(*AUTH_TOKEN) : ordered_json(nullptr);
}

// A request's `data`, built when the connection can take the request.
using Data = std::function<ordered_json()>;

// `data` is only called inside send_text's closure, so nothing is built for a connection that
// cannot take the request. A false result means nothing went out, and then no info line is
// written.
bool send_request(std::string_view message_type, const Data& data, const char* request_id = "RequestToken",
                  std::string_view subject = {}) {
    if (!send_text(message_type,
                   [&] { return envelope_line(request_id, message_type, json_line(data()), subject); })) {
        return false;
    }
    // The check skips building the info string when nobody would see it.
    if (info_enabled()) {
        log_info(std::string(message_type) + " has been requested!");
    }
    return true;
}

// The plugin's name and developer, then one more member.
ordered_json plugin_data(const char* name, ordered_json value) {
    // ordered_json keeps insertion order, so the object always reads pluginName, pluginDeveloper,
    // then the extra member.
    ordered_json data = ordered_json::object();
    data["pluginName"] = PLUGIN_NAME;
    data["pluginDeveloper"] = PLUGIN_DEVELOPER;
    data[name] = std::move(value);
    return data;
}

ordered_json model_id_data(std::string_view model_id) {
    return {{"modelID", model_id}};
}

// The data of a hotkey trigger: {"hotkeyID": …} and, for one inside a Live2D item,
// "itemInstanceID".
std::string trigger_data_line(std::string_view hotkey_id, std::optional<std::string_view> item_instance_id) {
    // Built as text like the envelope: ("H1", nullopt) gives {"hotkeyID": "H1"}, and ("H1", "I7")
    // gives {"hotkeyID": "H1", "itemInstanceID": "I7"}.
    std::string line = R"({"hotkeyID": )";
    add_text(line, hotkey_id);
    if (item_instance_id) {
        line += R"(, "itemInstanceID": )";
        add_text(line, *item_instance_id);
    }
    line += '}';
    return line;
}

bool send_trigger(std::string_view hotkey_id, std::optional<std::string_view> item_instance_id) {
    static constexpr std::string_view type = "HotkeyTriggerRequest";
    // A trigger writes no "has been requested" line, and passes the hotkey ID as the subject so
    // the mode can match the reply to it.
    return send_text(type, [&] {
        return envelope_line("TriggerHotkey", type, trigger_data_line(hotkey_id, item_instance_id),
                             hotkey_id);
    });
}

} // namespace

ordered_json request_message(std::string_view message_type, ordered_json data) {
    // Builds the same text a sent request would have and parses it back, so the result shows the
    // real member order and the requestID the current mode gives for "RequestToken".
    return ordered_json::parse(envelope_line("RequestToken", message_type, json_line(data)));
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
    // `config` runs only when the message is built; the null requestID means the specified mode
    // sends no requestID.
    const auto message = [&] {
        ordered_json data = ordered_json::object();
        data["eventName"] = event_name;
        data["subscribe"] = true;
        data["config"] = config();
        return envelope_line(nullptr, type, json_line(data));
    };
    if (!send_text(type, message)) {
        return false;
    }
    if (info_enabled()) {
        log_info(std::string(event_name) + " has been subscribed!");
    }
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
    return send_trigger(hotkey_id, std::nullopt);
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

// The same message type as the model hotkey request, but the data names a Live2D item file instead
// of a modelID.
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
    return send_trigger(hotkey_id, item_instance_id);
}

const std::string& plugin_icon_base64() {
    // Read from the built-in resource and encoded once, on the first call; every later call
    // returns the same string.
    static const std::string icon = [] {
        QFile file(QStringLiteral(":/quorvex/icon.png"));
        file.open(QIODevice::ReadOnly);
        return file.readAll().toBase64().toStdString();
    }();
    return icon;
}

} // namespace ws_server
