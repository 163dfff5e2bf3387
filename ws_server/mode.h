// The client's mode, decided once, right after the configuration is read: how it reacts to what
// the host sends, what it asks for, and whether it connects again. The specified mode is the
// default; an opt-in setting chooses another (keep_in_sync.h), which supplies the whole of its
// difference here, and the live layout adds reactions of its own over either (live_requests.h). The
// dispatcher and the connection ask the mode, never the settings.
#pragma once

#include "config.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ws_server {

// One message from the host, as a reaction receives it.
struct Message {
    std::string_view type;
    std::string_view request_id;        // empty when the message has none, or one that is not text
    const nlohmann::json* data;         // null when the message has no `data` object
    const char* data_problem = nullptr; // then: why ("'data' is missing")
};

// The message's `data`; a message without one drops the rest of the reaction, with its reason.
const nlohmann::json& data_of(const Message& message);

using Reaction = void (*)(const Message& message);
using Reactions = std::unordered_map<std::string_view, Reaction>;

struct Mode {
    // Reactions consulted before the base table: a kind listed here is handled here alone.
    const Reactions* reactions;
    // Once, as the mode is chosen.
    void (*chosen)();

    // The request plan.
    bool (*ask_for_token)();                                    // no token, or a refused one
    void (*authenticated)();                                    // before the subscriptions
    bool (*subscribe_more)();                                   // after the three subscriptions
    bool (*request_model_hotkeys)(const std::string& model_id); // model_init's hotkey request
    void (*token_not_saved)();                                  // a new token that could not be stored
    // The requestID of a request: `specified` (null: none) in the specified mode. `subject` is the
    // hotkey or model ID of a trigger or load. Runs while the request is built, under SEND_MUTEX.
    std::string (*request_id)(std::string_view type, std::string_view subject, const char* specified);

    // The connection policy, on the network thread.
    int (*retry_delay)(int failures);  // seconds before the next try; 0: connect no more
    void (*connecting)();              // before each try
    void (*waiting)(int seconds_left); // once a second while waiting to try again
    void (*config_unusable)();         // the file could not be used: no connection at all
    void (*while_open)();              // once a second while the connection is open; may be null
};

// The mode decided last; the specified mode until then. Any thread.
const Mode& mode();
// Network thread, right after the configuration is read: chooses the mode for `settings` and
// tells the front end (settings_decided), before anything is sent.
void decide_mode(const Settings& settings);
// Back to the specified mode (init_client).
void reset_mode();

// Called on the network thread with no lock held, once the settings of this run are known and
// before the client connects: the front end switches its own layers there. Does nothing by
// default.
extern std::function<void(const Settings&)> settings_decided;

} // namespace ws_server
