#include "connection.h"

#include "client_state.h"
#include "dispatch.h"
#include "endpoint.h"
#include "json_line.h"
#include "log.h"
#include "mode.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace ws_server {
namespace {

using nlohmann::ordered_json;

// The connection handle. Set and cleared on the network thread; guarded by SEND_MUTEX so that
// another thread can queue a send while the socket still exists.
std::mutex SEND_MUTEX;
QWebSocket* ws = nullptr;
std::atomic<bool> WS_OPEN{false};
std::atomic<bool> SHUTTING_DOWN{false};
std::atomic<ClientPhase> PHASE{ClientPhase::not_started};
// The connections that the front end has asked for (connect_anew), counted; guarded by SEND_MUTEX,
// so that a connection being made is either seen by the ask (and closed) or sees it. The network
// thread waits on ASKED_OR_SHUTDOWN between its tries, and for an ask where the mode connects no
// more on its own.
unsigned long long CONNECTIONS_ASKED = 0;
std::condition_variable ASKED_OR_SHUTDOWN;

// The network thread while it runs start_client; a default id otherwise.
std::atomic<std::thread::id> NETWORK_THREAD{};

// The WebSocket library's own tracing stays off. A category filter, chained to the one before it,
// leaves every rule that the front end or the environment set in place. It is installed once, on
// the thread that starts the client, before the network thread exists: Qt calls the filter for
// every category created later, on whichever thread creates it, and reads PREVIOUS_FILTER there.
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
    std::call_once(once, [] {
        // While installFilter runs it calls the new filter for each category there is, before it
        // returns the previous one: those keep what the previous filter gave them.
        PREVIOUS_FILTER = QLoggingCategory::installFilter(filter_categories);
    });
}

// Network thread only: whether the end of this connection has had its line already (the drop
// for a backlog writes its own).
bool end_reported = false;

