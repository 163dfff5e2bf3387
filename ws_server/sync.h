// Keeping in sync with the host: an opt-in setting of plugin_config.json.
//
// "keep_in_sync": true makes the client reconnect after a connection that failed or was lost,
// tell the front end what the connection is doing, and follow what the host's user changes
// (hotkeys edited, models added, loaded or unloaded). "logging": true switches the info lines
// on. With both absent or false, none of the code below changes a request, a line or a byte.
#pragma once

#include "records.h"

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ws_server {

// Read from the configuration file by load_config; false until then.
extern std::atomic<bool> KEEP_IN_SYNC;

// What the connection is doing, for the front end's status line.
enum class SyncState { connecting, waiting_for_access, connected, unreachable, refused, config_unreadable };

struct SyncStatus {
    SyncState state = SyncState::connecting;
    std::string url;
    int seconds_to_retry = 0; // unreachable: the seconds until the next try
    std::string reason;       // config_unreadable: why the file cannot be read
};

// Called on the network thread, with no lock held, each time the status changes (and each
// second while waiting to try again). Only ever called with KEEP_IN_SYNC on.
extern std::function<void(const SyncStatus&)> sync_status_changed;

// The text of a status, as the front end shows it.
std::string status_text(const SyncStatus& status);

// load_config: the two settings and the members of the file beyond the token and the URL, in
// their order, from the text of a file that is a JSON object.
void read_settings(std::string_view config_text);
// load_config, for a file it has read but cannot use (not JSON, not an object): notes whether its
// text asks for keep_in_sync all the same. A file refused before it is read is never looked into.
void note_unusable_config(std::string_view config_text);
// save_config: the lines of the members kept, each ",\n    \"name\": value"; empty unless a
// setting is on (then the file is written exactly as without this setting).
std::string kept_config_lines();

// The connection loop of start_client, after load_config has succeeded or failed. connect_once
// runs one connection to the URL and says whether it opened. With the setting off it runs once;
// with it on, it runs again after 1 s, 2 s, 4 s and then every 5 s, until the client shuts down.
void run_connections(bool config_loaded, const std::function<bool(const std::string& url)>& connect_once);

// Dispatcher hooks, each doing nothing with the setting off.
void sync_on_authenticated();
// Asks for a token: as request_authentication_token, marked so that its refusal is known.
bool sync_request_token();
// The front end's "ask again" after access was refused. Any thread.
void ask_for_access_again();
// Subscribes to ModelConfigChangedEvent.
bool subscribe_model_config_event();
// A hotkey list: replaces the model's entry in the catalogue, or appends the first one.
void keep_hotkeys(HotkeyCatalogueEntry entry);
// ModelConfigChangedEvent: a model's hotkeys were edited.
void on_model_config_changed(const nlohmann::json& data);
// Called before the usual reaction to a ModelLoadedEvent; true when it has handled it all.
bool sync_on_model_loaded(const nlohmann::json& data);
// An APIError: notes a refused token request, and answers a revoked token with one new token
// request. False: the error is still logged as usual.
bool sync_on_api_error(const nlohmann::json& message);

} // namespace ws_server
