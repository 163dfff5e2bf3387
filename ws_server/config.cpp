#include "config.h"

#include "client_state.h"
#include "log.h"
#include "own_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace ws_server {
namespace {

using nlohmann::ordered_json;

// What the last load_config found, written on the network thread and read by any; guarded by
// STATE_MUTEX. KEPT_MEMBERS: the members beyond the token and the URL, in file order, each as its
// name and its value written out.
Settings SETTINGS_READ;
std::vector<std::pair<std::string, std::string>> KEPT_MEMBERS;
// Set once the user has switched a setting in the front end: from then on the file keeps its
// members whatever the settings say.
bool SWITCHED_BY_USER = false;
// Set when the file was read but is not a JSON object: a switch must not replace what the user
// has to correct (it may hold the token).
bool FILE_UNUSABLE = false;

// The endpoint that granted AUTH_TOKEN, the one the client connects to (unset: VTS_URL, as before
// any pick), and the tokens that other endpoints granted, by endpoint, the one used longest ago
// first; none of these is TOKEN_ENDPOINT's, but while its connection goes to an instance that has
// granted none (use_token_of). Guarded by STATE_MUTEX; written on the network thread (a
// connection, a token granted) and by a pick (save_endpoint).
using KeptTokens = std::vector<std::pair<std::string, std::string>>; // by key, the one used longest ago first
std::optional<std::string> TOKEN_ENDPOINT;
KeptTokens OTHER_TOKENS;

// The instances of VTube Studio: the one that a pick made api_url (this run: the connections to
// api_url go to that instance), the one that AUTH_TOKEN's connection goes to (none: a connection to
// an endpoint, as at the start, which cannot tell the instance listening there), and the tokens
// that instances granted, by instanceID, the one used longest ago first (the connection's own among
// them). TOKEN_ACCEPTED: the host authenticated AUTH_TOKEN's connection with it. Guarded by
// STATE_MUTEX; written on the network thread and by a pick, as above.
struct Picked {
    std::string url;
    std::string instance_id;
};
std::optional<Picked> PICKED;
std::optional<std::string> TOKEN_INSTANCE;
KeptTokens INSTANCE_TOKENS;
bool TOKEN_ACCEPTED = false;

constexpr const char* INSTANCE_TOKENS_MEMBER = "instance_tokens";

// The members that the file holds for the client itself; every other one is a setting or a front
// end's.
bool is_clients_member(std::string_view name) {
    return name == "authenticationToken" || name == "api_url" || name == "tokens" ||
           name == INSTANCE_TOKENS_MEMBER;
}

// Under STATE_MUTEX.
const std::string& token_endpoint() {
    return TOKEN_ENDPOINT ? *TOKEN_ENDPOINT : VTS_URL;
}

// Under STATE_MUTEX: the token that `kept` has for `key`, taken out of the list when `take`.
std::optional<std::string> kept_token(KeptTokens& kept, const std::string& key, bool take) {
    const auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& one) { return one.first == key; });
    if (it == kept.end()) {
        return std::nullopt;
    }
    std::string token = it->second;
    if (take) {
        kept.erase(it);
    }
    return token;
}

// Under STATE_MUTEX: keeps `token` for `key`, as the one used last, with at most `most` kept.
void keep_token(KeptTokens& kept, const std::string& key, const std::string& token, size_t most) {
    kept_token(kept, key, true);
    kept.emplace_back(key, token);
    while (kept.size() > most) {
        kept.erase(kept.begin());
    }
}

// Under STATE_MUTEX: the token kept for an endpoint other than TOKEN_ENDPOINT (or for it, while its
// connection goes to an instance that granted none), taken out of the list when `take`.
std::optional<std::string> other_token(const std::string& endpoint, bool take) {
    return kept_token(OTHER_TOKENS, endpoint, take);
}

// Under STATE_MUTEX: keeps `token` for `endpoint`, as the one used last.
void keep_other_token(const std::string& endpoint, const std::string& token) {
    keep_token(OTHER_TOKENS, endpoint, token, MAX_KEPT_TOKENS - 1); // with TOKEN_ENDPOINT's, MAX_KEPT_TOKENS
}

// Under STATE_MUTEX: the token that api_url's endpoint granted, as the file writes it. While a
// connection to api_url goes to an instance that has granted none, the endpoint's own stays.
std::optional<std::string> token_of_api_url() {
    if (VTS_URL == token_endpoint() && AUTH_TOKEN) {
        return AUTH_TOKEN;
    }
    return other_token(VTS_URL, false);
}

