// What the live layout asks and hears of the host beyond the mode it runs over: that the host
// took a trigger (its HotkeyTriggerResponse) and that a hotkey ran (its HotkeyTriggeredEvent), so
// that the front end tells a trigger waiting in the host's queue from one that ran, and that a
// model load emptied that queue (its ModelLoadedEvent); and the Live2D items in the scene with
// their hotkeys (ItemListRequest, the item files' hotkeys, ItemEvent).
// Chosen with the mode (decide_mode), over it: every other request and reaction is the mode's own,
// and the mode's reaction to a message runs first, but to a HotkeyTriggeredEvent: the expression
// state it asks for is asked for one request at a time (EXPRESSION_STATE_ASKED), in every mode under
// it. So are the item list and each item file's hotkeys, each answer matched by its requestID. A
// pick of an instance connects there at once (connect_anew), also over the specified mode, which
// then waits for the next pick rather than end; and the mode notes that the host took the token
// (token_accepted), for a pick that leaves the connection.
#pragma once

#include "mode.h"
#include "records.h"

#include <functional>
#include <string>
#include <vector>

namespace ws_server {

// The mode `under`, with the live layout's reactions added.
const Mode& live_mode_over(const Mode& under);

// Called on the network thread with no lock held, with the hotkey's ID. Do nothing by default.
extern std::function<void(const std::string& hotkey_id)> trigger_accepted;
extern std::function<void(const std::string& hotkey_id)> hotkey_ran;
// A model loaded or unloaded (its ModelLoadedEvent), the same one again included: the host has
// dropped its hotkey queue. Network thread, no lock held; does nothing by default.
extern std::function<void()> queue_dropped;

// A Live2D item in the scene, with the hotkeys of its file.
struct LiveItem {
    std::string instance_id;
    std::string file;
    std::vector<HotkeyRecord> hotkeys;
};
// The items in the scene, once their hotkeys are known; again after ItemEvents (a burst of them is
// told once, when nothing asked for is out any more) and after each connection. Network thread, no
// lock held.
extern std::function<void(const std::vector<LiveItem>& items)> items_changed;

// The hooks back to doing nothing (init_client).
void reset_live_requests();

} // namespace ws_server
