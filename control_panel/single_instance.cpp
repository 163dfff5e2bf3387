#include "single_instance.h"

#include "config.h"
#include "connection.h"
#include "log.h"
#include "own_file.h"
#include "panel.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <cstring>

// Who is at the other end of a connected socket: Linux tells its peer's credentials (SO_PEERCRED),
// macOS and the BSDs its peer's user (getpeereid), each as they were when it connected or listened;
// Windows tells the process at the other end of a named pipe, whose user own_file.cpp reads.
#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace control_panel {

namespace {

// A peer that has not sent its request by then is dropped.
constexpr int PEER_TIMEOUT_MS = 2000;

constexpr char CANNOT_GUARD[] = "Cannot make sure that one panel runs at a time: ";

// Why the process at the other end of `socket` is not believed, or nothing when it runs as this
// user. `accepted`: the socket is one the server took, whose other end is a later start.
std::string peer_of_another_user(QLocalSocket& socket, bool accepted) {
    // As the top of this file says.
#if defined(_WIN32)
    const auto pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
    ULONG process = 0;
    if (!(accepted ? GetNamedPipeClientProcessId(pipe, &process)
                   : GetNamedPipeServerProcessId(pipe, &process))) {
        return "its process cannot be told";
    }
    std::string why;
    return ws_server::process_of_this_user(process, why) ? std::string() : why;
#else
    (void)accepted; // a socket's peer is known the same way from either end
    const int fd = static_cast<int>(socket.socketDescriptor());
    uid_t user = 0;
#if defined(__linux__)
    ucred credentials{};
    socklen_t size = sizeof credentials;
    const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0;
    user = credentials.uid;
#else
    gid_t group = 0;
    const bool known = ::getpeereid(fd, &user, &group) == 0;
#endif
    if (!known) {
        return std::string("its user cannot be read (") + std::strerror(errno) + ")";
    }
    if (user != ::geteuid()) {
        return "it is another user's (uid " + std::to_string(user) + ")";
    }
    return {};
#endif
}

} // namespace

QString instance_server_name() {
    const QByteArray key =
        QDir::homePath().toUtf8() + '\n' + QByteArray::fromStdString(ws_server::config_path());
    const QString name =
        QStringLiteral("quorvex-") +
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
    // Windows: a pipe's name, which Qt gives an access list for this user alone (the home folder in
    // the hash keeps users apart). Other systems: a socket in the user's own runtime folder.
#if defined(Q_OS_WIN)
    return name;
#else
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!QDir::isAbsolutePath(folder)) {
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    return QDir(folder).filePath(name);
#endif
}

std::string untrusted_server_folder(const QString& name) {
    // Windows: a pipe, whose access list is the user's (see instance_server_name). Other systems:
    // the socket's folder, which is QLocalServer's, the temporary folder, for a name that is no path.
#if defined(Q_OS_WIN)
    (void)name;
    return {};
#else
    const QFileInfo server(name);
    const QString folder = server.isAbsolute() ? server.absolutePath() : QDir::tempPath();
    const std::string why = ws_server::not_own_folder(QFile::encodeName(folder).constData());
    return why.empty() ? why : "the folder " + folder.toStdString() + ": " + why;
#endif
}

bool hand_over_to_running_panel(const QString& name, int timeout_ms, std::string& refusal) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeout_ms)) {
        return false; // none runs, or one that crashed left its socket
    }
    refusal = peer_of_another_user(socket, false);
    if (!refusal.empty()) {
        refusal = "what listens at " + name.toStdString() + " is not this user's panel: " + refusal;
        return false;
    }
    const qint64 size = static_cast<qint64>(std::strlen(RAISE_REQUEST));
    if (socket.write(RAISE_REQUEST, size) != size || !socket.waitForBytesWritten(timeout_ms)) {
        return false;
    }
    const QByteArray expected(RAISE_ANSWER);
    QByteArray answer;
    const QDeadlineTimer deadline(timeout_ms);
    while (answer.size() < expected.size() && !deadline.hasExpired()) {
        if (socket.bytesAvailable() == 0 &&
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        answer += socket.read(expected.size() - answer.size());
    }
    return answer == expected;
}

QLocalServer* listen_for_later_starts(const QString& name, QObject* parent, std::function<void()> raise) {
    auto* server = new QLocalServer(parent);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(4);
    if (!server->listen(name) && server->serverError() == QAbstractSocket::AddressInUseError) {
        // No panel answered there (we asked before): what is left is a crashed one's.
        QLocalServer::removeServer(name);
        server->listen(name);
    }
    if (!server->isListening()) {
        ws_server::log_warning(CANNOT_GUARD + server->errorString().toStdString());
        delete server;
        return nullptr;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, raise = std::move(raise)] {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            if (!peer_of_another_user(*peer, true).empty()) {
                peer->abort(); // unheard, whatever it sends
                peer->deleteLater();
                continue;
            }
            QTimer::singleShot(PEER_TIMEOUT_MS, peer, [peer] { peer->abort(); });
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, raise] {
                // The request alone, read a byte at a time up to its length: anything else ends the peer.
                const QByteArray request(RAISE_REQUEST);
                QByteArray got = peer->property("request").toByteArray();
                got += peer->read(request.size() - got.size());
                peer->setProperty("request", got);
                if (!request.startsWith(got)) {
                    peer->abort();
                } else if (got == request) {
                    raise();
                    peer->write(RAISE_ANSWER, static_cast<qint64>(std::strlen(RAISE_ANSWER)));
                    peer->disconnectFromServer();
                }
            });
        }
    });
    return server;
}

namespace {

void raise_window() {
    if (!root) {
        return;
    }
    root->setWindowState(root->windowState() & ~Qt::WindowMinimized);
    root->show();
    root->raise();
    root->activateWindow();
}

} // namespace

void hand_over_later_starts() {
    ws_server::may_connect = [](const ws_server::Settings&) {
        const QString name = instance_server_name();
        const std::string folder = untrusted_server_folder(name);
        if (!folder.empty()) {
            ws_server::log_warning(CANNOT_GUARD + folder);
            return true;
        }
        std::string refusal;
        if (hand_over_to_running_panel(name, 1000, refusal)) {
            ws_server::log_warning("Quorvex runs already for " + ws_server::config_path() +
                                   ": its window was raised, and this one ends");
            post_to_ui_thread([] { QCoreApplication::exit(0); });
            return false;
        }
        if (!refusal.empty()) {
            // Its socket is in the user's own folder: this panel takes the name over below.
            ws_server::log_warning("Not handed over: " + refusal + "; this panel runs");
        }
        post_to_ui_thread([name] { listen_for_later_starts(name, root, raise_window); });
        return true;
    };
}

} // namespace control_panel