// The file's `instance_tokens`: the tokens that instances granted, by instanceID, in file order
// (the one used longest ago first), at most MAX_KEPT_TOKENS of them, the last. An entry that is not
// an ID of 1 to MAX_INSTANCE_ID_BYTES bytes with a token of 1 to MAX_TOKEN_BYTES is ignored: one
// warning line says how many were, and never quotes a token.
KeptTokens read_instance_tokens(const ordered_json& config) {
    KeptTokens kept;
    const auto member = config.find(INSTANCE_TOKENS_MEMBER);
    if (member == config.end()) {
        return kept;
    }
    const std::string where = std::string(INSTANCE_TOKENS_MEMBER) + " in " + CONFIG_FILE;
    if (!member->is_object()) {
        log_warning("Ignored " + where + ": it is not a JSON object of instance IDs and their tokens");
        return kept;
    }
    size_t ignored = 0;
    for (const auto& [id, token] : member->items()) {
        const bool usable = !id.empty() && id.size() <= MAX_INSTANCE_ID_BYTES && token.is_string() &&
                            !token.get_ref<const std::string&>().empty() &&
                            token.get_ref<const std::string&>().size() <= MAX_TOKEN_BYTES;
        if (!usable) {
            ++ignored;
            continue;
        }
        keep_token(kept, id, token.get<std::string>(), MAX_KEPT_TOKENS);
    }
    if (ignored > 0) {
        log_warning("Ignored " + std::to_string(ignored) + (ignored == 1 ? " entry" : " entries") + " of " +
                    where + ": each is an instance ID of 1 to " + std::to_string(MAX_INSTANCE_ID_BYTES) +
                    " bytes with a token of 1 to " + std::to_string(MAX_TOKEN_BYTES) + " bytes");
    }
    return kept;
}

// The file's `tokens` and `authenticationToken`: OTHER_TOKENS (in file order, api_url's taken out)
// and AUTH_TOKEN, api_url's. A token that the file records as another endpoint's is never api_url's.
void read_tokens(const ordered_json& config) {
    std::vector<std::pair<std::string, std::string>> granted;
    const auto tokens = config.find("tokens");
    if (tokens != config.end() && tokens->is_object()) {
        for (const auto& [endpoint, token] : tokens->items()) {
            if (token.is_string() && !token.get_ref<const std::string&>().empty()) {
                granted.emplace_back(endpoint, token.get<std::string>());
            }
        }
    }
    const auto token = config.find("authenticationToken");
    std::optional<std::string> written;
    if (token != config.end() && token->is_string()) {
        written = token->get<std::string>();
    }
    KeptTokens instances = read_instance_tokens(config);
    StateLock lock;
    TOKEN_ENDPOINT.reset();
    OTHER_TOKENS.clear();
    INSTANCE_TOKENS = std::move(instances);
    // A token that is not text (null included) counts as none: a new one is asked for.
    AUTH_TOKEN.reset();
    bool granted_elsewhere = false;
    for (const auto& [endpoint, kept] : granted) {
        if (endpoint == VTS_URL) {
            AUTH_TOKEN = kept;
        } else {
            keep_other_token(endpoint, kept);
            granted_elsewhere = granted_elsewhere || kept == written;
        }
    }
    if (!AUTH_TOKEN && !granted_elsewhere) {
        AUTH_TOKEN = std::move(written);
    }
}

// One save at a time: the network thread saves a new token, the UI thread a member of its own.
// Taken before STATE_MUTEX.
std::mutex SAVE_MUTEX;

bool any_setting_on(const Settings& settings) {
    for (const auto& setting : SETTINGS) {
        if (settings.*setting.value) {
            return true;
        }
    }
    return false;
}

std::string value_text(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// "line L, column C" of the last byte that the parser read (`byte`, counted from 1; just past the
// end when the file ended early), or of the last one before it when that is a line break: the
// line a reader looks at is the one that went wrong.
std::string position(std::string_view text, size_t byte) {
    size_t at = std::min(byte > 0 ? byte - 1 : 0, text.size());
    while (at > 0 && at < text.size() && (text[at] == '\n' || text[at] == '\r')) {
        --at;
    }
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1);
}

