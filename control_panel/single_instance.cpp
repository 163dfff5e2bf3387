#include "single_instance.h"

#include "config.h"
#include "connection.h"
#include "log.h"
#include "panel.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <cstring>

namespace control_panel {

namespace {

// A peer that has not sent its request by then is dropped.
constexpr int PEER_TIMEOUT_MS = 2000;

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

bool hand_over_to_running_panel(const QString& name, int timeout_ms) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeout_ms)) {
        return false; // none runs, or one that crashed left its socket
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
        ws_server::log_warning("Cannot make sure that one panel runs at a time: " +
                               server->errorString().toStdString());
        delete server;
        return nullptr;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, raise = std::move(raise)] {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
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
        if (hand_over_to_running_panel(name, 1000)) {
            ws_server::log_warning("Quorvex runs already for " + ws_server::config_path() +
                                   ": its window was raised, and this one ends");
            post_to_ui_thread([] { QCoreApplication::exit(0); });
            return false;
        }
        post_to_ui_thread([name] { listen_for_later_starts(name, root, raise_window); });
        return true;
    };
}

} // namespace control_panel
