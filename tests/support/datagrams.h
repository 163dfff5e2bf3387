// Datagrams for the listener of VTube Studio's broadcasts, sent over real UDP sockets on this
// machine: broadcasts of the API's state, and a flood of them mixed with garbage from a thread of
// its own (header only, for the tests and the benchmarks).
#pragma once

#include "instances.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QThread>
#include <QUdpSocket>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace test_support {

// A broadcast as VTube Studio sends it.
inline nlohmann::ordered_json broadcast(const std::string& id, int port = 8001,
                                        const std::string& title = "VTube Studio", bool active = true) {
    return nlohmann::ordered_json{
        {"apiName", "VTubeStudioPublicAPI"},
        {"apiVersion", "1.0"},
        {"timestamp", 1630159656406},
        {"messageType", "VTubeStudioAPIStateBroadcast"},
        {"requestID", "VTubeStudioAPIStateBroadcast"},
        {"data", {{"active", active}, {"port", port}, {"instanceID", id}, {"windowTitle", title}}}};
}

inline QByteArray bytes_of(const nlohmann::ordered_json& message) {
    return QByteArray::fromStdString(message.dump());
}

// Datagrams to port `to` of the address `from` (one of this machine's), from that address.
class DatagramSender {
  public:
    explicit DatagramSender(quint16 to, const QHostAddress& from = QHostAddress(QHostAddress::LocalHost))
        : to_(to), address_(from) {
        socket_.setProxy(QNetworkProxy::NoProxy);
        socket_.bind(from, 0);
    }
    bool send(const QByteArray& datagram) {
        return socket_.writeDatagram(datagram, address_, to_) == datagram.size();
    }

  private:
    QUdpSocket socket_;
    quint16 to_;
    QHostAddress address_;
};

// One of this machine's IPv4 addresses other than a loopback one, when it has one: a datagram
// from it is from this machine, though not from 127.0.0.1.
inline std::optional<QHostAddress> network_address() {
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() &&
            !address.isLinkLocal()) {
            return address;
        }
    }
    return std::nullopt;
}

inline std::optional<control_panel::Instance> heard(const control_panel::InstanceListener& listener,
                                                    const std::string& id) {
    for (const auto& instance : listener.instances()) {
        if (instance.id.toStdString() == id) {
            return instance;
        }
    }
    return std::nullopt;
}

// A thread, not yet started, that sends `per_second` datagrams a second to `port`, the number
// due in `ms` milliseconds however long a slow sender takes (0: as many as it can for `ms`), and counts them
// in `sent`: every fourth a broadcast of an instance never seen before, the others garbage of three kinds;
// every other four from this machine's network address when it has one (`from_network`), else all from
// 127.0.0.1.
inline std::unique_ptr<QThread> datagram_flood(quint16 port, const std::optional<QHostAddress>& from_network,
                                               int per_second, int ms, std::atomic<int>& sent) {
    return std::unique_ptr<QThread>(QThread::create([=, &sent] {
        DatagramSender local(port);
        std::optional<DatagramSender> network;
        if (from_network) {
            network.emplace(port, *from_network);
        }
        const QByteArray garbage[] = {"not json", "[1,2,3]",
                                      bytes_of(broadcast("wrong", 8001)).replace("8001", "\"8001\"")};
        const auto start = std::chrono::steady_clock::now();
        const int paced_total = per_second * ms / 1000;
        int n = 0;
        for (int at = 1; per_second ? n < paced_total : at <= ms; ++at) {
            const auto until = start + std::chrono::milliseconds(at);
            // Paced: as many as are due by this millisecond's end, so that a slow sender catches up
            // later and all of them are sent; unpaced: as many as it takes until its end.
            const auto more = [&] {
                return per_second ? n < std::min(paced_total, per_second * at / 1000)
                                  : std::chrono::steady_clock::now() < until;
            };
            for (; more(); ++n) {
                DatagramSender& sender = network && (n / 4) % 2 ? *network : local;
                sender.send(n % 4 == 0 ? bytes_of(broadcast("flood-" + std::to_string(n), 8001))
                                       : garbage[n % 3]);
            }
            sent = n;
            std::this_thread::sleep_until(until);
        }
    }));
}

} // namespace test_support
