#include "client_state.h"

#include "log.h"
#include "own_file.h"
#include "sync.h"

#include <QByteArray>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace ws_server {

bool LOGGING_ENABLED = false;

std::mutex STATE_MUTEX;

namespace {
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

void default_animation_hook(const AnimationEvent& event) {
    set_animation_state(&event);
}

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
        StateLock lock;
        VTS_URL = DEFAULT_VTS_URL;
        AUTH_TOKEN.reset();
    }
    clear_learned_state();
    update_expression_states = default_expression_hook;
    update_animation_states = default_animation_hook;
    refresh_ui = [] {};
    init_logging(LOGGING_ENABLED);
}

void save_model_list(std::vector<ModelRecord> model_list) {
    StateLock lock;
    MODEL_LIST_VAR = std::move(model_list);
}

void append_hotkeys(HotkeyCatalogueEntry entry) {
    StateLock lock;
    HOTKEYS_VAR.push_back(std::move(entry));
}

void update_model_info(std::string model_name, std::string model_id) {
    StateLock lock;
    MODEL_NAME = std::move(model_name);
    MODEL_ID = std::move(model_id);
}

void set_animation_state(const AnimationEvent* event) {
    StateLock lock;
    ANIMATION_STATE.clear();
    if (event) {
        ANIMATION_STATE.push_back({event->animationName, event->animationEventType, event->animationLength,
                                   event->isIdleAnimation});
    }
}

bool load_config() {
    const std::string failure = std::string("Cannot load ") + CONFIG_FILE + ": ";
    std::string bytes;
    std::string error;
    switch (read_own_file(CONFIG_FILE, MAX_CONFIG_BYTES, bytes, error)) {
    case OwnFileRead::absent:
        log_warning("No configuration file found. Proceeding without loading.");
        return true;
    case OwnFileRead::refused:
        log_error(failure + error);
        return false;
    case OwnFileRead::read:
        break;
    }
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        log_error(failure + "it begins with a UTF-8 byte-order mark, which JSON does not allow");
        note_unusable_config(bytes);
        return false;
    }
    nlohmann::json config;
    try {
        config = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception& e) { // parse_error, or out_of_range for a number like 1e400
        log_error(failure + "it is not valid JSON (" + e.what() + ")");
        note_unusable_config(bytes);
        return false;
    }
    if (!config.is_object()) {
        log_error(failure + "it is not a JSON object");
        note_unusable_config(bytes);
        return false;
    }
    {
        StateLock lock;
        // A token that is not text (null included) counts as none: a new one is asked for.
        const auto token = config.find("authenticationToken");
        if (token != config.end() && token->is_string()) {
            AUTH_TOKEN = token->get<std::string>();
        } else {
            AUTH_TOKEN.reset();
        }
        const auto url = config.find("api_url");
        if (url != config.end() && url->is_string()) {
            VTS_URL = url->get<std::string>();
        }
    }
    read_settings(bytes);
    log_info(std::string("Loaded configuration from ") + CONFIG_FILE);
    return true;
}

namespace {

std::string config_text() {
    nlohmann::json token;
    std::string url;
    {
        StateLock lock;
        if (AUTH_TOKEN) {
            token = *AUTH_TOKEN;
        }
        url = VTS_URL;
    }
    const auto value = [](const nlohmann::json& v) {
        return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    return "{\n    \"authenticationToken\": " + value(token) + ",\n    \"api_url\": " + value(url) +
           kept_config_lines() + "\n}";
}

} // namespace

bool save_config() {
    const QString path = QString::fromUtf8(CONFIG_FILE);
    const std::string failure = std::string("Cannot save ") + CONFIG_FILE + ": ";
    std::string error;
    if (!may_replace_own_file(CONFIG_FILE, error)) {
        log_error(failure + error);
        return false;
    }
    QSaveFile file(path);
    // Unbuffered, so that a write the disk refuses fails here rather than unnoticed in close().
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        log_error(failure + file.errorString().toStdString());
        return false;
    }
    // The file holds the token, so it is owner-only from its first byte.
    if (!make_owner_only(file, error)) {
        log_error(failure + error);
        return false;
    }
    const std::string text = config_text();
    errno = 0;
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        // The system's reason (a full disk says so); Qt reports such a write as an unknown error.
        const int reason = errno;
        log_error(failure + (reason != 0 ? std::strerror(reason) : file.errorString().toStdString()));
        return false;
    }
    if (!file.commit()) {
        log_error(failure + file.errorString().toStdString());
        return false;
    }
    log_info(std::string("Saved configuration to ") + CONFIG_FILE);
    return true;
}

} // namespace ws_server