// The parser's account of an error quotes what it last read, which may be the token. What is
// said instead: where, from the position the account gives, and what was expected there, in
// words chosen from a fixed list. Nothing of the file is repeated.
std::string parse_failure(std::string_view text, const ordered_json::exception& error) {
    const std::string_view account = error.what();
    if (error.id == 406) { // out_of_range: a number beyond a double's range
        return "a number in it is too large";
    }
    std::string where;
    if (const auto* parse_error = dynamic_cast<const ordered_json::parse_error*>(&error)) {
        where = position(text, parse_error->byte) + ": ";
    }
    // The token the parser expected comes last in its account, after what it read.
    static const std::pair<const char*, const char*> expected_tokens[] = {
        {"; expected end of input", "nothing after the closing brace"},
        {"; expected '}'", "a comma or the closing brace"},
        {"; expected ']'", "a comma or the closing bracket"},
        {"; expected ':'", "a colon after the member's name"},
        {"; expected string literal", "a member's name in double quotes"},
        {"; expected '[', '{', or a literal", "a value"},
    };
    // Otherwise the scanner's own reason, before what it read.
    static const std::pair<const char*, const char*> scanner_reasons[] = {
        {"missing closing quote", "a closing double quote at the end of a text"},
        {"control character", "an escape such as \\n instead of a line break or control character in a text"},
        {"ill-formed UTF-8", "text in UTF-8"},
        {"forbidden character after backslash", "one of \" \\ / b f n r t u after a backslash"},
        {"must be followed by 4 hex digits", "four hexadecimal digits after \\u"},
        {"surrogate", "a pair of \\u escapes for a character beyond U+FFFF"},
        {"invalid number", "a number"},
        {"invalid comment", "no comments: JSON has none"},
        {"invalid literal", "true, false, null, a number, a text in double quotes, [ or {"},
    };
    const std::string_view head = account.substr(0, account.find("; last read: "));
    std::string expected = "valid JSON";
    bool found = false;
    for (const auto& [suffix, words] : expected_tokens) {
        if (ends_with(account, suffix)) {
            expected = words;
            found = true;
            break;
        }
    }
    for (size_t i = 0; !found && i < std::size(scanner_reasons); ++i) {
        if (head.find(scanner_reasons[i].first) != std::string_view::npos) {
            expected = scanner_reasons[i].second;
            found = true;
        }
    }
    const bool early_end = head.find("unexpected end of input") != std::string_view::npos ||
                           head.find("missing closing quote") != std::string_view::npos;
    return where + (early_end ? "the file ends too early: expected " : "expected ") + expected;
}

// Settings and members of a file that is a JSON object, stored for current_settings and
// save_config.
void keep_what_the_file_holds(const ordered_json& config) {
    Settings settings;
    for (const auto& setting : SETTINGS) {
        const auto it = config.find(setting.name);
        settings.*setting.value = it != config.end() && it->is_boolean() && it->get<bool>();
    }
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& [name, value] : config.items()) {
        if (!is_clients_member(name)) {
            kept.emplace_back(name, value_text(value));
        }
    }
    StateLock lock;
    SETTINGS_READ = settings;
    KEPT_MEMBERS = std::move(kept);
}

// A file read but unusable: the settings that its text plainly turns on, nothing kept.
void note_unusable(std::string_view bytes) {
    Settings settings;
    for (const auto& setting : SETTINGS) {
        settings.*setting.value = text_sets_true(bytes, setting.name);
    }
    StateLock lock;
    SETTINGS_READ = settings;
    FILE_UNUSABLE = true;
}

