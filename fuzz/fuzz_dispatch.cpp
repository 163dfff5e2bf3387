// Each input is one text frame from the host, handed to the dispatcher as the network thread
// hands it over (the raw bytes, so also text that is not UTF-8). No connection is open: every
// send a reaction makes fails with an error line, and the reaction stops there.
//
// The hooks only record (count their calls and copy their arguments). The client state is
// initialised afresh for every input, and the mode decided again, so a finding replays from its
// input alone.
//
// One source, four targets: the compile definitions QUORVEX_FUZZ_KEEP_IN_SYNC and
// QUORVEX_FUZZ_LIVE_LAYOUT (0 or 1) are the settings that decide_mode is given, so each mode's
// reactions get a target of their own: fuzz_dispatch (neither), fuzz_dispatch_sync,
// fuzz_dispatch_live and fuzz_dispatch_sync_live (both, what the first start writes). In each:
// every hook runs at most once a message, ANIMATION_STATE holds at most one record, json_line
// writes back what was parsed, no reply is taken for the answer to a click (nothing was sent),
// and the live layout's items are told only once their hotkeys are known (never, here: asking
// for them is a send).
//
// Environment (besides those of fuzz_support.h):
//   QUORVEX_FUZZ_LOGGING=0  run with logging off, as the program does. By default it is on,
//                           which also runs the "Received message" line (json_line and the token
//                           mask) on every message; everything else is the same either way.
#include "fuzz_support.h"

#include "client.h"
#include "client_state.h"
#include "json_line.h"
#include "keep_in_sync.h"
#include "live_requests.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#ifndef QUORVEX_FUZZ_KEEP_IN_SYNC
#define QUORVEX_FUZZ_KEEP_IN_SYNC 0
#endif
#ifndef QUORVEX_FUZZ_LIVE_LAYOUT
#define QUORVEX_FUZZ_LIVE_LAYOUT 0
#endif

namespace {

struct Recorded {
    int expression_calls = 0;
    std::vector<ws_server::ExpressionRecord> expressions;
    int animation_calls = 0;
    ws_server::AnimationEvent animation;
    int refresh_calls = 0;
    // keep_in_sync's
    int status_calls = 0;
    ws_server::SyncStatus status;
    int answered_calls = 0;
    ws_server::RequestOutcome outcome;
    // the live layout's
    int accepted_calls = 0;
    int ran_calls = 0;
    std::string hotkey_id;
    int dropped_calls = 0;
    int items_calls = 0;
    std::vector<ws_server::LiveItem> items;
};

Recorded recorded;

// A hook that counts its calls in `calls` and copies its argument into `copy`.
template <typename Argument> std::function<void(const Argument&)> recording(int& calls, Argument& copy) {
    return [&calls, &copy](const Argument& argument) {
        ++calls;
        copy = argument;
    };
}

void install_recording_hooks() {
    ws_server::update_expression_states = recording(recorded.expression_calls, recorded.expressions);
    ws_server::update_animation_states = recording(recorded.animation_calls, recorded.animation);
    ws_server::refresh_ui = [] { ++recorded.refresh_calls; };
    ws_server::sync_status_changed = recording(recorded.status_calls, recorded.status);
    ws_server::request_answered = recording(recorded.answered_calls, recorded.outcome);
    ws_server::trigger_accepted = recording(recorded.accepted_calls, recorded.hotkey_id);
    ws_server::hotkey_ran = recording(recorded.ran_calls, recorded.hotkey_id);
    ws_server::queue_dropped = [] { ++recorded.dropped_calls; };
    ws_server::items_changed = recording(recorded.items_calls, recorded.items);
}

// The settings of this target's mode.
ws_server::Settings fuzzed_settings() {
    ws_server::Settings settings;
    settings.keep_in_sync = QUORVEX_FUZZ_KEEP_IN_SYNC != 0;
    settings.live_layout = QUORVEX_FUZZ_LIVE_LAYOUT != 0;
    return settings;
}

// Whatever the dispatcher parses, the one-line writer must write back as the same value.
void check_json_line(std::string_view text) {
    using nlohmann::ordered_json;
    int depth = 0;
    const auto deepest = [&depth](int d, ordered_json::parse_event_t, ordered_json&) {
        depth = std::max(depth, d);
        return true;
    };
    ordered_json value;
    try {
        value = ordered_json::parse(text, deepest, false);
    } catch (const ordered_json::exception&) {
        return; // refused by the dispatcher too
    }
    if (value.is_discarded() || depth > ws_server::MAX_MESSAGE_DEPTH) {
        return; // refused before it is written
    }
    if (ordered_json::parse(ws_server::json_line(value), nullptr, false) != value) {
        fuzz_support::fail("json_line does not read back as the value it wrote");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_support::initialize(argc, argv);
    ws_server::LOGGING_ENABLED = fuzz_support::env_flag("QUORVEX_FUZZ_LOGGING", true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz_support::InWorkDirectory in_work_directory; // AuthenticationTokenResponse saves the file
    ws_server::init_client();
    install_recording_hooks();
    recorded = {};
    ws_server::decide_mode(fuzzed_settings());

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ws_server::on_message(nullptr, text);
    check_json_line(text);

    // One message runs each hook at most once, and the animation state holds at most one record.
    for (const int calls :
         {recorded.expression_calls, recorded.animation_calls, recorded.refresh_calls, recorded.status_calls,
          recorded.accepted_calls, recorded.ran_calls, recorded.dropped_calls, recorded.items_calls}) {
        if (calls > 1) {
            fuzz_support::fail("a hook ran more than once for one message");
        }
    }
    // keep_in_sync matches a reply to its click by the requestID that the click's request carried.
    if (recorded.answered_calls != 0) {
        fuzz_support::fail("a reply was taken for the answer to a request never sent");
    }
    if (!recorded.items.empty()) {
        fuzz_support::fail("the live layout told of items whose hotkeys were never asked for");
    }
    std::lock_guard lock(ws_server::STATE_MUTEX);
    if (ws_server::ANIMATION_STATE.size() > 1) {
        fuzz_support::fail("ANIMATION_STATE holds more than one record");
    }
    return 0;
}
