// Each input is one text frame from the host, handed to the dispatcher as the network thread
// hands it over (the raw bytes, so also text that is not UTF-8). No connection is open: every
// send a reaction makes fails with an error line, and the reaction stops there.
//
// The hooks only record (count their calls and copy their arguments). The client state is
// initialised afresh for every input, so a finding replays from its input alone.
//
// Environment (besides those of fuzz_support.h):
//   QUORVEX_FUZZ_LOGGING=0  run with logging off, as the program does. By default it is on,
//                           which also runs the "Received message" line (json_line and the token
//                           mask) on every message; everything else is the same either way.
#include "fuzz_support.h"

#include "client.h"
#include "client_state.h"
#include "json_line.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

struct Recorded {
    int expression_calls = 0;
    std::vector<ws_server::ExpressionRecord> expressions;
    int animation_calls = 0;
    ws_server::AnimationEvent animation;
    int refresh_calls = 0;
};

Recorded recorded;

void install_recording_hooks() {
    ws_server::update_expression_states = [](const std::vector<ws_server::ExpressionRecord>& expressions) {
        ++recorded.expression_calls;
        recorded.expressions = expressions;
    };
    ws_server::update_animation_states = [](const ws_server::AnimationEvent& event) {
        ++recorded.animation_calls;
        recorded.animation = event;
    };
    ws_server::refresh_ui = [] { ++recorded.refresh_calls; };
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

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ws_server::on_message(nullptr, text);
    check_json_line(text);

    // One message runs each hook at most once, and the animation state holds at most one record.
    if (recorded.expression_calls > 1 || recorded.animation_calls > 1 || recorded.refresh_calls > 1) {
        fuzz_support::fail("a hook ran more than once for one message");
    }
    std::lock_guard lock(ws_server::STATE_MUTEX);
    if (ws_server::ANIMATION_STATE.size() > 1) {
        fuzz_support::fail("ANIMATION_STATE holds more than one record");
    }
    return 0;
}
