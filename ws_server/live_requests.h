// What the live layout hears of the host beyond the mode it runs over: that the host took a
// trigger (its HotkeyTriggerResponse) and that a hotkey ran (its HotkeyTriggeredEvent), so that the
// front end tells a trigger waiting in the host's queue from one that ran. Chosen with the mode
// (decide_mode), over it: every request and reaction is the mode's own, and these two reactions
// run the mode's first.
#pragma once

#include "mode.h"

#include <functional>
#include <string>

namespace ws_server {

// The mode `under`, with the live layout's reactions added.
const Mode& live_mode_over(const Mode& under);

// Called on the network thread with no lock held, with the hotkey's ID. Do nothing by default.
extern std::function<void(const std::string& hotkey_id)> trigger_accepted;
extern std::function<void(const std::string& hotkey_id)> hotkey_ran;

// The hooks back to doing nothing (init_client).
void reset_live_requests();

} // namespace ws_server
