// The connection to the host and the dispatcher of its messages.
//
// The connection lives on one background thread (the network thread), which runs the receive
// loop, every reaction and the hooks. Sends from any thread go through send_message: on the
// network thread the text goes out at once; from another thread it is queued to the network
// thread, so the caller never waits for the network.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

class QWebSocket;

namespace ws_server {

enum class ClientPhase { not_started, connecting, open, ended };

// Starts the network thread running start_client and returns at once. The thread never keeps
// the process alive: the front end ends the process without joining it.
void run_in_background();

// Network thread: load_config, connect to VTS_URL, run the receive loop until the connection
// closes or fails to open. Nothing restarts it.
void start_client();

// Network thread: the open callback and the message callback of the connection.
void on_open(QWebSocket* ws);
void on_message(QWebSocket* ws, std::string_view message);

// Request groups of the exchange; each stops at the first send that fails.
bool model_init();
bool event_subscribe_init();
bool request_hotkeys_list();

// Triggers the first hotkey of the catalogue with this name, in arrival order.
void trigger_hotkey_by_name(std::string_view hotkey_name);

// The one send path. Any thread. The message is built by `build` only once the connection can
// take it, so a send that is dropped costs no more than its line. False, with one error line
// naming message_type, when the connection is not open; false without a line once
// shutdown_client() has been called.
bool send_message(std::string_view message_type, const std::function<nlohmann::ordered_json()>& build);

// From now on nothing more is sent: the program is on its way out.
void shutdown_client();
bool client_shutting_down();

ClientPhase client_phase();

// Joins the network thread once its connection has ended. For tests and tools: the program
// itself never waits for the network thread.
void wait_for_client_end();

// Messages nested deeper than this are refused with an error line.
inline constexpr int MAX_MESSAGE_DEPTH = 64;

} // namespace ws_server
