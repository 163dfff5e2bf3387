// One builder per message kind the client sends. Each sends its object through the serialized
// send path, which builds it only when the connection is open, and returns whether it went out;
// a send on a connection that is not open is dropped with one error line. Callable from any
// thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace ws_server {

// The envelope of a request sent through send_request: apiName, apiVersion, requestID
// "RequestToken", messageType and data, in that order. (The hotkey trigger and the subscriptions
// build theirs with another requestID, or none.)
nlohmann::ordered_json request_message(std::string_view message_type, nlohmann::ordered_json data);

// The requestID marks the request, so that the host's answer to it can be told apart.
bool request_authentication_token(const char* request_id = "RequestToken");
bool request_authenticate_session();
bool request_hotkeys(std::string_view model_id, const char* request_id = "RequestToken");
// The current model's hotkeys: the request without a `modelID`.
bool request_current_model_hotkeys();
bool request_expression_state(const char* request_id = "RequestToken");
// Sets an expression of the loaded model on or off, whatever it is now (ExpressionActivationRequest).
bool request_expression_activation(std::string_view expression_file, bool active);
bool request_current_model();
bool request_model_list();
bool request_model_load(std::string_view model_id);
// Whether the API is on and this session authenticated; needs no authentication.
bool request_api_state();

bool subscribe_event(std::string_view event_name, const std::function<nlohmann::ordered_json()>& config);
bool subscribe_hotkey_trigger_event();
bool subscribe_animation_trigger_event();
bool subscribe_model_load_event();

bool trigger_hotkey(std::string_view hotkey_id);
// The live layout's requests for Live2D items: the items in the scene, the hotkeys of an item
// file (HotkeysInCurrentModelRequest with live2DItemFileName), and a hotkey triggered inside an
// item instance. Each item request carries an ID of its own, so that its answer is matched to it.
bool request_item_list(const char* request_id);
bool request_item_hotkeys(std::string_view item_file, const char* request_id);
bool trigger_item_hotkey(std::string_view hotkey_id, std::string_view item_instance_id);

// The plugin icon, built into the program, as one line of standard base64.
const std::string& plugin_icon_base64();

} // namespace ws_server
