// The host's API state, sent as a UDP datagram every two seconds so that plugins can find it
// without knowing its port. Only to the loopback address: the simulator never speaks to the network.
#pragma once

#include <QObject>
#include <QTimer>
#include <QUdpSocket>
#include <string>

namespace vtsim {

struct BroadcastOptions {
    quint16 toPort = 0;     // where on 127.0.0.1 the datagrams go
    quint16 apiPort = 0;    // the WebSocket port they announce
    std::string instanceID; // "" for a random one, made once for the whole run
    std::string windowTitle = "VTube Studio";
    int intervalMs = 2000;
};

class Broadcast : public QObject {
    Q_OBJECT

  public:
    explicit Broadcast(BroadcastOptions options, QObject* parent = nullptr);

    // Sends the first datagram now, then one every interval.
    void start();
    void stop() { timer_.stop(); }
    const std::string& instanceID() const { return options_.instanceID; }
    // One datagram's text.
    std::string datagram() const;

  private:
    void send();

    BroadcastOptions options_;
    QUdpSocket socket_;
    QTimer timer_;
};

} // namespace vtsim
