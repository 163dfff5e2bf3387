// The API state sent over UDP to the loopback address, every two seconds.
#include "harness.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QUdpSocket>

using namespace simtest;

namespace {

// One datagram as received: its parsed JSON (a discarded value when the bytes are not JSON, since
// parse is called without exceptions), the sender's address, and the milliseconds since the
// Receiver was built.
struct Heard {
    Json message;
    QHostAddress sender;
    qint64 atMs = 0;
};

// A receiving socket on 127.0.0.1, on a port of its own.
class Receiver {
  public:
    Receiver() {
        // NoProxy keeps the socket from going through any application-wide proxy, so datagrams
        // reach it directly on the loopback address.
        socket_.setProxy(QNetworkProxy::NoProxy);
        // Port 0 lets the system pick a free port, so concurrent runs don't clash; port() hands
        // the chosen number to the simulators as --broadcast-port.
        bound_ = socket_.bind(QHostAddress::LocalHost, 0);
        clock_.start();
        QObject::connect(&socket_, &QUdpSocket::readyRead, [this] {
            // One readyRead can cover several datagrams, so all pending ones are drained each
            // time.
            while (socket_.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = socket_.receiveDatagram();
                Heard heard;
                heard.message = Json::parse(datagram.data().toStdString(), nullptr, false);
                heard.sender = datagram.senderAddress();
                heard.atMs = clock_.elapsed();
                heard_.push_back(std::move(heard));
            }
        });
    }
    bool bound() const { return bound_; }
    QString port() const { return QString::number(socket_.localPort()); }
    // The datagrams heard from one simulator, by the WebSocket port they announce.
    std::vector<Heard> from(quint16 apiPort) const {
        std::vector<Heard> result;
        for (const Heard& heard : heard_)
            if (heard.message.is_object() && heard.message["data"].value("port", 0) == apiPort)
                result.push_back(heard);
        return result;
    }
    size_t count() const { return heard_.size(); }

  private:
    QUdpSocket socket_;
    QElapsedTimer clock_;
    std::vector<Heard> heard_;
    bool bound_ = false;
};

} // namespace

TEST(Broadcast, SendsTheApiStateToTheLoopbackAddressEveryTwoSeconds) {
    Receiver receiver;
    ASSERT_TRUE(receiver.bound());
    Simulator first;
    ASSERT_TRUE(
        first.start({"--broadcast-port", receiver.port(), "--window-title", "VTube Studio Window 2"}));
    Simulator second; // another instance, with the default title and an ID of its own
    ASSERT_TRUE(second.start({"--broadcast-port", receiver.port()}));
    // Three datagrams from each give at least two gaps to check; 15 seconds leaves room for
    // start-up plus the two-second period.
    ASSERT_TRUE(wait_for(
        [&] { return receiver.from(first.port()).size() >= 3 && receiver.from(second.port()).size() >= 3; },
        15000));

    const std::vector<Heard> heard = receiver.from(first.port());
    const std::string instanceID = heard[0].message["data"]["instanceID"];
    // The ID must be all hex digits, exactly 32 of them.
    EXPECT_TRUE(std::all_of(instanceID.begin(), instanceID.end(), [](char c) { return std::isxdigit(c); }));
    EXPECT_EQ(instanceID.size(), 32u);
    for (size_t i = 0; i < heard.size(); ++i) {
        SCOPED_TRACE(i);
        const Json& message = heard[i].message;
        // member_names keeps the order the members were sent in, so this checks the order as well
        // as the names.
        EXPECT_EQ(member_names(message), (std::vector<std::string>{"apiName", "apiVersion", "timestamp",
                                                                   "messageType", "requestID", "data"}));
        EXPECT_EQ(message["apiName"], "VTubeStudioPublicAPI");
        EXPECT_EQ(message["apiVersion"], "1.0");
        EXPECT_TRUE(message["timestamp"].is_number_integer());
        EXPECT_EQ(message["messageType"], "VTubeStudioAPIStateBroadcast");
        EXPECT_EQ(message["requestID"], "VTubeStudioAPIStateBroadcast");
        // The same instance ID all through the run.
        EXPECT_EQ(message["data"], (Json{{"active", true},
                                         {"port", first.port()},
                                         {"instanceID", instanceID},
                                         {"windowTitle", "VTube Studio Window 2"}}));
        EXPECT_TRUE(heard[i].sender.isLoopback()) << heard[i].sender.toString().toStdString();
        // Each gap between datagrams from the first simulator must lie between 1000 and 6000 ms.
        if (i > 0) {
            // Two seconds apart, within generous bounds.
            EXPECT_GE(heard[i].atMs - heard[i - 1].atMs, 1000);
            EXPECT_LE(heard[i].atMs - heard[i - 1].atMs, 6000);
        }
    }
    // The second instance, started without --window-title, announces the default title and an
    // instance ID different from the first's.
    const Json other = receiver.from(second.port())[0].message["data"];
    EXPECT_EQ(other["windowTitle"], "VTube Studio");
    EXPECT_NE(other["instanceID"], instanceID);
}

TEST(Broadcast, AGivenInstanceIDAndNoneWithoutTheOption) {
    Receiver receiver;
    ASSERT_TRUE(receiver.bound());
    Simulator named;
    ASSERT_TRUE(named.start(
        {"--broadcast-port", receiver.port(), "--instance-id", "93aa0d0494304fddb057ae8a295c4e59"}));
    Simulator silent;
    ASSERT_TRUE(silent.start());
    // Waiting for the named instance's first datagram also gives the silent one, started before
    // the wait, time to have sent one if it sent at all.
    ASSERT_TRUE(wait_for([&] { return !receiver.from(named.port()).empty(); }, 10000));
    EXPECT_EQ(receiver.from(named.port())[0].message["data"]["instanceID"],
              "93aa0d0494304fddb057ae8a295c4e59");
    // Without --broadcast-port nothing is sent (the first datagram goes out at start).
    EXPECT_TRUE(receiver.from(silent.port()).empty());
}
