// The instances of VTube Studio running on this machine, as their UDP broadcasts of the API's
// state tell them (every 2 s, on port 47779). Only datagrams from this machine's own addresses
// are taken: a broadcast from elsewhere on the network could otherwise make the panel send the
// token to another machine. The socket shares the port, so that other plugins on this machine
// still hear the broadcasts.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUdpSocket>
#include <chrono>
#include <optional>
#include <vector>

namespace control_panel {

inline constexpr quint16 BROADCAST_PORT = 47779;

// The port to listen on: BROADCAST_PORT, or the one QUORVEX_BROADCAST_PORT names (1 to 65535), so
// that a test's simulated hosts can broadcast to a port of the test's own.
quint16 broadcast_port();

struct Instance {
    QString id;
    QString title; // the window title, as VTube Studio sends it (cut)
    quint16 port = 0;
    bool active = false; // whether its API is on
    std::chrono::steady_clock::time_point heard;
};

// The instance that a datagram on the broadcast port tells of, or none when it is no broadcast of
// the API's state: more than 4096 bytes, not JSON, or without the four members of its `data` of
// their types, a port of 1 to 65535 and an ID of 1 to 64 bytes. The title is cut to 80 UTF-16
// units, never inside a character; `heard` is left as it is. The listener's own reading.
std::optional<Instance> parse_broadcast(const QByteArray& datagram);

// Whether `address` is one of this machine's (a loopback address included).
bool is_own_address(const QHostAddress& address);

class InstanceListener final : public QObject {
  public:
    // Listens on `port` (0: a free one, for tests) of every IPv4 address.
    explicit InstanceListener(quint16 port = BROADCAST_PORT, QObject* parent = nullptr);
    bool listening() const;
    quint16 port() const { return socket_.localPort(); }
    // The instances heard in the last few seconds, the most recently heard first.
    std::vector<Instance> instances() const;
    // The same, with one entry for each instance ID and port: an ID heard on two ports (another
    // program may send what an instance sends, but on its own port) is two entries.
    std::vector<Instance> endpoints() const;

    // At most this many instances are kept; the one heard longest ago goes first.
    static constexpr size_t MAX_INSTANCES = 16;

  private:
    void read();
    bool from_this_machine(const QHostAddress& sender);
    void take(const QByteArray& datagram, const QHostAddress& sender);

    QUdpSocket socket_;
    QTimer next_batch_;                 // while it runs, the datagrams waiting are left for it
    QList<QHostAddress> own_addresses_; // this machine's, as last read
    std::chrono::steady_clock::time_point own_addresses_read_;
    std::vector<Instance> heard_;           // by instance ID
    std::vector<Instance> heard_endpoints_; // by instance ID and port
    bool told_malformed_ = false;
};

} // namespace control_panel
