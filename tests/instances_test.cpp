// The listener of VTube Studio's broadcasts against what else can arrive on its port: datagrams
// that are no broadcast of the API's state, senders that are not this machine, and a flood. Real
// UDP sockets on this machine; the listener on a port of the test's choosing.
#include "datagrams.h"
#include "instances.h"
#include "test_host.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
// The sender from any address is Linux's (IP_TRANSPARENT); elsewhere it says it cannot send.
#if defined(__linux__)
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace test_support;
using namespace control_panel;
using nlohmann::ordered_json;

namespace {

// The largest datagram this machine's loopback takes: 65,507 bytes on Linux and Windows, the
// 9,216 of net.inet.udp.maxdgram on macOS by default.
int largest_datagram() {
    QUdpSocket sink;
    sink.setProxy(QNetworkProxy::NoProxy);
    sink.bind(QHostAddress(QHostAddress::LocalHost), 0);
    DatagramSender sender(sink.localPort());
    int size = 65507;
    while (size > 8192 && !sender.send(QByteArray(size, ' '))) {
        size -= 1024;
    }
    return size;
}

// Has the listener read all that was sent before? It has once it hears the mark sent after it.
class Marks {
  public:
    explicit Marks(const InstanceListener& listener) : listener_(listener), sender_(listener.port()) {}
    bool read() {
        sender_.send(bytes_of(broadcast("mark", ++mark_)));
        return wait_until([&] {
            const auto heard_mark = heard(listener_, "mark");
            return heard_mark && heard_mark->port == mark_;
        });
    }

  private:
    const InstanceListener& listener_;
    DatagramSender sender_;
    int mark_ = 1000;
};

// Datagrams to 127.0.0.1 from any address, one of another machine too: a socket that may send
// from any address (IP_TRANSPARENT: Linux, as root or as root of a network namespace of its own).
// Elsewhere, or without the right, it says why it cannot.
class SenderFrom {
  public:
    SenderFrom(const QHostAddress& from, quint16 to) : to_(to) {
        // Linux: a socket bound to the address to send from; other systems: the reason it cannot.
#if defined(__linux__)
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(from.toIPv4Address());
        if (fd_ < 0 || ::setsockopt(fd_, SOL_IP, IP_TRANSPARENT, &on, sizeof on) != 0 ||
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            problem_ = "cannot send from another machine's address: " + std::string(std::strerror(errno)) +
                       " (root can, or root of a network namespace of its own: unshare --user "
                       "--map-root-user --net, with its loopback up)";
        }
#else
        (void)from;
        problem_ = "datagrams from another machine's address are sent on Linux only";
#endif
    }
    ~SenderFrom() {
        // Linux: the socket is closed; other systems made none.
#if defined(__linux__)
        if (fd_ >= 0) {
            ::close(fd_);
        }
#endif
    }
    SenderFrom(const SenderFrom&) = delete;
    SenderFrom& operator=(const SenderFrom&) = delete;

