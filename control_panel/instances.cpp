#include "instances.h"

#include "log.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace control_panel {

namespace {

using Clock = std::chrono::steady_clock;

// An instance not heard for this long (three broadcasts missed) is gone.
constexpr auto FORGET_AFTER = std::chrono::seconds(7);
// A broadcast is a few hundred bytes; a larger datagram is no broadcast of the API's state.
constexpr qint64 MAX_DATAGRAM = 4096;
constexpr int MAX_TITLE = 80;
// This machine's addresses are read again after this long. Reading them asks the system for every
// interface, tens of microseconds: a flood of datagrams from the network must not pay that for
// each one.
constexpr auto READ_ADDRESSES_AGAIN = std::chrono::seconds(1);
constexpr int DATAGRAMS_A_TURN = 64;
constexpr int BATCH_PAUSE_MS = 5;

// Whether `address` is a loopback address or one of `own`, in IPv4 or its IPv6 form.
bool is_among(const QHostAddress& address, const QList<QHostAddress>& own) {
    if (address.isLoopback()) {
        return true;
    }
    bool mapped = false;
    const QHostAddress v4(address.toIPv4Address(&mapped));
    for (const QHostAddress& one : own) {
        if (one.isEqual(address, QHostAddress::TolerantConversion) || (mapped && one.isEqual(v4))) {
            return true;
        }
    }
    return false;
}

// Those of `heard` not forgotten yet, the most recently heard first.
std::vector<Instance> recent(const std::vector<Instance>& heard) {
    const auto now = Clock::now();
    std::vector<Instance> recent;
    for (const auto& instance : heard) {
        if (now - instance.heard < FORGET_AFTER) {
            recent.push_back(instance);
        }
    }
    std::sort(recent.begin(), recent.end(),
              [](const Instance& a, const Instance& b) { return a.heard > b.heard; });
    return recent;
}

// `instance` in `heard` in the place of the one that `same` finds, or added, with at most
// MAX_INSTANCES kept: the one heard longest ago goes first.
template <typename Same> void keep(std::vector<Instance>& heard, const Instance& instance, Same same) {
    const auto known = std::find_if(heard.begin(), heard.end(), same);
    if (known != heard.end()) {
        *known = instance;
        return;
    }
    if (heard.size() >= InstanceListener::MAX_INSTANCES) {
        heard.erase(std::min_element(heard.begin(), heard.end(),
                                     [](const Instance& a, const Instance& b) { return a.heard < b.heard; }));
    }
    heard.push_back(instance);
}

} // namespace

quint16 broadcast_port() {
    bool number = false;
    const uint port = qEnvironmentVariable("QUORVEX_BROADCAST_PORT").toUInt(&number);
    return number && port >= 1 && port <= 65535 ? static_cast<quint16>(port) : BROADCAST_PORT;
}

bool is_own_address(const QHostAddress& address) {
    return is_among(address, QNetworkInterface::allAddresses());
}

InstanceListener::InstanceListener(quint16 port, QObject* parent) : QObject(parent) {
    socket_.setProxy(QNetworkProxy::NoProxy); // datagrams of this machine: no proxy is looked up
    socket_.bind(QHostAddress::AnyIPv4, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
    connect(&socket_, &QUdpSocket::readyRead, this, &InstanceListener::read);
    next_batch_.setSingleShot(true);
    next_batch_.setInterval(BATCH_PAUSE_MS);
    connect(&next_batch_, &QTimer::timeout, this, &InstanceListener::read);
}

bool InstanceListener::listening() const {
    return socket_.state() == QAbstractSocket::BoundState;
}

std::vector<Instance> InstanceListener::instances() const {
    return recent(heard_);
}

std::vector<Instance> InstanceListener::endpoints() const {
    return recent(heard_endpoints_);
}

void InstanceListener::read() {
    // A few at a time, and the rest a moment later, so that a flood faster than they are read
    // cannot keep the window from answering. Not at the loop's next turn: on Windows (seen under
    // Wine) the socket's messages come before the window's paints, input and timers, which a flood
    // would starve; a datagram left unread keeps the socket from posting more until the next batch.
    if (next_batch_.isActive()) {
        return;
    }
    for (int n = 0; n < DATAGRAMS_A_TURN && socket_.hasPendingDatagrams(); ++n) {
        // One byte more than a broadcast may have: a datagram cut to fit would read as a shorter one.
        const QNetworkDatagram datagram = socket_.receiveDatagram(MAX_DATAGRAM + 1);
        if (!from_this_machine(datagram.senderAddress())) {
            continue; // not this machine's: never a place to send the token to
        }
        take(datagram.data(), datagram.senderAddress());
    }
    if (socket_.hasPendingDatagrams()) {
        next_batch_.start();
    }
}

bool InstanceListener::from_this_machine(const QHostAddress& sender) {
    const auto now = Clock::now();
    if (own_addresses_.isEmpty() || now - own_addresses_read_ >= READ_ADDRESSES_AGAIN) {
        own_addresses_ = QNetworkInterface::allAddresses();
        own_addresses_read_ = now;
    }
    return is_among(sender, own_addresses_);
}

std::optional<Instance> parse_broadcast(const QByteArray& bytes) {
    const auto message =
        bytes.size() > MAX_DATAGRAM
            ? nlohmann::json()
            : nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    const auto data = message.is_object() ? message.find("data") : message.end();
    const bool broadcast = message.is_object() &&
                           message.value("messageType", nlohmann::json()) == "VTubeStudioAPIStateBroadcast";
    // The four members of the broadcast, each of its type.
    const bool usable = broadcast && data != message.end() && data->is_object() &&
                        data->value("port", nlohmann::json()).is_number_integer() &&
                        data->value("instanceID", nlohmann::json()).is_string() &&
                        data->value("windowTitle", nlohmann::json()).is_string() &&
                        data->value("active", nlohmann::json()).is_boolean();
    const long long port = usable ? (*data)["port"].get<long long>() : 0;
    const std::string id = usable ? (*data)["instanceID"].get<std::string>() : std::string();
    if (!usable || port < 1 || port > 65535 || id.empty() || id.size() > 64) {
        return std::nullopt;
    }
    Instance instance;
    instance.id = QString::fromStdString(id);
    instance.title = QString::fromStdString((*data)["windowTitle"].get<std::string>());
    if (instance.title.size() > MAX_TITLE) {
        // Never half a character: the first half of a surrogate pair goes with its second.
        instance.title.truncate(instance.title.at(MAX_TITLE - 1).isHighSurrogate() ? MAX_TITLE - 1
                                                                                   : MAX_TITLE);
    }
    instance.port = static_cast<quint16>(port);
    instance.active = (*data)["active"].get<bool>();
    return instance;
}

void InstanceListener::take(const QByteArray& bytes, const QHostAddress& sender) {
    std::optional<Instance> parsed = parse_broadcast(bytes);
    if (!parsed) {
        if (!told_malformed_) {
            told_malformed_ = true; // one line a run: a noisy sender cannot fill the log
            ws_server::log_warning("Ignored a datagram on the VTube Studio broadcast port from " +
                                   sender.toString().toStdString() +
                                   " that is not a broadcast of its API's state");
        }
        return;
    }
    Instance& instance = *parsed;
    instance.heard = Clock::now();
    keep(heard_, instance, [&](const Instance& i) { return i.id == instance.id; });
    keep(heard_endpoints_, instance,
         [&](const Instance& i) { return i.id == instance.id && i.port == instance.port; });
}

} // namespace control_panel
