// The client state: one process-wide set of values, its updaters, the three hooks through which
// the front end hears news, and the configuration file that keeps the token between runs.
//
// Threads: the network thread writes every value; the UI thread reads MODEL_LIST_VAR,
// MODEL_NAME, MODEL_ID and HOTKEYS_VAR. STATE_MUTEX guards all values below it. It is taken for
// each update and each read, and never held while sending or while a hook runs.
#pragma once

#include "records.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ws_server {

inline constexpr const char* CONFIG_FILE = "plugin_config.json"; // relative to the working directory
inline constexpr const char* PLUGIN_NAME = "Quorvex";
inline constexpr const char* PLUGIN_DEVELOPER = "Tamberlow";
inline constexpr const char* DEFAULT_VTS_URL = "ws://127.0.0.1:8001";

// Off in the program; a test may switch it on before init_client().
extern bool LOGGING_ENABLED;

// Lock order: SEND_MUTEX (the send path's, client.cpp) before STATE_MUTEX. A request's builder
// runs under SEND_MUTEX and may take STATE_MUTEX, so STATE_MUTEX is never held while sending.
// Take it through StateLock, which lets debug builds check that order.
extern std::mutex STATE_MUTEX;
extern std::string VTS_URL;
extern std::optional<std::string> AUTH_TOKEN;
extern std::string MODEL_NAME;
extern std::string MODEL_ID;
extern std::vector<ModelRecord> MODEL_LIST_VAR;
extern std::vector<HotkeyCatalogueEntry> HOTKEYS_VAR; // arrival order; entries are never replaced
extern std::vector<ExpressionStatePair> EXPRESSION_STATE;
extern std::vector<AnimationStateRecord> ANIMATION_STATE; // at most one record
extern bool ui_refresh_needed;

// Holds STATE_MUTEX for its lifetime. In debug builds it also notes that this thread holds it, so
// that check_state_unlocked can tell: send_message calls it before it takes SEND_MUTEX, and
// hook_of before a hook is run.
class StateLock {
  public:
    StateLock();
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

  private:
    std::lock_guard<std::mutex> lock_;
};

// Debug builds: ends the process with one line naming `what` when this thread holds STATE_MUTEX
// through a StateLock. Release builds: nothing.
void check_state_unlocked(const char* what);

// A copy of a hook, taken under STATE_MUTEX, to be called once it is released.
template <typename Hook> Hook hook_of(const Hook& hook) {
    check_state_unlocked("a hook");
    StateLock lock;
    return hook;
}

// Hooks, called on the network thread with no lock held; each returns before the dispatcher
// goes on with the same message. A front end replaces them before the client starts; one that
// replaces a hook later does so under STATE_MUTEX.
extern std::function<void(const std::vector<ExpressionRecord>&)> update_expression_states;
// An animation hook must begin by replacing ANIMATION_STATE with the event's record
// (set_animation_state): the dispatcher relies on it, and empties the state itself only for an
// event it cannot read.
extern std::function<void(const AnimationEvent&)> update_animation_states;
extern std::function<void()> refresh_ui;

// Gives the client state its initial values, restores the default hooks and sets up logging.
void init_client();
// Empties what the client has learned from the host; the token and the endpoint stay.
void clear_learned_state();

// State updaters; each takes STATE_MUTEX itself.
void save_model_list(std::vector<ModelRecord> model_list);
void append_hotkeys(HotkeyCatalogueEntry entry);
void update_model_info(std::string model_name, std::string model_id);
// Replaces ANIMATION_STATE by the record of one event, or empties it when there is none.
void set_animation_state(const AnimationEvent* event);

// The configuration holds the token and names the host that gets it, so it is trusted as ssh
// trusts its own files: only a regular file of this user that no one else may write, or a
// symbolic link of this user to one. A configuration is small: a larger file is refused before
// it is read.
inline constexpr long long MAX_CONFIG_BYTES = 64 * 1024;

// Reads CONFIG_FILE if it exists. False, with one error line, when it cannot be trusted or read
// or is not a JSON object; then the client must not connect.
bool load_config();
// Writes CONFIG_FILE atomically, owner-only. False, with one error line, when it cannot be
// written, or when what stands there is not this user's regular file (or this user's link to
// one): another user's file is never replaced, nor written through a link. The old file is
// then left whole.
bool save_config();

} // namespace ws_server
