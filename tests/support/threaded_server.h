// A WebSocket server on 127.0.0.1, port 0, that lives on a thread of its own, so that the
// caller's thread stays free for the client under test. `on_client` runs on the server's thread
// for every new connection.
#pragma once

#include <QHostAddress>
#include <QString>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>
#include <functional>

namespace test_support {

class ThreadedServer {
  public:
    explicit ThreadedServer(std::function<void(QWebSocket* client)> on_client) {
        thread.start();
        server = new QWebSocketServer(QStringLiteral("threaded"), QWebSocketServer::NonSecureMode);
        server->moveToThread(&thread);
        QMetaObject::invokeMethod(
            server,
            [this, on_client = std::move(on_client)] {
                server->listen(QHostAddress::LocalHost, 0);
                listening_port = server->serverPort();
                QObject::connect(server, &QWebSocketServer::newConnection, server, [this, on_client] {
                    while (QWebSocket* client = server->nextPendingConnection()) {
                        on_client(client);
                    }
                });
            },
            Qt::BlockingQueuedConnection);
    }
    ~ThreadedServer() {
        QMetaObject::invokeMethod(
            server, [this] { delete server; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    ThreadedServer(const ThreadedServer&) = delete;
    ThreadedServer& operator=(const ThreadedServer&) = delete;

    quint16 port() const { return listening_port; }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(listening_port); }

  private:
    QThread thread;
    QWebSocketServer* server = nullptr;
    quint16 listening_port = 0;
};

} // namespace test_support