std::string config_text() {
    nlohmann::json token;
    std::string url;
    std::string kept;
    {
        StateLock lock;
        if (const auto api_urls = token_of_api_url()) {
            token = *api_urls;
        }
        url = VTS_URL;
        if (any_setting_on(SETTINGS_READ) || SWITCHED_BY_USER) {
            // The tokens by endpoint, when one is another endpoint's than api_url: TOKEN_ENDPOINT's
            // last, as the one used last.
            if (!OTHER_TOKENS.empty() || token_endpoint() != VTS_URL) {
                ordered_json tokens = ordered_json::object();
                for (const auto& [endpoint, granted] : OTHER_TOKENS) {
                    tokens[endpoint] = granted;
                }
                if (AUTH_TOKEN && !AUTH_TOKEN->empty()) {
                    tokens[token_endpoint()] = *AUTH_TOKEN;
                }
                if (!tokens.empty()) {
                    kept += ",\n    \"tokens\": " + value_text(tokens);
                }
            }
            if (!INSTANCE_TOKENS.empty()) {
                ordered_json tokens = ordered_json::object();
                for (const auto& [instance, granted] : INSTANCE_TOKENS) {
                    tokens[instance] = granted;
                }
                kept +=
                    ",\n    " + value_text(ordered_json(INSTANCE_TOKENS_MEMBER)) + ": " + value_text(tokens);
            }
            for (const auto& [name, value] : KEPT_MEMBERS) {
                kept += ",\n    " + value_text(ordered_json(name)) + ": " + value;
            }
        }
    }
    const auto value = [](const nlohmann::json& v) {
        return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    return "{\n    \"authenticationToken\": " + value(token) + ",\n    \"api_url\": " + value(url) + kept +
           "\n}";
}

} // namespace

void reset_config() {
    StateLock lock;
    SETTINGS_READ = Settings{};
    KEPT_MEMBERS.clear();
    SWITCHED_BY_USER = false;
    FILE_UNUSABLE = false;
    TOKEN_ENDPOINT.reset();
    OTHER_TOKENS.clear();
    PICKED.reset();
    TOKEN_INSTANCE.reset();
    INSTANCE_TOKENS.clear();
    TOKEN_ACCEPTED = false;
}

std::string kept_member(std::string_view name) {
    StateLock lock;
    for (const auto& [member, value] : KEPT_MEMBERS) {
        if (member == name) {
            return value;
        }
    }
    return {};
}

namespace {

// Under STATE_MUTEX.
void set_kept_member(std::string_view name, const std::string& value_json) {
    auto it = std::find_if(KEPT_MEMBERS.begin(), KEPT_MEMBERS.end(),
                           [&](const auto& member) { return member.first == name; });
    if (it == KEPT_MEMBERS.end()) {
        KEPT_MEMBERS.emplace_back(std::string(name), value_json);
    } else {
        it->second = value_json;
    }
}

} // namespace

bool save_member(const std::string& name, const std::string& value_json) {
    {
        StateLock lock;
        if (is_clients_member(name) || (!any_setting_on(SETTINGS_READ) && !SWITCHED_BY_USER)) {
            return false;
        }
    }
    ordered_json value = ordered_json::parse(value_json, nullptr, false);
    if (value.is_discarded()) {
        log_error(std::string("Cannot save ") + CONFIG_FILE + ": the value of " + cut_text(name) +
                  " is not JSON");
        return false;
    }
    // A list's texts are bounded one by one: those past the bound are left out, the rest kept.
    if (value.is_array()) {
        const auto too_long = [](const ordered_json& text) {
            return text.is_string() && text.get_ref<const std::string&>().size() > MAX_KEPT_TEXT_BYTES;
        };
        const auto left_out = std::count_if(value.begin(), value.end(), too_long);
        if (left_out > 0) {
            auto& list = value.get_ref<ordered_json::array_t&>();
            list.erase(std::remove_if(list.begin(), list.end(), too_long), list.end());
            log_warning("Left out of " + cut_text(name) + " in " + CONFIG_FILE + ": " +
                        std::to_string(left_out) + (left_out == 1 ? " text" : " texts") + " of more than " +
                        std::to_string(MAX_KEPT_TEXT_BYTES) + " bytes");
        }
    }
    std::vector<std::pair<std::string, std::string>> members_before;
    {
        StateLock lock;
        members_before = KEPT_MEMBERS;
        set_kept_member(name, value_text(value));
    }
    if (save_config()) {
        return true;
    }
    StateLock lock;
    KEPT_MEMBERS = std::move(members_before);
    return false;
}

