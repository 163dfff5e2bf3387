// The client's mode, decided once, right after the configuration is read: how it reacts to what
// the host sends, what it asks for, and whether it connects again. The specified mode is the
// default; an opt-in setting chooses another (keep_in_sync.h), which supplies the whole of its
// difference here, and the live layout adds reactions of its own over either (live_requests.h). The
// dispatcher and the connection ask the mode, never the settings.
#pragma once

#include "config.h"

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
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
    // Where retry_delay says 0, whether to wait for a connection that the front end asks for
    // (connect_anew) rather than end the client.
    bool connects_when_asked = false;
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

// A request that the host's events cause, in the opt-in modes, one at a time for each key (an
// item file, a model; one key for a kind without): while one is out, more asks only note that it
// is owed once more, and the answer to the one out, matched by its requestID, sends that one. A
// burst of events is so answered by at most two requests, the last sent after the last event.
// Each request carries an ID of its own, "<prefix>-<n>". Network thread only.
class OneAtATime {
  public:
    using Send = bool (*)(std::string_view key, const char* request_id);
    OneAtATime(const char* prefix, Send send);

    // Sends the request for `key` unless one is out; false when a send failed.
    bool ask(const std::string& key = {});
    // The key whose request `request_id` answers, if one is out: it is no longer out, and one
    // owed meanwhile has been sent.
    std::optional<std::string> answered(std::string_view request_id);
    // Whether a request for `key` is out; just after answered: whether it was asked for again,
    // so that the answer that came is superseded by one on its way.
    bool out(const std::string& key = {}) const { return out_.count(key) != 0; }
    bool any_out() const { return !out_.empty(); }
    // A new connection: its answers never come.
    void reset() { out_.clear(); }
    // Sends anew each request out for longer than `answer_within`: a host that never answers one
    // would otherwise leave its kind unasked for as long as the connection lasts.
    void ask_again_if_lost();

    // How long an answer may take before its request counts as lost. Tests shorten it.
    static std::chrono::milliseconds answer_within;

  private:
    struct Out {
        std::string request_id;
        bool owed = false;
        std::chrono::steady_clock::time_point sent_at;
    };
    bool send(const std::string& key, Out& out);

    const char* prefix_;
    Send send_;
    unsigned long long sent_ = 0;
    std::map<std::string, Out> out_; // by key
};

// The expression state, as the opt-in modes ask for it on the host's events that come in bursts (a
// hotkey that ran, hotkeys edited): one request at a time. The specified mode asks on each event.
extern OneAtATime EXPRESSION_STATE_ASKED;
// Whether an answer is superseded: it answers a request asked one at a time that was asked for
// again meanwhile, whose answer, on its way, has what changed since. Such an answer is not read
// (no rebuild of the board for it). Its request is no longer out.
bool superseded(OneAtATime& asked, std::string_view request_id);
// ask_again_if_lost for each kind asked one at a time; once a second while the connection is open
// in the modes that ask so.
void ask_again_if_lost();

} // namespace ws_server
