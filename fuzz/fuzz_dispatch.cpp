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

    ws_server::on_message(nullptr, std::string_view(reinterpret_cast<const char*>(data), size));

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