void use_token_of(const std::string& endpoint) {
    StateLock lock;
    TOKEN_ACCEPTED = false;
    std::optional<std::string> instance;
    if (PICKED && PICKED->url == endpoint) {
        instance = PICKED->instance_id;
    }
    const std::string before = token_endpoint();
    if (endpoint == before && instance == TOKEN_INSTANCE) {
        TOKEN_ENDPOINT = endpoint;
        return;
    }
    // The token of the connection before stays its endpoint's (an instance's is kept as granted).
    if (AUTH_TOKEN && !AUTH_TOKEN->empty()) {
        keep_other_token(before, *AUTH_TOKEN);
    }
    TOKEN_ENDPOINT = endpoint;
    TOKEN_INSTANCE = instance;
    if (!instance) {
        AUTH_TOKEN = other_token(endpoint, true);
        return;
    }
    // What this instance granted, and never the endpoint's: another instance may have granted that.
    // The endpoint's stays kept for it while the instance has none.
    AUTH_TOKEN = kept_token(INSTANCE_TOKENS, *instance, false);
    if (AUTH_TOKEN) {
        keep_token(INSTANCE_TOKENS, *instance, *AUTH_TOKEN, MAX_KEPT_TOKENS);
        other_token(endpoint, true);
    }
}

void token_accepted() {
    StateLock lock;
    TOKEN_ACCEPTED = true;
}

bool save_token(std::string token) {
    if (token.size() > MAX_TOKEN_BYTES) {
        log_error("Refused the token that VTube Studio sent: it has " + std::to_string(token.size()) +
                  " bytes, more than the " + std::to_string(MAX_TOKEN_BYTES) +
                  " of a token; it is not stored");
        return false;
    }
    {
        StateLock lock;
        TOKEN_ACCEPTED = false;
        if (TOKEN_INSTANCE) {
            // This instance's alone (and its endpoint's, written as AUTH_TOKEN): the others' stay.
            keep_token(INSTANCE_TOKENS, *TOKEN_INSTANCE, token, MAX_KEPT_TOKENS);
            other_token(token_endpoint(), true);
        }
        AUTH_TOKEN = std::move(token);
    }
    return save_config();
}

bool save_endpoint(const InstancePick& pick) {
    std::string before;
    std::optional<Picked> picked_before;
    KeptTokens instances_before;
    bool switched_before = false;
    bool unusable = false;
    {
        StateLock lock;
        unusable = FILE_UNUSABLE;
        if (!unusable) {
            before = VTS_URL;
            picked_before = PICKED;
            instances_before = INSTANCE_TOKENS;
            switched_before = SWITCHED_BY_USER;
            // The token stays the one of the endpoint that granted it, connected to or not; this
            // stays so when the save fails, and means the same with the endpoint as it was.
            TOKEN_ENDPOINT = token_endpoint();
            // The connection that the pick leaves went to an endpoint where one instance alone is
            // heard, which took its token: that instance has it, unless it granted one of its own.
            for (const auto& [url, id] : pick.heard_alone) {
                if (url == token_endpoint() && !TOKEN_INSTANCE && TOKEN_ACCEPTED && AUTH_TOKEN &&
                    !AUTH_TOKEN->empty() && !kept_token(INSTANCE_TOKENS, id, false)) {
                    keep_token(INSTANCE_TOKENS, id, *AUTH_TOKEN, MAX_KEPT_TOKENS);
                }
            }
            VTS_URL = pick.url;
            PICKED =
                pick.instance_id.empty() ? std::nullopt : std::optional(Picked{pick.url, pick.instance_id});
            SWITCHED_BY_USER = true;
        }
    }
    if (unusable) {
        log_error(std::string("Cannot change the endpoint: ") + CONFIG_FILE +
                  " could not be used when Quorvex started; correct it first");
        return false;
    }
    if (save_config()) {
        return true;
    }
    StateLock lock;
    VTS_URL = before;
    PICKED = std::move(picked_before);
    INSTANCE_TOKENS = std::move(instances_before);
    SWITCHED_BY_USER = switched_before;
    return false;
}

bool save_setting(std::string_view name, bool on) {
    const auto setting =
        std::find_if(std::begin(SETTINGS), std::end(SETTINGS),
                     [&](const SettingDeclaration& declared) { return declared.name == name; });
    if (setting == std::end(SETTINGS)) {
        return false;
    }
    Settings settings_before;
    std::vector<std::pair<std::string, std::string>> members_before;
    bool switched_before = false;
    bool unusable = false;
    {
        StateLock lock;
        unusable = FILE_UNUSABLE;
        if (!unusable) {
            settings_before = SETTINGS_READ;
            members_before = KEPT_MEMBERS;
            switched_before = SWITCHED_BY_USER;
            SETTINGS_READ.*setting->value = on;
            SWITCHED_BY_USER = true;
            set_kept_member(name, on ? "true" : "false");
        }
    }
    if (unusable) {
        log_error(std::string("Cannot switch ") + setting->name + ": " + CONFIG_FILE +
                  " could not be used when Quorvex started; correct it first");
        return false;
    }
    if (save_config()) {
        return true;
    }
    // The file is as it was: so are the settings.
    StateLock lock;
    SETTINGS_READ = settings_before;
    KEPT_MEMBERS = std::move(members_before);
    SWITCHED_BY_USER = switched_before;
    return false;
}

