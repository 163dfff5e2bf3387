#include "client_state.h"

#include "log.h"
#include "sync.h"

#include <QByteArray>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace ws_server {

bool LOGGING_ENABLED = false;

std::mutex STATE_MUTEX;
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
    std::lock_guard lock(STATE_MUTEX);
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
    std::lock_guard lock(STATE_MUTEX);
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
        std::lock_guard lock(STATE_MUTEX);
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
    std::lock_guard lock(STATE_MUTEX);
    MODEL_LIST_VAR = std::move(model_list);
}

void append_hotkeys(HotkeyCatalogueEntry entry) {
    std::lock_guard lock(STATE_MUTEX);
    HOTKEYS_VAR.push_back(std::move(entry));
}

void update_model_info(std::string model_name, std::string model_id) {
    std::lock_guard lock(STATE_MUTEX);
    MODEL_NAME = std::move(model_name);
    MODEL_ID = std::move(model_id);
}

void set_animation_state(const AnimationEvent* event) {
    std::lock_guard lock(STATE_MUTEX);
    ANIMATION_STATE.clear();
    if (event) {
        ANIMATION_STATE.push_back({event->animationName, event->animationEventType, event->animationLength,
                                   event->isIdleAnimation});
    }
}

namespace {

// A file descriptor that closes itself.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What a file that is not a regular one is.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "something else";
}

// What stands at CONFIG_FILE: whether anything does, whether it is a link and whose, and the
// file itself (through the link).
struct Entry {
    bool exists = false;
    bool link = false;
    uid_t link_owner = 0;
    struct stat target {};
};

// Why the entry is not this user's own regular file (through this user's own link), or nothing.
std::optional<std::string> not_own(const Entry& entry) {
    const uid_t me = ::geteuid();
    if (entry.link && entry.link_owner != me) {
        return "it is a symbolic link of another user (uid " + std::to_string(entry.link_owner) + ")";
    }
    const std::string it = entry.link ? "what its symbolic link names" : "it";
    const struct stat& st = entry.target;
    if (!S_ISREG(st.st_mode)) {
        return it + " is " + kind_of(st.st_mode) + ", not a regular file";
    }
    if (st.st_uid != me) {
        return it + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    }
    return std::nullopt;
}

// Why others could have changed the file, or nothing.
std::optional<std::string> writable_by_others(const Entry& entry) {
    const mode_t mode = entry.target.st_mode;
    if ((mode & (S_IWGRP | S_IWOTH)) == 0) {
        return std::nullopt;
    }
    return std::string(entry.link ? "what its symbolic link names" : "it") +
           " may be written by others (mode " + mode_text(mode) + "; chmod go-w " + CONFIG_FILE + ")";
}

// Looks at CONFIG_FILE without opening it. False, with `error` set, when it cannot be looked at.
bool look(Entry& entry, std::string& error) {
    struct stat st {};
    if (::lstat(CONFIG_FILE, &st) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = std::strerror(errno);
        return false;
    }
    entry.exists = true;
    entry.link = S_ISLNK(st.st_mode);
    entry.link_owner = st.st_uid;
    entry.target = st;
    if (entry.link && ::stat(CONFIG_FILE, &entry.target) != 0) {
        error = errno == ENOENT ? std::string("it is a symbolic link to nothing")
                                : std::string("its symbolic link: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Opens what was looked at, without waiting (a named pipe put there since must not hang us) and
// without following a link that was not there when it was looked at; then makes sure that the
// file opened is the one that was judged.
bool open_judged(const Entry& entry, Descriptor& file, std::string& error) {
    file.fd = ::open(CONFIG_FILE, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (entry.link ? 0 : O_NOFOLLOW));
    if (file.fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0 || opened.st_dev != entry.target.st_dev ||
        opened.st_ino != entry.target.st_ino) {
        error = "it was replaced while it was opened";
        return false;
    }
    return true;
}

} // namespace

bool load_config() {
    const std::string failure = std::string("Cannot load ") + CONFIG_FILE + ": ";
    Entry entry;
    std::string error;
    if (!look(entry, error)) {
        log_error(failure + error);
        return false;
    }
    if (!entry.exists) {
        log_warning("No configuration file found. Proceeding without loading.");
        return true;
    }
    if (const auto why = not_own(entry)) {
        log_error(failure + *why);
        return false;
    }
    if (const auto why = writable_by_others(entry)) {
        log_error(failure + *why);
        return false;
    }
    if (entry.target.st_size > MAX_CONFIG_BYTES) {
        log_error(failure + "it has " + std::to_string(entry.target.st_size) + " bytes, more than the " +
                  std::to_string(MAX_CONFIG_BYTES) + " a configuration may have");
        return false;
    }
    Descriptor file;
    if (!open_judged(entry, file, error)) {
        log_error(failure + error);
        return false;
    }
    // One byte more than the bound may hold tells a file that has grown since it was judged.
    std::string bytes(static_cast<size_t>(MAX_CONFIG_BYTES) + 1, '\0');
    size_t size = 0;
    while (size < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + size, bytes.size() - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            log_error(failure + std::strerror(errno));
            return false;
        }
        if (n == 0) {
            break;
        }
        size += static_cast<size_t>(n);
    }
    if (size > static_cast<size_t>(MAX_CONFIG_BYTES)) {
        log_error(failure + "it has grown past the " + std::to_string(MAX_CONFIG_BYTES) +
                  " bytes a configuration may have");
        return false;
    }
    bytes.resize(size);
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        log_error(failure + "it begins with a UTF-8 byte-order mark, which JSON does not allow");
        return false;
    }
    nlohmann::json config;
    try {
        config = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception& e) { // parse_error, or out_of_range for a number like 1e400
        log_error(failure + "it is not valid JSON (" + e.what() + ")");
        return false;
    }
    if (!config.is_object()) {
        log_error(failure + "it is not a JSON object");
        return false;
    }
    {
        std::lock_guard lock(STATE_MUTEX);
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
        std::lock_guard lock(STATE_MUTEX);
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
    // Only this user's own file is replaced, and written through a link only when the link is
    // this user's too: QSaveFile follows links, and would create the file a dangling one names.
    Entry entry;
    std::string error;
    if (!look(entry, error)) {
        log_error(failure + error);
        return false;
    }
    if (entry.exists) {
        if (const auto why = not_own(entry)) {
            log_error(failure + *why);
            return false;
        }
        Descriptor old;
        if (!open_judged(entry, old, error)) {
            log_error(failure + error);
            return false;
        }
    }
    QSaveFile file(path);
    // Unbuffered, so that a write the disk refuses fails here rather than unnoticed in close().
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        log_error(failure + file.errorString().toStdString());
        return false;
    }
    // The file holds the token, so it is owner-only from its first byte: the temporary file gets
    // its mode before anything is written to it (the process umask is left alone, so files that
    // other threads create meanwhile keep their mode, and the old file is untouched until the
    // rename replaces it).
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        log_error(failure + std::strerror(errno));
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
