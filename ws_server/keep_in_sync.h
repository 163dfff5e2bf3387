// Keeping in sync with the host: the mode of `"keep_in_sync": true`. The client connects again
// after a connection that failed or was lost, tells the front end what the connection is doing,
// and follows what the host's user changes (hotkeys edited, models added, loaded or unloaded).
// keep_in_sync.cpp is the whole of it; with the setting off none of it runs.
#pragma once

#include "mode.h"

#include <functional>
#include <string>

namespace ws_server {

// What the connection is doing, for the front end's status line.
enum class SyncState {
    connecting,
    waiting_for_access,
    connected,
    unreachable,
    refused,
    config_unreadable,
    config_unwritable,
};

struct SyncStatus {
    SyncState state = SyncState::connecting;
    std::string url;
    int seconds_to_retry = 0; // unreachable: the seconds until the next try
    std::string reason;       // config_unreadable, config_unwritable: the error line
    std::string file;         // config_unreadable, config_unwritable: the file's full path
    // connecting: the window title of the instance of VTube Studio picked at `url`, when a pick
    // named one (name_picked_endpoint); empty otherwise. Host text.
    std::string window_title;
};

// Called with no lock held each time the status changes (and each second while waiting to try
// again): on the network thread, or on the thread that calls ask_for_access_again. Only in this
// mode. Does nothing by default.
extern std::function<void(const SyncStatus&)> sync_status_changed;

// What became of a click or a pick: each request of this mode carries an ID of its own, so that
// its reply or its APIError is matched to it.
struct RequestOutcome {
    enum class Kind { trigger, model_load, expression } kind = Kind::trigger;
    std::string subject; // the hotkey's or the model's ID, or the expression's file
    bool accepted = false;
    long long error_id = 0; // refused: the host's errorID and its message
    std::string message;
};

// Called on the network thread with no lock held, for each reply or refusal of a hotkey trigger
// or a model load. Only in this mode. Does nothing by default.
extern std::function<void(const RequestOutcome&)> request_answered;

// Asks for the model list again, so that a model added in the host shows in the selector; also
// done every few seconds while connected. Any thread.
void refresh_model_list();

// The front end's pick of an instance: while the client connects to `url` from now on, the status
// names it by its window title (as its broadcast has it). Any thread; harmless in the other modes.
void name_picked_endpoint(const std::string& url, const std::string& window_title);

// The front end's "ask again" after access was refused. Any thread; does nothing unless access
// was refused.
void ask_for_access_again();

// Where this mode also writes the warning and error lines: quorvex.log beside the configuration
// file, owner-only, bounded (log.h).
std::string log_file_path();

const Mode& keep_in_sync_mode();
// No access asked for, and the default status hook (reset_mode).
void reset_keep_in_sync();

} // namespace ws_server
