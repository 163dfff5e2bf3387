// What happens when the host's messages arrive: on_message guards and parses each one and hands
// it to its reaction, the mode's (mode.h) before the base table's (reactions.cpp). Network
// thread only; debug builds check it.
#pragma once

#include "mode.h"

#include <string_view>

class QWebSocket;

namespace ws_server {

// The open callback and the message callback of the connection.
void on_open(QWebSocket* ws);
void on_message(QWebSocket* ws, std::string_view message);

// Messages nested deeper than this are refused with an error line.
inline constexpr int MAX_MESSAGE_DEPTH = 64;

// The base reaction to a message kind, or null when the base table has none.
Reaction base_reaction(std::string_view type);
// The reaction of `mode` to a message of this type: its own when it lists one, else the base one;
// null for none.
Reaction reaction_of(const Mode& mode, std::string_view type);

// Request groups of the exchange; each stops at the first send that fails.
bool model_init();
bool event_subscribe_init();
bool request_hotkeys_list();

// Triggers the first hotkey of the catalogue with this name, in arrival order.
void trigger_hotkey_by_name(std::string_view hotkey_name);

} // namespace ws_server
