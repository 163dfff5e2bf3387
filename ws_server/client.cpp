#include "client.h"

#include "client_state.h"
#include "json_line.h"
#include "log.h"
#include "messages.h"
#include "sync.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace ws_server {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The connection handle. Set and cleared on the network thread; guarded by SEND_MUTEX so that
// another thread can queue a send while the socket still exists.
std::mutex SEND_MUTEX;
QWebSocket* ws = nullptr;
std::atomic<bool> WS_OPEN{false};
std::atomic<bool> SHUTTING_DOWN{false};
std::atomic<ClientPhase> PHASE{ClientPhase::not_started};

// The WebSocket library's own tracing stays off. A category filter, chained to the one before it,
// leaves every rule that the front end or the environment set in place.
QLoggingCategory::CategoryFilter PREVIOUS_FILTER = nullptr;
void filter_categories(QLoggingCategory* category) {
    if (PREVIOUS_FILTER) {
        PREVIOUS_FILTER(category);
    }
    if (qstrncmp(category->categoryName(), "qt.websockets", 13) == 0) {
        for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg}) {
            category->setEnabled(type, false);
        }
    }
}
void quiet_library_tracing() {
    static std::once_flag once;
    std::call_once(once, [] { PREVIOUS_FILTER = QLoggingCategory::installFilter(filter_categories); });
}

// Network thread only: whether the end of this connection has had its line already (the drop
// for a backlog writes its own).
bool end_reported = false;

// Never joined by the program, which ends the process without waiting for it; tests join it.
std::thread& network_thread() {
    static std::thread* thread = new std::thread; // never destroyed: a joinable one would terminate
    return *thread;
}

// Thrown inside a reaction to drop the rest of it; the reason names the message and member.
// A failed send is not thrown: it has logged its own line and the reaction just returns. While
// the connection is down every send fails, and a throw costs about as much as parsing a message.
struct Dropped {
    std::string reason;
};

// Where a member is read: `data.`, or an element of a list in it, `data.expressions[2].`, and
// so on down. It is spelled out only for an error line.
struct Path {
    const Path* parent = nullptr; // none: `data.` itself
    const char* list = nullptr;
    size_t index = 0;

    std::string str() const {
        if (!parent) {
            return "data.";
        }
        return parent->str() + list + "[" + std::to_string(index) + "].";
    }
};

const Path data_path;

const json& member(const json& object, const char* name, const Path& path) {
    if (!object.is_object()) {
        throw Dropped{"'" + path.str() + "' is not an object"};
    }
    const auto it = object.find(name);
    if (it == object.end()) {
        throw Dropped{"'" + path.str() + name + "' is missing"};
    }
    return *it;
}

const json& typed_member(const json& object, const char* name, const Path& path,
                         bool (json::*is_type)() const noexcept, const char* type_name) {
    const auto& value = member(object, name, path);
    if (!(value.*is_type)()) {
        throw Dropped{"'" + path.str() + name + "' is not " + type_name};
    }
    return value;
}

std::string text(const json& object, const char* name, const Path& path = data_path) {
    return typed_member(object, name, path, &json::is_string, "a string").get<std::string>();
}

bool boolean(const json& object, const char* name, const Path& path = data_path) {
    return typed_member(object, name, path, &json::is_boolean, "a boolean").get<bool>();
}

double number(const json& object, const char* name, const Path& path = data_path) {
    return typed_member(object, name, path, &json::is_number, "a number").get<double>();
}

const json& list(const json& object, const char* name, const Path& path = data_path) {
    return typed_member(object, name, path, &json::is_array, "a list");
}

std::vector<ModelRecord> read_models(const json& data) {
    std::vector<ModelRecord> models;
    const auto& entries = list(data, "availableModels");
    models.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Path path{&data_path, "availableModels", i};
        models.push_back({text(entries[i], "modelName", path), text(entries[i], "modelID", path)});
    }
    return models;
}