    // Empty when it can send.
    const std::string& problem() const {
        return problem_;
    }
    bool send(const QByteArray& datagram) const {
        // Linux: sent from the bound address; other systems: nothing is sent.
#if defined(__linux__)
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(to_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return problem_.empty() &&
               ::sendto(fd_, datagram.constData(), static_cast<size_t>(datagram.size()), 0,
                        reinterpret_cast<const sockaddr*>(&address), sizeof address) == datagram.size();
#else
        (void)datagram;
        return false;
#endif
    }

  private:
    [[maybe_unused]] quint16 to_; // (read on Linux only)
    [[maybe_unused]] int fd_ = -1;
    std::string problem_;
};

} // namespace

TEST(Instances, OnlyThisMachinesAddressesCount) {
    EXPECT_TRUE(is_own_address(QHostAddress::LocalHost));
    EXPECT_TRUE(is_own_address(QHostAddress::LocalHostIPv6));
    EXPECT_TRUE(is_own_address(QHostAddress(QStringLiteral("::ffff:127.0.0.1"))));
    for (const char* elsewhere : {"203.0.113.7", "198.51.100.1", "2001:db8::1"}) {
        EXPECT_FALSE(is_own_address(QHostAddress(QString::fromLatin1(elsewhere)))) << elsewhere;
    }
}

// The port listened on is VTube Studio's unless QUORVEX_BROADCAST_PORT names another (a test's
// own); a value that is no port leaves VTube Studio's.
TEST(Instances, ThePortListenedOnIsVTubeStudiosUnlessTheEnvironmentNamesAPort) {
    const QByteArray before = qgetenv("QUORVEX_BROADCAST_PORT");
    const bool was_set = qEnvironmentVariableIsSet("QUORVEX_BROADCAST_PORT");
    const std::vector<std::pair<std::optional<const char*>, quint16>> cases = {
        {std::nullopt, 47779}, {"47991", 47991}, {"1", 1},        {"65535", 65535}, {"0", 47779},
        {"65536", 47779},      {"-5", 47779},    {"port", 47779}, {"", 47779}};
    for (const auto& [value, port] : cases) {
        if (value) {
            qputenv("QUORVEX_BROADCAST_PORT", *value);
        } else {
            qunsetenv("QUORVEX_BROADCAST_PORT");
        }
        EXPECT_EQ(broadcast_port(), port) << value.value_or("(unset)");
    }
    if (was_set) {
        qputenv("QUORVEX_BROADCAST_PORT", before);
    } else {
        qunsetenv("QUORVEX_BROADCAST_PORT");
    }
}

// Every address of this machine's interfaces counts, in IPv4 and in its IPv6 form; an address on
// the same networks that is not this machine's, a link-local one, or none at all does not.
TEST(Instances, TheAddressesOfThisMachineAndNoOthers) {
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    std::vector<std::pair<QHostAddress, bool>> cases = {
        {QHostAddress(QStringLiteral("127.0.0.1")), true},
        {QHostAddress(QStringLiteral("127.3.4.5")), true}, // all of 127/8 is this machine
        {QHostAddress(QStringLiteral("::1")), true},
        {QHostAddress(QStringLiteral("::ffff:127.0.0.1")), true},
        {QHostAddress(QStringLiteral("192.0.2.7")), false},
        {QHostAddress(QStringLiteral("10.1.2.3")), false},
        {QHostAddress(QStringLiteral("::ffff:10.1.2.3")), false},
        {QHostAddress(QStringLiteral("169.254.1.1")), false},
        {QHostAddress(QStringLiteral("fe80::1234:5678")), false},
        {QHostAddress(QStringLiteral("0.0.0.0")), false},
        {QHostAddress(QStringLiteral("::")), false},
        {QHostAddress(QStringLiteral("255.255.255.255")), false},
        {QHostAddress(QStringLiteral("224.0.0.1")), false},
        {QHostAddress(), false},
    };
    for (const QHostAddress& address : own) {
        cases.emplace_back(address, true);
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            cases.emplace_back(QHostAddress(QStringLiteral("::ffff:") + address.toString()), true);
        }
    }
    for (const auto& [address, expected] : cases) {
        if (!expected && own.contains(address)) {
            continue; // this machine has it after all
        }
        EXPECT_EQ(is_own_address(address), expected) << address.toString().toStdString();
    }
}

