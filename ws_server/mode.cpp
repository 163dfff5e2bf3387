// The specified mode, and the one place where the mode is chosen.
#include "mode.h"

#include "client_state.h"
#include "keep_in_sync.h"
#include "live_requests.h"
#include "messages.h"

#include <atomic>
#include <vector>

namespace ws_server {
namespace {

const Reactions NO_REACTIONS;

// The client as specified: it asks for a token when it has none, subscribes to three events,
// asks for the hotkeys of the model ID it knows, and connects once.
const Mode SPECIFIED{
    .reactions = &NO_REACTIONS,
    .chosen = [] {},
    .ask_for_token = [] { return request_authentication_token(); },
    .authenticated = [] {},
    .subscribe_more = [] { return true; },
    .request_model_hotkeys = [](const std::string& model_id) { return request_hotkeys(model_id); },
    .token_not_saved = [] {},
    .request_id = [](std::string_view, std::string_view,
                     const char* specified) { return specified ? std::string(specified) : std::string(); },
    .retry_delay = [](int) { return 0; },
    .connecting = [] {},
    .waiting = [](int) {},
    .config_unusable = [] {},
    .while_open = nullptr,
    .connects_when_asked = false,
};

std::atomic<const Mode*> CURRENT{&SPECIFIED};

} // namespace

std::function<void(const Settings&)> settings_decided = [](const Settings&) {};

namespace {

// Every kind asked one at a time: they are namespace-scope objects, so that this list is filled
// during static initialisation, and read only on the network thread after it.
std::vector<OneAtATime*>& all_asked() {
    static std::vector<OneAtATime*> all;
    return all;
}

} // namespace

std::chrono::milliseconds OneAtATime::answer_within{10000};

OneAtATime::OneAtATime(const char* prefix, Send send) : prefix_(prefix), send_(send) {
    all_asked().push_back(this);
}

OneAtATime EXPRESSION_STATE_ASKED{
    "QuorvexState", [](std::string_view, const char* id) { return request_expression_state(id); }};

bool OneAtATime::send(const std::string& key, Out& out) {
    out.request_id = std::string(prefix_) + "-" + std::to_string(++sent_);
    out.owed = false;
    out.sent_at = std::chrono::steady_clock::now();
    return send_(key, out.request_id.c_str());
}

void OneAtATime::ask_again_if_lost() {
    const auto lost_before = std::chrono::steady_clock::now() - answer_within;
    for (auto it = out_.begin(); it != out_.end();) {
        if (it->second.sent_at > lost_before || send(it->first, it->second)) {
            ++it;
        } else {
            it = out_.erase(it);
        }
    }
}

void ask_again_if_lost() {
    for (OneAtATime* asked : all_asked()) {
        asked->ask_again_if_lost();
    }
}

bool OneAtATime::ask(const std::string& key) {
    if (const auto it = out_.find(key); it != out_.end()) {
        it->second.owed = true;
        return true;
    }
    Out& out = out_[key];
    if (!send(key, out)) {
        out_.erase(key);
        return false;
    }
    return true;
}

std::optional<std::string> OneAtATime::answered(std::string_view request_id) {
    for (auto it = out_.begin(); it != out_.end(); ++it) {
        if (it->second.request_id != request_id) {
            continue;
        }
        std::string key = it->first;
        if (!it->second.owed || !send(key, it->second)) {
            out_.erase(it);
        }
        return key;
    }
    return std::nullopt;
}

bool superseded(OneAtATime& asked, std::string_view request_id) {
    const auto key = asked.answered(request_id);
    return key && asked.out(*key);
}

const Mode& mode() {
    return *CURRENT;
}

void decide_mode(const Settings& settings) {
    const Mode* chosen = settings.keep_in_sync ? &keep_in_sync_mode() : &SPECIFIED;
    CURRENT = settings.live_layout ? &live_mode_over(*chosen) : chosen;
    mode().chosen();
    hook_of(settings_decided)(settings);
}

void reset_mode() {
    CURRENT = &SPECIFIED;
    reset_keep_in_sync();
    reset_live_requests();
    EXPRESSION_STATE_ASKED.reset();
    StateLock lock;
    settings_decided = [](const Settings&) {};
}

} // namespace ws_server