bool create_config(std::string_view text, std::string& error) {
    QFile file(QString::fromUtf8(CONFIG_FILE));
    // NewOnly creates the file, or fails when anything has the name: it never opens what is there.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        error = file.errorString().toStdString();
        return false;
    }
    if (!make_owner_only(file, error)) {
        file.remove();
        return false;
    }
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.flush()) {
        error = file.errorString().toStdString();
        file.remove();
        return false;
    }
    file.close();
    return true;
}

Settings current_settings() {
    StateLock lock;
    return SETTINGS_READ;
}

std::string config_path() {
    return QFileInfo(QString::fromUtf8(CONFIG_FILE)).absoluteFilePath().toStdString();
}

bool text_sets_true(std::string_view text, std::string_view name) {
    const auto skip_space = [&](size_t i) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
            ++i;
        }
        return i;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"') {
            continue;
        }
        const size_t start = i + 1;
        size_t end = start;
        while (end < text.size() && text[end] != '"') {
            end += text[end] == '\\' ? 2 : 1;
        }
        if (end >= text.size()) {
            return false; // a text that never ends
        }
        i = end; // past the text, whatever it holds
        if (text.substr(start, end - start) != name) {
            continue;
        }
        size_t at = skip_space(end + 1);
        if (at >= text.size() || text[at] != ':') {
            continue;
        }
        at = skip_space(at + 1);
        if (text.substr(at, 4) == "true") {
            const size_t after = at + 4;
            const bool word_ends =
                after >= text.size() || !std::isalnum(static_cast<unsigned char>(text[after]));
            if (word_ends) {
                return true;
            }
        }
    }
    return false;
}

bool load_config() {
    reset_config();
    const std::string failure = std::string("Cannot load ") + CONFIG_FILE + ": ";
    std::string bytes;
    std::string error;
    switch (read_own_file(CONFIG_FILE, MAX_CONFIG_BYTES, bytes, error)) {
    case OwnFileRead::absent:
        log_warning("No configuration file found. Proceeding without loading.");
        return true;
    case OwnFileRead::refused:
        log_error(failure + error); // refused unread: never looked into
        return false;
    case OwnFileRead::read:
        break;
    }
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        log_error(failure + "it begins with a UTF-8 byte-order mark, which JSON does not allow");
        note_unusable(bytes);
        return false;
    }
    // Parsed once, keeping the members' order: a save writes the members it keeps in file order.
    ordered_json config;
    try {
        config = ordered_json::parse(bytes);
    } catch (const ordered_json::exception& e) { // parse_error, or out_of_range for a number like 1e400
        log_error(failure + "it is not valid JSON (" + parse_failure(bytes, e) + ")");
        note_unusable(bytes);
        return false;
    }
    if (!config.is_object()) {
        log_error(failure + "it is not a JSON object");
        note_unusable(bytes);
        return false;
    }
    {
        StateLock lock;
        const auto url = config.find("api_url");
        if (url != config.end() && url->is_string()) {
            VTS_URL = url->get<std::string>();
        }
    }
    read_tokens(config);
    keep_what_the_file_holds(config);
    apply_logging(current_settings());
    log_info(std::string("Loaded configuration from ") + CONFIG_FILE);
    return true;
}

bool save_config() {
    check_state_unlocked("SAVE_MUTEX");
    const std::lock_guard save(SAVE_MUTEX);
    const QString path = QString::fromUtf8(CONFIG_FILE);
    const std::string failure = std::string("Cannot save ") + CONFIG_FILE + ": ";
    // The reader refuses a larger file, and the client would not connect at the next start.
    const std::string text = config_text();
    if (static_cast<long long>(text.size()) > MAX_CONFIG_BYTES) {
        log_error(failure + "it would have " + std::to_string(text.size()) + " bytes, more than the " +
                  std::to_string(MAX_CONFIG_BYTES) + " a configuration may have; the file is left as it was");
        return false;
    }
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