// The broadcasts heard, one entry an instance, the newest first and at most sixteen; a datagram
// that is no broadcast of the API's state is ignored with one line, however many come.
TEST(Instances, BroadcastsHeardOnTheSharedPort) {
    InstanceListener listener(0);
    ASSERT_TRUE(listener.listening());
    {
        // Another plugin can listen on the same port: it is shared. (A datagram sent to one
        // address, as here, reaches one of them; VTube Studio's broadcasts reach all.)
        QUdpSocket other;
        other.setProxy(QNetworkProxy::NoProxy);
        EXPECT_TRUE(other.bind(QHostAddress::AnyIPv4, listener.port(),
                               QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    }
    QUdpSocket sender;
    sender.setProxy(QNetworkProxy::NoProxy);
    const auto send = [&](const ordered_json& datagram) {
        sender.writeDatagram(bytes_of(datagram), QHostAddress::LocalHost, listener.port());
    };
    testing::internal::CaptureStderr();
    send(broadcast("first", 8001, "VTube Studio", true));
    send(broadcast("second", 8002, "VTube Studio Window 2", false));
    send(broadcast("first", 8001, "VTube Studio", true));
    for (const char* bad :
         {"not json", R"({"messageType":"Other","data":{"port":1,"instanceID":"x"}})",
          R"({"messageType":"VTubeStudioAPIStateBroadcast","data":{"port":70000,"instanceID":"x"}})",
          R"({"messageType":"VTubeStudioAPIStateBroadcast","data":{"port":8003}})"}) {
        sender.writeDatagram(QByteArray(bad), QHostAddress::LocalHost, listener.port());
    }
    ASSERT_TRUE(wait_until([&] { return listener.instances().size() == 2; }));
    wait_until([] { return false; }, 300); // the bad ones are in too
    const std::string err = testing::internal::GetCapturedStderr();
    const auto heard = listener.instances();
    EXPECT_EQ(heard[0].id, "first");
    EXPECT_EQ(heard[0].port, 8001);
    EXPECT_TRUE(heard[0].active);
    EXPECT_EQ(heard[1].title, "VTube Studio Window 2");
    EXPECT_FALSE(heard[1].active);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    for (int i = 0; i < 40; ++i) {
        send(broadcast("many-" + std::to_string(i), 9000 + i, "VTube Studio", true));
    }
    ASSERT_TRUE(wait_until([&] {
        const auto now = listener.instances();
        return !now.empty() && now.front().id == "many-39";
    }));
    EXPECT_EQ(listener.instances().size(), InstanceListener::MAX_INSTANCES);
}

// Datagrams that are no broadcast of the API's state, each followed by a broadcast that says it
// has been read: none is listed, and all of them together make one line. The broadcasts at the
// edges of what is allowed are listed as they are meant to be.
TEST(Instances, HostileDatagramsAreIgnoredWithOneLine) {
    InstanceListener listener(0);
    ASSERT_TRUE(listener.listening());
    DatagramSender sender(listener.port());

    // Each a broadcast of an instance of its own: one taken by mistake hides none after it.
    int made = 0;
    const auto valid = [&] { return broadcast("case-" + std::to_string(++made)); };
    const auto valid_bytes = [&] { return bytes_of(valid()); };
    const auto changed = [&](const char* pointer, const ordered_json& value) {
        ordered_json message = valid();
        message[ordered_json::json_pointer(pointer)] = value;
        return bytes_of(message);
    };
    const auto without = [&](const char* pointer) {
        ordered_json message = valid();
        const ordered_json::json_pointer field(pointer);
        message[field.parent_pointer()].erase(field.back());
        return bytes_of(message);
    };
    const int largest = largest_datagram();
    const std::string envelope_bytes = broadcast("huge", 8001, "").dump();
    const std::string huge_title(largest - envelope_bytes.size(), 'x');
    // A title whose 80th UTF-16 unit is the first half of an emoji.
    const std::string emoji_title = std::string(79, 'a') + "\xF0\x9F\x98\x80 and more";

    struct Case {
        std::string what;
        QByteArray datagram;
        std::string listed_id = {}; // listed under this ID, or ignored when empty
        std::string listed_title = {};
    };
    const std::vector<Case> cases = {
        {"empty", QByteArray()},
        {"not JSON", "VTubeStudioAPIStateBroadcast 8001"},
        {"zero bytes", QByteArray(64, '\0')},
        {"JSON cut short", valid_bytes().chopped(1)},
        {"two JSON objects", valid_bytes() + valid_bytes()},
        {"JSON with a byte that is no UTF-8", valid_bytes().replace("VTube Studio", "VTube \xFF Studio")},
        {"a JSON array", "[" + valid_bytes() + "]"},
        {"a JSON string", R"("VTubeStudioAPIStateBroadcast")"},
        {"a JSON number", "47779"},
        {"JSON null", "null"},
        {"another message type", changed("/messageType", "APIStateResponse")},
        {"a message type that is a number", changed("/messageType", 1)},
        {"no message type", without("/messageType")},
        {"no data", without("/data")},
        {"data that is an array", changed("/data", ordered_json::array({1, 2}))},
        {"data that is a string", changed("/data", "active")},
        {"an instance ID that is a number", changed("/data/instanceID", 93)},
        {"an instance ID that is null", changed("/data/instanceID", nullptr)},
        {"an empty instance ID", changed("/data/instanceID", "")},
        {"an instance ID of 65 characters", changed("/data/instanceID", std::string(65, 'i'))},
        {"no instance ID", without("/data/instanceID")},
        {"a window title that is an object", changed("/data/windowTitle", {{"text", "VTube Studio"}})},
        {"a window title that is a number", changed("/data/windowTitle", 2)},
        {"no window title", without("/data/windowTitle")},
        {"a port that is a string", changed("/data/port", "8001")},
        {"a negative port", changed("/data/port", -1)},
        {"port 0", changed("/data/port", 0)},
        {"port 65536", changed("/data/port", 65536)},
        {"port 70000", changed("/data/port", 70000)},
        {"a port of 2^32 + 8001", changed("/data/port", 4294975297LL)},
        {"a port of 2^64 - 1", changed("/data/port", UINT64_MAX)},
        {"a port with a fraction", changed("/data/port", 8001.5)},
        {"a port that is true", changed("/data/port", true)},
        {"no port", without("/data/port")},
        {"an active flag that is a string", changed("/data/active", "true")},
        {"an active flag that is a number", changed("/data/active", 1)},
        {"an active flag that is null", changed("/data/active", nullptr)},
        {"no active flag", without("/data/active")},
        {"too large: a title that fills the largest datagram", bytes_of(broadcast("huge", 8001, huge_title))},
        {"too large: a broadcast, then spaces past 4 KB", valid_bytes() + QByteArray(5000, ' ')},
        // Allowed, at the edges.
        {"port 1", bytes_of(broadcast("port-1", 1)), "port-1", "VTube Studio"},
        {"port 65535", bytes_of(broadcast("port-65535", 65535)), "port-65535", "VTube Studio"},
        {"its API off", bytes_of(broadcast("off", 8001, "Off", false)), "off", "Off"},
        {"an instance ID of 64 characters", bytes_of(broadcast(std::string(64, 'i'))), std::string(64, 'i'),
         "VTube Studio"},
        {"a long title, cut", bytes_of(broadcast("long", 8001, std::string(3000, 't'))), "long",
         std::string(80, 't')},
        {"an emoji where the title is cut", bytes_of(broadcast("emoji", 8001, emoji_title)), "emoji",
         std::string(79, 'a')},
    };

    // Read in the order sent: the listener has read a case once it has heard the mark after it.
    Marks marks(listener);
    ASSERT_TRUE(marks.read());
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        const size_t before = listener.instances().size();
        ASSERT_TRUE(sender.send(c.datagram)) << c.what << " could not be sent";
        ASSERT_TRUE(marks.read()) << c.what;
        const size_t now = listener.instances().size();
        if (c.listed_id.empty()) {
            EXPECT_EQ(now, before) << c.what << " was listed";
            continue;
        }
        EXPECT_EQ(now, before + 1) << c.what;
        const auto instance = heard(listener, c.listed_id);
        ASSERT_TRUE(instance) << c.what << " was not listed";
        EXPECT_EQ(instance->title.toStdString(), c.listed_title) << c.what;
    }
    EXPECT_EQ(heard(listener, "off")->active, false);
    EXPECT_EQ(heard(listener, "port-65535")->port, 65535);

    // After all that, a broadcast is heard as ever: from 127.0.0.1, and from this machine's
    // address on its network when it has one.
    ASSERT_TRUE(sender.send(bytes_of(broadcast("after", 8011, "After"))));
    ASSERT_TRUE(wait_until([&] { return heard(listener, "after").has_value(); }));
    if (const auto address = network_address()) {
        DatagramSender from_network(listener.port(), *address);
        ASSERT_TRUE(from_network.send(bytes_of(broadcast("from-network", 8012))));
        EXPECT_TRUE(wait_until([&] { return heard(listener, "from-network").has_value(); }))
            << address->toString().toStdString();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// A broadcast from another machine is ignored, however well formed, and without a line: only
// this machine's are taken, from a loopback address or from one of its interfaces'.
TEST(Instances, ABroadcastFromAnotherMachineIsIgnored) {
    InstanceListener listener(0);
    ASSERT_TRUE(listener.listening());
    const QHostAddress elsewhere(QStringLiteral("203.0.113.7")); // on no network of this machine
    {
        // Such a datagram arrives, from the address it was sent from.
        QUdpSocket probe;
        probe.setProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        const SenderFrom sender(elsewhere, probe.localPort());
        if (!sender.problem().empty()) {
            GTEST_SKIP() << sender.problem();
        }
        ASSERT_TRUE(sender.send("probe"));
        ASSERT_TRUE(wait_until([&] { return probe.hasPendingDatagrams(); }));
        EXPECT_EQ(probe.receiveDatagram().senderAddress(), elsewhere);
    }
    std::vector<std::pair<QHostAddress, bool>> cases = {{elsewhere, false},
                                                        {QHostAddress(QHostAddress::LocalHost), true}};
    // When this machine is on a network: its address there, and a neighbour's.
    if (const auto network = network_address()) {
        cases.emplace_back(*network, true);
        for (const quint32 last : {7u, 8u}) {
            const QHostAddress neighbour((network->toIPv4Address() & ~0xffu) | last);
            if (!is_own_address(neighbour)) {
                cases.emplace_back(neighbour, false);
                break;
            }
        }
    }
    Marks marks(listener);
    testing::internal::CaptureStderr();
    for (const auto& [from, listed] : cases) {
        const std::string id = "from-" + from.toString().toStdString();
        ASSERT_TRUE(SenderFrom(from, listener.port()).send(bytes_of(broadcast(id)))) << id;
        ASSERT_TRUE(marks.read()) << id;
        EXPECT_EQ(heard(listener, id).has_value(), listed) << id;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// 20,000 datagrams at 10,000 a second, then for two seconds as many as a thread sends (some 100,000 a
// second, more than the listener reads): a quarter of them broadcasts of instances never seen
// before, from 127.0.0.1 and (when it has one) from this machine's address on its network. The
// list stays at sixteen, the event loop keeps answering a 10 ms timer, one line is written, and a
// broadcast after the flood is heard. Within 7 s no instance is forgotten, so the list is all the
// listener keeps.
TEST(Instances, AFloodLeavesTheListBoundedAndTheEventLoopAnswering) {
    for (const int per_second : {10000, 0}) {
        SCOPED_TRACE(per_second ? "10,000 a second" : "as many as a thread sends");
        InstanceListener listener(0);
        ASSERT_TRUE(listener.listening());
        const quint16 port = listener.port();

        size_t most_listed = 0;
        qint64 largest_gap_ms = 0;
        QElapsedTimer since_tick;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            largest_gap_ms = std::max(largest_gap_ms, since_tick.restart());
            most_listed = std::max(most_listed, listener.instances().size());
        });

        std::atomic<int> sent{0};
        const auto flood = datagram_flood(port, network_address(), per_second, 2000, sent);
        QEventLoop loop;
        QObject::connect(flood.get(), &QThread::finished, &loop, &QEventLoop::quit);
        testing::internal::CaptureStderr();
        since_tick.start();
        ticker.start();
        flood->start();
        loop.exec();
        flood->wait();
        // Sent again until it is heard: the flood may have filled the socket's buffer.
        DatagramSender sender(port);
        const bool after = wait_until(
            [&] {
                sender.send(bytes_of(broadcast("after", 8011)));
                return heard(listener, "after").has_value();
            },
            10000);
        ticker.stop();
        const std::string err = testing::internal::GetCapturedStderr();

        ASSERT_TRUE(after) << "nothing heard after the flood";
        // Paced, all of them; unpaced, as many as this machine sends in 2 s (Wine on a busy machine
        // sends a few thousand).
        EXPECT_GE(sent.load(), per_second ? 20000 : 1000);
        EXPECT_LE(most_listed, InstanceListener::MAX_INSTANCES);
        EXPECT_EQ(listener.instances().size(), InstanceListener::MAX_INSTANCES) << "the flood was not heard";
        EXPECT_EQ(listener.instances().front().id, "after");
        // A listener that read until the socket was empty would stop the loop for the whole flood;
        // half of it leaves room for a loaded machine or a sanitizer's build.
        EXPECT_LT(largest_gap_ms, 1000) << "the event loop stopped answering during the flood";
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}
