// The loopback host of the send benchmarks, on a thread of its own, which counts the text frames
// it receives; and the floor a send of the client's is measured against: a bare QWebSocket text
// message to it.
#pragma once

#include "threaded_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QUrl>
#include <QWebSocket>
#include <atomic>
#include <benchmark/benchmark.h>

namespace bench_support {

inline std::atomic<int> frames_seen{0};

struct CountingHost {
    test_support::ThreadedServer server{[](QWebSocket* client) {
        QObject::connect(client, &QWebSocket::textMessageReceived, client,
                         [](const QString&) { ++frames_seen; });
    }};
    QString url() const { return server.url(); }
};

// Turns this thread's event loop until the host has `count` frames in all.
inline void wait_for_frame(int count) {
    while (frames_seen.load() < count) {
        QCoreApplication::processEvents();
    }
}

// The client's configuration in the current folder: a stored token and the host's address.
inline void write_client_config(const QString& url) {
    QFile config(QStringLiteral("plugin_config.json"));
    config.open(QIODevice::WriteOnly);
    config.write(QStringLiteral(R"({"authenticationToken": "t", "api_url": "%1"})").arg(url).toUtf8());
}

// A hotkey trigger's text, as the client sends it, over a socket of this thread's own: each until
// the host has it.
inline void bare_sends(benchmark::State& state, const QString& url) {
    QWebSocket socket;
    socket.open(QUrl(url));
    while (socket.state() != QAbstractSocket::ConnectedState) {
        QCoreApplication::processEvents();
    }
    const QString text = QStringLiteral(
        R"({"apiName": "VTubeStudioPublicAPI", "apiVersion": "1.0", "requestID": )"
        R"("TriggerHotkey", "messageType": "HotkeyTriggerRequest", "data": {"hotkeyID": "id1"}})");
    for (auto _ : state) {
        const int before = frames_seen.load();
        socket.sendTextMessage(text);
        wait_for_frame(before + 1);
    }
}

} // namespace bench_support