// Never joined by the program, which ends the process without waiting for it; tests join it.
std::thread& network_thread() {
    static std::thread* thread = new std::thread; // never destroyed: a joinable one would terminate
    return *thread;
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

// Network thread: the one line that says how an open connection ended, unless one was written.
void report_end(const QWebSocket& socket, const QString& lost) {
    if (end_reported) {
        return;
    }
    end_reported = true;
    if (!lost.isEmpty()) {
        log_error("The connection to the host was lost: " + cut_text(lost.toStdString()));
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

// The socket's error signal: `errorOccurred` from Qt 6.5, where `error` is deprecated.
constexpr auto socket_error_signal() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return &QWebSocket::errorOccurred;
#else
    return QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error);
#endif
}

// Network thread: the connection open now, or being made, ends for the connection that the front end
// asked for: with a close frame when it is open, as the streamer's choice (no error line).
void end_for_the_one_asked(QWebSocket& socket) {
    end_reported = true;
    if (socket.state() == QAbstractSocket::ConnectedState) {
        log_info("Closing the connection: another VTube Studio was picked");
        socket.close(QWebSocketProtocol::CloseCodeNormal);
    } else {
        socket.abort();
    }
}

// One connection, from open to its end; true when it opened. `asked`: the connections asked for
// when `endpoint` was read; one asked for since ends this one at once.
bool connect_once(const std::string& endpoint, unsigned long long asked) {
    PHASE = ClientPhase::connecting;
    use_token_of(endpoint); // only with what this endpoint granted, or the instance picked there
    const QUrl url(QString::fromStdString(endpoint));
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
        // Once a second while open, for the mode (the specified mode does nothing then).
        QTimer second;
        second.setInterval(1000);
        QObject::connect(&second, &QTimer::timeout, &socket, [] { mode().while_open(); });
        QObject::connect(&socket, &QWebSocket::connected, &socket, [&socket, &handshake, &second] {
            handshake.stop();
            if (mode().while_open) {
                second.start();
            }
            socket.setReadBufferSize(FRAME_READ_BUFFER);
            WS_OPEN = true;
            PHASE = ClientPhase::open;
            hook_of(connection_changed)(true);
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
        const auto ended = [&loop, &socket, &lost, &handshake, &second] {
            handshake.stop();
            second.stop();
            const bool was_open = WS_OPEN;
            if (was_open) {
                report_end(socket, lost);
            }
            WS_OPEN = false;
            if (was_open) {
                hook_of(connection_changed)(false);
            }
            loop.quit();
        };
        QObject::connect(&socket, &QWebSocket::stateChanged, &loop,
                         [ended](QAbstractSocket::SocketState state) {
                             if (state == QAbstractSocket::UnconnectedState) {
                                 ended();
                             }
                         });
        QObject::connect(&socket, socket_error_signal(), &loop,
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
        bool superseded = false;
        {
            std::lock_guard lock(SEND_MUTEX);
            ws = &socket;
            superseded = CONNECTIONS_ASKED != asked;
        }
        // An endpoint picked since `endpoint` was read: that one instead, at once.
        if (!superseded) {
            QMetaObject::invokeMethod(
                &socket,
                [&socket, &handshake, url] {
                    handshake.start();
                    socket.open(url);
                },
                Qt::QueuedConnection);
            loop.exec();
        }
        {
            std::lock_guard lock(SEND_MUTEX);
            ws = nullptr;
            WS_OPEN = false;
        }
    } // the socket is gone before the client counts as ended
    return PHASE == ClientPhase::open;
}

// Network thread: one text out now, not at the loop's next turn. False when the connection cannot
// take it; false too when it has been dropped for its backlog (with that line).
bool write_now(QWebSocket& socket, const QString& text, std::string_view type) {
    if (socket.state() != QAbstractSocket::ConnectedState || socket.sendTextMessage(text) <= 0) {
        log_error("Cannot send " + std::string(type) + ": the connection is not open");
        return false;
    }
    socket.flush();
    return !dropped_for_backlog(socket);
}

// Network thread: the connections asked for so far.
unsigned long long connections_asked() {
    std::lock_guard lock(SEND_MUTEX);
    return CONNECTIONS_ASKED;
}

// Network thread: waits until a connection is asked for after the `seen` ones, the client shuts
// down, or `most` has passed (forever when not given). True when one was asked for.
bool wait_for_an_ask(unsigned long long seen, std::optional<std::chrono::seconds> most = std::nullopt) {
    std::unique_lock lock(SEND_MUTEX);
    const auto done = [seen] { return CONNECTIONS_ASKED != seen || SHUTTING_DOWN; };
    if (most) {
        ASKED_OR_SHUTDOWN.wait_for(lock, *most, done);
    } else {
        ASKED_OR_SHUTDOWN.wait(lock, done);
    }
    return CONNECTIONS_ASKED != seen && !SHUTTING_DOWN;
}

// The connections of one run, as the mode's policy says: each try starts from an empty state
// (the token and the endpoint are kept), and the wait between tries is told once a second. A
// connection that the front end asks for (connect_anew) is made at once, whatever the policy, which
// holds again after it; where the policy connects no more, a mode that takes such asks waits for
// the next one.
void run_connections(const Mode& policy) {
    int failures = 0;
    for (bool first = true;; first = false) {
        if (!first) {
            clear_learned_state();
        }
        // Read before the endpoint: a pick after this ends the connection to the endpoint read.
        const unsigned long long seen = connections_asked();
        policy.connecting();
        const bool opened = connect_once(vts_url(), seen);
        if (client_shutting_down()) {
            return;
        }
        if (connections_asked() != seen) {
            failures = 0;
            continue; // picked: there, at once
        }
        failures = opened ? 1 : failures + 1;
        const int delay = policy.retry_delay(failures);
        if (delay <= 0) {
            if (!policy.connects_when_asked) {
                return;
            }
            PHASE = ClientPhase::ended; // until a pick
            if (!wait_for_an_ask(seen)) {
                return;
            }
            failures = 0;
            continue;
        }
        bool asked = false;
        for (int left = delay; left > 0 && !asked; --left) {
            policy.waiting(left);
            asked = wait_for_an_ask(seen, std::chrono::seconds(1));
            if (client_shutting_down()) {
                return;
            }
        }
        if (asked) {
            failures = 0;
        }
    }
}

} // namespace

void expect_network_thread([[maybe_unused]] const char* what) {
#ifndef NDEBUG
    const std::thread::id network = NETWORK_THREAD;
    if (network != std::thread::id() && network != std::this_thread::get_id()) {
        std::fprintf(stderr, "Wrong thread: %s runs on the network thread only\n", what);
        std::abort();
    }
#endif
}

bool send_message(std::string_view message_type, const std::function<ordered_json()>& build) {
    return send_text(message_type, [&build] { return json_line(build()); });
}

bool send_text(std::string_view message_type, const std::function<std::string()>& build) {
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
        return write_now(*socket, QString::fromStdString(build()), message_type);
    }
    // Queued to the network thread in call order; a queued send whose socket is gone by then
    // is discarded with the socket.
    QMetaObject::invokeMethod(
        socket,
        [socket, text = QString::fromStdString(build()), type = std::string(message_type)] {
            if (!SHUTTING_DOWN) {
                write_now(*socket, text, type);
            }
        },
        Qt::QueuedConnection);
    return true;
}

// Windows: with MinGW-w64's emulated thread-local storage, a thread that ends may free its
// thread_local variables before their destructors run, and Qt's regular expressions keep their JIT
// stack in one: the network thread, which ends when the host cannot be reached or the client
// shuts down, crashed in that destructor once it had matched one (Qt does, inside the library).
// Without the JIT no thread makes that variable. POSIX systems: nothing to do.
void prepare_process() {
    // Windows: no JIT; POSIX systems: nothing (see above).
#if defined(_WIN32)
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif
}

void shutdown_client() {
    SHUTTING_DOWN = true;
    {
        std::lock_guard lock(SEND_MUTEX); // a wait for an ask sees the flag, or is woken
    }
    ASKED_OR_SHUTDOWN.notify_all();
}

void connect_anew() {
    check_state_unlocked("SEND_MUTEX");
    {
        std::lock_guard lock(SEND_MUTEX);
        ++CONNECTIONS_ASKED;
        if (ws) {
            QWebSocket* socket = ws;
            // Only the network thread touches the socket: the end is queued to it, and discarded with
            // the socket when that connection has ended by then.
            QMetaObject::invokeMethod(
                socket, [socket] { end_for_the_one_asked(*socket); }, Qt::QueuedConnection);
        }
    }
    ASKED_OR_SHUTDOWN.notify_all();
}

bool client_shutting_down() {
    return SHUTTING_DOWN;
}

ClientPhase client_phase() {
    return PHASE;
}

std::function<bool(const Settings&)> may_connect = [](const Settings&) { return true; };
std::function<void(bool)> connection_changed = [](bool) {};

void reset_connection() {
    SHUTTING_DOWN = false;
    PHASE = ClientPhase::not_started;
    StateLock lock;
    may_connect = [](const Settings&) { return true; };
    connection_changed = [](bool) {};
}

void start_client() {
    NETWORK_THREAD = std::this_thread::get_id();
    bool usable = load_config();
    decide_mode(current_settings());
    if (usable) {
        usable = check_endpoint(vts_url());
    }
    if (usable && !hook_of(may_connect)(current_settings())) {
        PHASE = ClientPhase::ended;
        NETWORK_THREAD = std::thread::id();
        return;
    }
    if (usable) {
        run_connections(mode());
    } else {
        mode().config_unusable();
    }
    PHASE = ClientPhase::ended;
    NETWORK_THREAD = std::thread::id();
}

void run_in_background() {
    PHASE = ClientPhase::not_started; // not the end of an earlier run (tests run the client again)
    quiet_library_tracing();
    network_thread() = std::thread(start_client);
    log_info("WebSocket client running in background thread.");
}

void wait_for_client_end() {
    if (network_thread().joinable()) {
        network_thread().join();
    }
}

} // namespace ws_server