HotkeyCatalogueEntry read_hotkeys(const json& data) {
    HotkeyCatalogueEntry entry{text(data, "modelID"), {}};
    const auto& hotkeys = list(data, "availableHotkeys");
    entry.availableHotkeys.reserve(hotkeys.size());
    for (size_t i = 0; i < hotkeys.size(); ++i) {
        const Path path{&data_path, "availableHotkeys", i};
        const auto& h = hotkeys[i];
        entry.availableHotkeys.push_back(
            {text(h, "name", path), text(h, "type", path), text(h, "file", path), text(h, "hotkeyID", path)});
    }
    return entry;
}

// An active expression must name its hotkeys; of an inactive one, whatever names it has are kept.
std::vector<ExpressionRecord> read_expressions(const json& data) {
    std::vector<ExpressionRecord> records;
    const auto& expressions = list(data, "expressions");
    records.reserve(expressions.size());
    for (size_t i = 0; i < expressions.size(); ++i) {
        const Path path{&data_path, "expressions", i};
        ExpressionRecord record{boolean(expressions[i], "active", path), {}};
        if (record.active) {
            const auto& used = list(expressions[i], "usedInHotkeys", path);
            for (size_t j = 0; j < used.size(); ++j) {
                record.usedInHotkeys.push_back(text(used[j], "name", Path{&path, "usedInHotkeys", j}));
            }
        } else if (const auto it = expressions[i].find("usedInHotkeys");
                   it != expressions[i].end() && it->is_array()) {
            for (const auto& reference : *it) {
                if (reference.is_object() && reference.contains("name") && reference["name"].is_string()) {
                    record.usedInHotkeys.push_back(reference["name"].get<std::string>());
                }
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

AnimationEvent read_animation_event(const json& data) {
    return {text(data, "animationEventType"), text(data, "animationName"), number(data, "animationLength"),
            boolean(data, "isIdleAnimation")};
}

// The hook installed now, copied under the lock so that it may be replaced at any time; it is
// called with no lock held.
// Reactions, one per message kind; each receives the message's `data`.
void on_token_response(const json& data) {
    std::string token = text(data, "authenticationToken");
    {
        StateLock lock;
        AUTH_TOKEN = std::move(token);
    }
    // The token is stored before we authenticate with it.
    if (save_config()) {
        request_authenticate_session();
    }
}

bool ask_for_token() {
    return KEEP_IN_SYNC ? sync_request_token() : request_authentication_token();
}

void on_authentication_response(const json& data) {
    if (boolean(data, "authenticated")) {
        log_info("Authentication successful!");
        sync_on_authenticated();
        if (event_subscribe_init() && request_model_list()) {
            model_init();
        }
    } else {
        log_error("Authentication failed: " + cut_text(text(data, "reason")));
        ask_for_token();
    }
}

void set_refresh_needed() {
    StateLock lock;
    ui_refresh_needed = true;
}

void on_hotkeys_response(const json& data) {
    if (KEEP_IN_SYNC) {
        keep_hotkeys(read_hotkeys(data));
    } else {
        append_hotkeys(read_hotkeys(data));
    }
    set_refresh_needed();
}

void on_models_response(const json& data) {
    save_model_list(read_models(data));
    if (request_hotkeys_list()) {
        set_refresh_needed();
    }
}

void on_current_model_response(const json& data) {
    auto name = text(data, "modelName");
    update_model_info(std::move(name), text(data, "modelID"));
}

void on_animation_event(const json& data) {
    AnimationEvent event;
    try {
        event = read_animation_event(data);
    } catch (const Dropped&) {
        // Both animation hooks begin by emptying the animation state, so an event we cannot
        // read leaves it empty.
        set_animation_state(nullptr);
        throw;
    }
    hook_of(update_animation_states)(event);
}

void on_expression_state_response(const json& data) {
    const auto expressions = read_expressions(data);
    hook_of(update_expression_states)(expressions);
    bool refresh;
    {
        StateLock lock;
        refresh = ui_refresh_needed;
    }
    if (refresh) {
        hook_of(refresh_ui)();
        StateLock lock;
        ui_refresh_needed = false;
    }
}

void on_hotkey_triggered_event(const json&) {
    request_expression_state();
}

void on_model_load_response(const json&) {
    log_info("Model updated");
}

void on_model_loaded_event(const json& data) {
    if (sync_on_model_loaded(data)) {
        return;
    }
    if (boolean(data, "modelLoaded")) {
        if (model_init()) {
            set_refresh_needed();
        }
    }
}

void on_api_error(const json& data) {
    log_error("API Error: " + cut_text(text(data, "message")));
}

using Reaction = void (*)(const json& data);

const std::unordered_map<std::string_view, Reaction> REACTIONS = {
    // authentication
    {"AuthenticationTokenResponse", on_token_response},
    {"AuthenticationResponse", on_authentication_response},
    // models and hotkeys
    {"AvailableModelsResponse", on_models_response},
    {"CurrentModelResponse", on_current_model_response},
    {"HotkeysInCurrentModelResponse", on_hotkeys_response},
    {"ModelLoadResponse", on_model_load_response},
    // live state
    {"ExpressionStateResponse", on_expression_state_response},
    {"ModelAnimationEvent", on_animation_event},
    {"HotkeyTriggeredEvent", on_hotkey_triggered_event},
    {"ModelLoadedEvent", on_model_loaded_event},
    {"ModelConfigChangedEvent", on_model_config_changed},
    // errors
    {"APIError", on_api_error},
};

// Kinds whose reaction reads nothing of `data`.
bool reads_no_data(Reaction reaction) {
    return reaction == on_hotkey_triggered_event || reaction == on_model_load_response;
}

// Deepest nesting of arrays and objects in a JSON text, stopping once past `limit`. Cheap
// enough to run before every parse, so no message can nest deep enough to exhaust the stack.
int nesting_depth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > deepest && (deepest = depth) > limit) {
                return deepest;
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

// The library's account of a text it cannot parse, without the text it last read: that is the
// host's (in a token reply, the token), and the position says where it went wrong.
std::string parse_failure(std::string_view what) {
    return cut_text(what.substr(0, what.find("; last read: ")));
}

// The "Received message" line: the text as received, except that it never shows a token in the
// clear. A token reply is written anew from its parsed form, with the token masked.
std::string loggable(std::string_view text, const json& message, std::string_view type) {
    if (type == "AuthenticationTokenResponse" && message.contains("data") && message["data"].is_object() &&
        message["data"].contains("authenticationToken")) {
        json masked = message;
        masked["data"]["authenticationToken"] = "********";
        return json_line(masked);
    }
    return std::string(text);
}

// Network thread. What waits to be written, our frames and the library's answers to pings alike,
// is bounded: a host that stops reading would grow it without end. True when the connection
// has been dropped for it, with one error line.
bool dropped_for_backlog(QWebSocket& socket) {
    const qint64 waiting = socket.bytesToWrite();
    if (waiting <= MAX_BYTES_TO_WRITE) {
        return false;
    }
    log_error("Dropped the connection: " + std::to_string(waiting) + " bytes wait to be sent, more than " +
              std::to_string(MAX_BYTES_TO_WRITE) + ": the host has stopped reading");
    end_reported = true;
    socket.abort();
    return true;
}

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Names that always mean this machine, and loopback addresses (127.0.0.0/8, ::1).
bool on_this_machine(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool check_endpoint(std::string_view endpoint) {
    const std::string failure = "Cannot connect to '" + cut_text(endpoint) + "': ";
    if (endpoint.empty()) {
        log_error(failure + "api_url is empty");
        return false;
    }
    const QString text = qt_text(endpoint);
    if (!text.startsWith(QLatin1String("ws://"), Qt::CaseInsensitive) &&
        !text.startsWith(QLatin1String("wss://"), Qt::CaseInsensitive)) {
        log_error(failure + "api_url must be a ws:// or wss:// URL");
        return false;
    }
    const QUrl url(text);
    if (!url.isValid()) {
        // The library's reason, without its copy of the text.
        const QString reason = url.errorString();
        log_error(failure + "it is not a valid URL (" +
                  reason.left(reason.indexOf(QLatin1String("; source was"))).toStdString() + ")");
        return false;
    }
    const QString scheme = url.scheme();
    if (url.host().isEmpty()) {
        log_error(failure + "it names no host");
        return false;
    }
    if (url.port() == 0) {
        log_error(failure + "port 0 is no port to connect to");
        return false;
    }
    if (scheme == QLatin1String("ws") && !on_this_machine(url.host())) {
        log_warning("api_url '" + cut_text(endpoint) +
                    "' is not on this machine: the access token would travel in clear over ws://");
    }
    return true;
}

void on_open(QWebSocket*) {
    log_info("WebSocket connection opened");
    bool have_token;
    {
        StateLock lock;
        have_token = AUTH_TOKEN && !AUTH_TOKEN->empty();
    }
    if (have_token) {
        request_authenticate_session();
    } else {
        ask_for_token();
    }
}

void on_message(QWebSocket*, std::string_view message) {
    if (nesting_depth(message, MAX_MESSAGE_DEPTH) > MAX_MESSAGE_DEPTH) {
        log_error("Ignored a message nested deeper than " + std::to_string(MAX_MESSAGE_DEPTH) + " levels");
        return;
    }
    // Parsed as nlohmann::json, whose objects are trees: ordered_json looks every new member up
    // among those before it, so one object of 100,000 members took 20 s. Nothing read here needs
    // the host's member order.
    json parsed;
    try {
        parsed = json::parse(message);
    } catch (const json::exception& e) { // parse_error, or out_of_range for a number like 1e400
        log_error("Ignored a message that is not JSON: " + parse_failure(e.what()));
        return;
    }
    std::string type;
    bool has_type = false;
    if (parsed.is_object()) {
        const auto it = parsed.find("messageType");
        has_type = it != parsed.end() && it->is_string();
        if (has_type) {
            type = it->get<std::string>();
        }
    }
    if (info_enabled()) {
        log_info("Received message: " + cut_text(loggable(message, parsed, type), MAX_LOGGED_MESSAGE));
    }
    if (!parsed.is_object()) {
        log_error("Ignored a message that is not a JSON object");
        return;
    }
    if (!has_type) {
        log_error("Ignored a message whose 'messageType' is missing or not a string");
        return;
    }
    if (type == "APIError") {
        sync_on_api_error(parsed);
    }
    const auto reaction = REACTIONS.find(type);
    if (reaction == REACTIONS.end()) {
        return;
    }
    try {
        static const json no_data = json::object();
        const auto data = parsed.find("data");
        if (data == parsed.end() || !data->is_object()) {
            if (!reads_no_data(reaction->second)) {
                if (reaction->second == on_animation_event) {
                    set_animation_state(nullptr); // as for any animation event we cannot read
                }
                throw Dropped{data == parsed.end() ? "'data' is missing" : "'data' is not an object"};
            }
            reaction->second(no_data);
        } else {
            reaction->second(*data);
        }
    } catch (const Dropped& dropped) {
        log_error("Ignored the rest of " + cut_text(type) + ": " + dropped.reason);
    }
}

bool model_init() {
    std::string model_id;
    {
        StateLock lock;
        model_id = MODEL_ID;
    }
    return request_current_model() &&
           (KEEP_IN_SYNC && model_id.empty() ? request_current_model_hotkeys() : request_hotkeys(model_id)) &&
           request_expression_state();
}

bool event_subscribe_init() {
    return subscribe_hotkey_trigger_event() && subscribe_animation_trigger_event() &&
           subscribe_model_load_event() && (!KEEP_IN_SYNC || subscribe_model_config_event());
}

bool request_hotkeys_list() {
    std::vector<std::string> ids;
    {
        StateLock lock;
        for (const auto& model : MODEL_LIST_VAR) {
            ids.push_back(model.modelID);
        }
    }
    for (const auto& id : ids) {
        if (!request_hotkeys(id)) {
            return false;
        }
    }
    return true;
}

void trigger_hotkey_by_name(std::string_view hotkey_name) {
    std::optional<std::string> id;
    {
        StateLock lock;
        for (const auto& entry : HOTKEYS_VAR) {
            for (const auto& hotkey : entry.availableHotkeys) {
                if (hotkey.name == hotkey_name) {
                    id = hotkey.hotkeyID;
                    break;
                }
            }
            if (id) {
                break;
            }
        }
    }
    if (!id) {
        log_warning("Hotkey with name '" + cut_text(hotkey_name) + "' not found.");
        return;
    }
    trigger_hotkey(*id);
    log_info("Triggered hotkey: " + cut_text(hotkey_name));
}

bool send_message(std::string_view message_type, const std::function<ordered_json()>& build) {
    if (SHUTTING_DOWN) {
        return false;
    }
    const auto not_open = [&] {
        log_error("Cannot send " + std::string(message_type) + ": the connection is not open");
        return false;
    };
    check_state_unlocked("SEND_MUTEX");
    std::unique_lock lock(SEND_MUTEX);
    if (!ws || !WS_OPEN) {
        return not_open();
    }
    QWebSocket* socket = ws;
    if (socket->thread() == QThread::currentThread()) {
        lock.unlock(); // only this thread deletes the socket
        if (socket->state() != QAbstractSocket::ConnectedState) {
            return not_open();
        }
        if (socket->sendTextMessage(QString::fromStdString(json_line(build()))) <= 0) {
            return not_open();
        }
        socket->flush(); // out now, not at the loop's next turn
        return !dropped_for_backlog(*socket);
    }
    // Queued to the network thread in call order; a queued send whose socket is gone by then
    // is discarded with the socket.
    QMetaObject::invokeMethod(
        socket,
        [socket, text = QString::fromStdString(json_line(build())), type = std::string(message_type)] {
            if (SHUTTING_DOWN) {
                return;
            }
            if (socket->state() != QAbstractSocket::ConnectedState || socket->sendTextMessage(text) <= 0) {
                log_error("Cannot send " + type + ": the connection is not open");
                return;
            }
            socket->flush();
            dropped_for_backlog(*socket);
        },
        Qt::QueuedConnection);
    return true;
}

void shutdown_client() {
    SHUTTING_DOWN = true;
}

bool client_shutting_down() {
    return SHUTTING_DOWN;
}

ClientPhase client_phase() {
    return PHASE;
}

namespace {

// Network thread: the one line that says how an open connection ended, unless one was written.
void report_end(const QWebSocket& socket, const QString& lost) {
    if (end_reported) {
        return;
    }
    end_reported = true;
    if (!lost.isEmpty()) {
        log_error("The connection to the host was lost: " + lost.toStdString());
        return;
    }
    std::string line = "The connection was closed with code " + std::to_string(socket.closeCode());
    if (!socket.closeReason().isEmpty()) {
        line += " (" + cut_text(socket.closeReason().toStdString()) + ")";
    }
    if (socket.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
        line +=
            ": a message from the host may have at most " + std::to_string(MAX_INCOMING_MESSAGE) + " bytes";
    }
    log_error(line);
}

// One connection, from open to its end; true when it opened.
bool connect_once(const std::string& endpoint) {
    PHASE = ClientPhase::connecting;
    const QUrl url(qt_text(endpoint));
    const std::string cannot_connect = "Cannot connect to '" + cut_text(endpoint) + "': ";
    end_reported = false;

    // The receive loop. We never send pings (there is no ping interval), so the one-second
    // ping time-out has nothing to time: a host that goes silent is not taken for a dead one,
    // and the loop ends only when the connection closes or fails. Pings from the host are
    // answered by the library.
    {
        QEventLoop loop;
        QWebSocket socket;
        // A frame or message above the bound is refused as its header arrives, before its
        // bytes are kept: the library closes the connection with code 1009.
        socket.setMaxAllowedIncomingFrameSize(MAX_INCOMING_MESSAGE);
        socket.setMaxAllowedIncomingMessageSize(MAX_INCOMING_MESSAGE);
        // The opening handshake is read through a small buffer, so a header line without end
        // waits there for the time-out instead of growing. Once open, the buffer holds the
        // largest frame with its header (the library reads a frame only when it is whole): so
        // one turn of the loop reads at most that much, which also bounds the answers to pings
        // that one turn can queue.
        socket.setReadBufferSize(HANDSHAKE_READ_BUFFER);
        QTimer handshake;
        handshake.setSingleShot(true);
        handshake.setInterval(HANDSHAKE_TIMEOUT_MS);
        QString lost; // the error that ended an open connection, if one did
        QObject::connect(&handshake, &QTimer::timeout, &socket, [&socket, &cannot_connect] {
            log_error(cannot_connect + "no answer to the WebSocket opening handshake within " +
                      std::to_string(HANDSHAKE_TIMEOUT_MS / 1000) + " s");
            end_reported = true;
            socket.abort();
        });
        QObject::connect(&socket, &QWebSocket::connected, &socket, [&socket, &handshake] {
            handshake.stop();
            socket.setReadBufferSize(FRAME_READ_BUFFER);
            WS_OPEN = true;
            PHASE = ClientPhase::open;
            on_open(&socket);
        });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [&socket](const QString& message) { on_message(&socket, message.toStdString()); });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &socket, [](const QByteArray& frame) {
            log_error("Ignored a binary frame of " + std::to_string(frame.size()) +
                      " bytes: the host sends text");
        });
        // After every turn of the loop: the library answers pings by itself, so what waits to
        // be written can grow without a send of ours. What the system takes at once is written
        // first, so that a host that reads is not dropped for a burst of pings.
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &socket,
                         [&socket] {
                             if (socket.state() == QAbstractSocket::ConnectedState) {
                                 socket.flush();
                                 dropped_for_backlog(socket);
                             }
                         });
        const auto ended = [&loop, &socket, &lost, &handshake] {
            handshake.stop();
            if (WS_OPEN) {
                report_end(socket, lost);
            }
            WS_OPEN = false;
            loop.quit();
        };
        QObject::connect(&socket, &QWebSocket::stateChanged, &loop,
                         [ended](QAbstractSocket::SocketState state) {
                             if (state == QAbstractSocket::UnconnectedState) {
                                 ended();
                             }
                         });
        QObject::connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &loop,
                         [&socket, &lost, &cannot_connect, ended](QAbstractSocket::SocketError) {
                             if (!WS_OPEN) {
                                 if (!end_reported) {
                                     log_error(cannot_connect + cut_text(socket.errorString().toStdString()));
                                     end_reported = true;
                                 }
                                 // A refused opening answer leaves the socket connected: end it, once
                                 // the library is done with the answer.
                                 QMetaObject::invokeMethod(
                                     &socket, [&socket] { socket.abort(); }, Qt::QueuedConnection);
                             } else if (lost.isEmpty()) {
                                 lost = socket.errorString();
                             }
                             if (socket.state() == QAbstractSocket::UnconnectedState) {
                                 ended();
                             }
                         });
        {
            std::lock_guard lock(SEND_MUTEX);
            ws = &socket;
        }
        QMetaObject::invokeMethod(
            &socket,
            [&socket, &handshake, url] {
                handshake.start();
                socket.open(url);
            },
            Qt::QueuedConnection);
        loop.exec();
        {
            std::lock_guard lock(SEND_MUTEX);
            ws = nullptr;
            WS_OPEN = false;
        }
    } // the socket is gone before the client counts as ended
    return PHASE == ClientPhase::open;
}

} // namespace

void start_client() {
    bool usable = load_config();
    if (usable) {
        std::string endpoint;
        {
            StateLock lock;
            endpoint = VTS_URL;
        }
        usable = check_endpoint(endpoint);
    }
    quiet_library_tracing();
    run_connections(usable, connect_once);
    PHASE = ClientPhase::ended;
}

void run_in_background() {
    PHASE = ClientPhase::not_started; // not the end of an earlier run (tests run the client again)
    network_thread() = std::thread(start_client);
    log_info("WebSocket client running in background thread.");
}

void wait_for_client_end() {
    if (network_thread().joinable()) {
        network_thread().join();
    }
}

} // namespace ws_server
