#include "broadcast.h"

#include <QNetworkProxy>
#include <QUuid>
#include <cstdio>

#include "protocol.h"

namespace vtsim {

Broadcast::Broadcast(BroadcastOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    if (options_.instanceID.empty())
        options_.instanceID = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    connect(&timer_, &QTimer::timeout, this, &Broadcast::send);
    // Datagrams to the loopback address never go through a proxy: no system proxy is looked up.
    socket_.setProxy(QNetworkProxy::NoProxy);
}

void Broadcast::start() {
    send();
    timer_.start(options_.intervalMs);
}

std::string Broadcast::datagram() const {
    // The envelope of every message, with the message type as its fixed requestID.
    return make_message("VTubeStudioAPIStateBroadcast", "VTubeStudioAPIStateBroadcast",
                        Json{{"active", true},
                             {"port", options_.apiPort},
                             {"instanceID", options_.instanceID},
                             {"windowTitle", options_.windowTitle}});
}

void Broadcast::send() {
    const std::string text = datagram();
    if (socket_.writeDatagram(text.data(), static_cast<qint64>(text.size()),
                              QHostAddress(QHostAddress::LocalHost), options_.toPort) < 0)
        std::fprintf(stderr, "vts-simulator: broadcast to 127.0.0.1:%u: %s\n", options_.toPort,
                     qUtf8Printable(socket_.errorString()));
}

} // namespace vtsim
