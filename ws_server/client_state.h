// The client state: one process-wide set of values, its updaters, and the three hooks through
// which the front end hears news. The file that keeps the token between runs is config.h's.
//
// Threads: the network thread writes every value; the UI thread reads MODEL_LIST_VAR,
// MODEL_NAME, MODEL_ID and HOTKEYS_VAR. STATE_MUTEX guards all values below it. It is taken for
// each update and each read, and never held while sending or while a hook runs.
#pragma once

#include "config.h"
#include "records.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ws_server {

inline constexpr const char* PLUGIN_NAME = "Quorvex";
inline constexpr const char* PLUGIN_DEVELOPER = "Tamberlow";
inline constexpr const char* DEFAULT_VTS_URL = "ws://127.0.0.1:8001";

// The built-in switch of the info lines: off. init_client hands it to the logger; the file's
// `logging` setting turns them on for the run that reads it (config.h).
extern bool LOGGING_ENABLED;

// Lock order: SEND_MUTEX (the send path's, connection.cpp) before STATE_MUTEX. A request's builder
// runs under SEND_MUTEX and may take STATE_MUTEX, so STATE_MUTEX is never held while sending.
// Take it through StateLock, which lets debug builds check that order.
extern std::mutex STATE_MUTEX;
extern std::string VTS_URL;
extern std::optional<std::string> AUTH_TOKEN;
extern std::string MODEL_NAME;
extern std::string MODEL_ID;
extern std::vector<ModelRecord> MODEL_LIST_VAR;
extern std::vector<HotkeyCatalogueEntry> HOTKEYS_VAR; // arrival order; see append_hotkeys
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
// The dispatcher has replaced ANIMATION_STATE with the event's record before this hook runs.
extern std::function<void(const AnimationEvent&)> update_animation_states;
extern std::function<void()> refresh_ui;

// Gives the whole client its initial values: the client state, the default hooks, the
// configuration's settings, the specified mode and a connection not started; sets up logging.
// Before the client starts, or once it has ended.
void init_client();
// Empties what the client has learned from the host; the token and the endpoint stay.
void clear_learned_state();

// State updaters, called on the network thread; each takes STATE_MUTEX itself. append_hotkeys
// adds an entry and never replaces one: readers take the earliest entry of a model.
void save_model_list(std::vector<ModelRecord> model_list);
void append_hotkeys(HotkeyCatalogueEntry entry);
// Replaces the model's entry of the catalogue, or appends it when the model has none yet.
void replace_hotkeys(HotkeyCatalogueEntry entry);
void update_model_info(std::string model_name, std::string model_id);
// VTS_URL, read under STATE_MUTEX. Any thread.
std::string vts_url();
// Replaces ANIMATION_STATE by the record of one event, or empties it when there is none.
void set_animation_state(const AnimationEvent* event);
// The deferred refresh: set by what changes the board, read and cleared by the expression state.
void set_refresh_needed();
bool refresh_needed();
void clear_refresh_needed();
// Empties MODEL_NAME and MODEL_ID when `model_id` is the current model's; true when it was.
bool forget_current_model(const std::string& model_id);
// Whether MODEL_LIST_VAR has a model with this ID.
bool knows_model(const std::string& model_id);

} // namespace ws_server
