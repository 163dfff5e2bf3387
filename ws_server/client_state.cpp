/*
 * Keeps the client's process-wide state and the functions that update it. Every updater takes
 * STATE_MUTEX through StateLock. StateLock also counts, per thread, how many of these locks are
 * held, so debug builds can abort when a send or a hook would start under the lock. init_client
 * resets values in a fixed order: the endpoint and token, then the learned state, then the hooks.
 * It then resets config, mode, connection and logging with no lock held.
 */
#include "client_state.h"

#include "connection.h"
#include "log.h"
#include "mode.h"

#include <cstdio>
#include <cstdlib>

namespace ws_server {

bool LOGGING_ENABLED = false;

std::mutex STATE_MUTEX;

namespace {
// Changed only by StateLock. It is raised after the mutex is acquired and lowered in the
// destructor body, which runs before lock_ releases the mutex.
thread_local int STATE_LOCKS_HELD = 0; // by this thread, through StateLock
} // namespace

StateLock::StateLock() : lock_(STATE_MUTEX) {
    ++STATE_LOCKS_HELD;
}

StateLock::~StateLock() {
    --STATE_LOCKS_HELD;
}

void check_state_unlocked([[maybe_unused]] const char* what) {
#ifndef NDEBUG
    // Only locks taken through StateLock are counted, so a direct lock of STATE_MUTEX passes this
    // check unseen.
    if (STATE_LOCKS_HELD > 0) {
        std::fprintf(stderr, "Lock order broken: STATE_MUTEX is held while taking %s\n", what);
        std::abort();
    }
#endif
}
std::string VTS_URL = DEFAULT_VTS_URL;
std::optional<std::string> AUTH_TOKEN;
std::string MODEL_NAME;
std::string MODEL_ID;
std::vector<ModelRecord> MODEL_LIST_VAR;
std::vector<HotkeyCatalogueEntry> HOTKEYS_VAR;
std::vector<ExpressionStatePair> EXPRESSION_STATE;
std::vector<AnimationStateRecord> ANIMATION_STATE;
bool ui_refresh_needed = false;

namespace {

// Builds one pair per hotkey name that an expression is used in. An expression used in two hotkeys
// gives two pairs with the same active flag, and one used in none gives no pair. The list is built
// before locking, so the lock is held only for the move.
void default_expression_hook(const std::vector<ExpressionRecord>& expressions) {
    std::vector<ExpressionStatePair> pairs;
    for (const auto& expression : expressions) {
        for (const auto& name : expression.usedInHotkeys) {
            pairs.push_back({name, expression.active});
        }
    }
    StateLock lock;
    EXPRESSION_STATE = std::move(pairs);
}

// The dispatcher keeps ANIMATION_STATE itself, before any animation hook runs.
void default_animation_hook(const AnimationEvent&) {}

} // namespace

std::function<void(const std::vector<ExpressionRecord>&)> update_expression_states = default_expression_hook;
std::function<void(const AnimationEvent&)> update_animation_states = default_animation_hook;
std::function<void()> refresh_ui = [] {};

void clear_learned_state() {
    StateLock lock;
    MODEL_NAME.clear();
    MODEL_ID.clear();
    MODEL_LIST_VAR.clear();
    HOTKEYS_VAR.clear();
    EXPRESSION_STATE.clear();
    ANIMATION_STATE.clear();
    ui_refresh_needed = false;
}

void init_client() {
    {
        // Separate lock blocks are needed because clear_learned_state takes STATE_MUTEX itself,
        // and std::mutex is not recursive, so holding it across that call would deadlock.
        StateLock lock;
        VTS_URL = DEFAULT_VTS_URL;
        AUTH_TOKEN.reset();
    }
    clear_learned_state();
    {
        StateLock lock;
        update_expression_states = default_expression_hook;
        update_animation_states = default_animation_hook;
        refresh_ui = [] {};
    }
    reset_config();
    reset_mode();
    reset_connection();
    apply_logging(Settings{});
}

void save_model_list(std::vector<ModelRecord> model_list) {
    StateLock lock;
    MODEL_LIST_VAR = std::move(model_list);
}

void append_hotkeys(HotkeyCatalogueEntry entry) {
    StateLock lock;
    HOTKEYS_VAR.push_back(std::move(entry));
}

void replace_hotkeys(HotkeyCatalogueEntry entry) {
    StateLock lock;
    // Linear search by modelID; only the first matching entry is replaced, so later duplicates
    // added by append_hotkeys stay.
    for (auto& kept : HOTKEYS_VAR) {
        if (kept.modelID == entry.modelID) {
            kept = std::move(entry);
            return;
        }
    }
    HOTKEYS_VAR.push_back(std::move(entry));
}

std::string vts_url() {
    StateLock lock;
    return VTS_URL;
}

void set_refresh_needed() {
    StateLock lock;
    ui_refresh_needed = true;
}

bool refresh_needed() {
    StateLock lock;
    return ui_refresh_needed;
}

void clear_refresh_needed() {
    StateLock lock;
    ui_refresh_needed = false;
}

bool forget_current_model(const std::string& model_id) {
    StateLock lock;
    // While no model is current MODEL_ID is empty, so an empty model_id also returns true.
    if (model_id != MODEL_ID) {
        return false;
    }
    MODEL_NAME.clear();
    MODEL_ID.clear();
    return true;
}

bool knows_model(const std::string& model_id) {
    StateLock lock;
    for (const auto& model : MODEL_LIST_VAR) {
        if (model.modelID == model_id) {
            return true;
        }
    }
    return false;
}

void update_model_info(std::string model_name, std::string model_id) {
    StateLock lock;
    MODEL_NAME = std::move(model_name);
    MODEL_ID = std::move(model_id);
}

void set_animation_state(const AnimationEvent* event) {
    StateLock lock;
    // Clearing first keeps at most one record, and a null event leaves the list empty.
    ANIMATION_STATE.clear();
    if (event) {
        ANIMATION_STATE.push_back({event->animationName, event->animationEventType, event->animationLength,
                                   event->isIdleAnimation});
    }
}

} // namespace ws_server
