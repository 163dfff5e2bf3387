// A host inside the test process: a WebSocket server on 127.0.0.1, port 0, that records every
// frame it receives and answers from a script. Lives on the test's (main) thread; tests pump
// its events with wait_until().
#pragma once

#include "mode.h"
#include "records.h"

#include <QList>
#include <QString>
#include <QWebSocket>
#include <QWebSocketServer>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace test_support {

using nlohmann::ordered_json;

// What the scripted host knows when it answers like the real one.
struct Scene {
    std::vector<ws_server::ModelRecord> models;
    std::map<std::string, std::vector<ws_server::HotkeyRecord>> hotkeys; // by model ID
    std::string current_model_id;
    ordered_json expressions = ordered_json::array();
    std::string token = "granted-token";
    bool accept_token = true; // whether AuthenticationRequest succeeds
    // The items in the scene, as ItemListResponse lists them (entries with fileName, instanceID
    // and type); ItemListRequest has no answer while there are none.
    std::optional<ordered_json> items;
    std::map<std::string, std::vector<ws_server::HotkeyRecord>> item_hotkeys; // by item file
};

class TestHost {
  public:
    TestHost();
    ~TestHost();

    QString url() const;
    quint16 port() const;
    // Writes plugin_config.json in the working directory, pointing at this host.
    void write_config(const std::optional<std::string>& token) const;

    // Every text frame received, in order, and their message types.
    std::vector<std::string> frames;
    std::vector<std::string> types() const;
    ordered_json request(size_t index) const;
    size_t count(std::string_view type) const;

    // The requests of `type` among frames [from, to).
    size_t count_between(std::string_view type, size_t from, size_t to) const;
    // Sends `count` events of one kind at once, as a host does in a burst.
    void flood(std::string_view type, const ordered_json& data, int count);
    // Sends a ModelLoadedEvent of the current model, which the client handles after every message
    // sent before it, and returns the index of the CurrentModelRequest it asks for: the client had
    // handled them all before that frame. Nullopt when none came in time.
    std::optional<size_t> handled_mark(int timeout_ms = 60000);

    // Called for every frame received; by default answer_from_scene.
    std::function<void(const ordered_json& request)> script;
    Scene scene;
    void answer_from_scene(const ordered_json& request);

    // Sends to the newest client.
    void send(std::string_view type, ordered_json data);
    void send_text(const QString& text);
    // The answer to `request`, with the requestID it carried (reply_to).
    void reply(const ordered_json& request, const std::string& type, const ordered_json& data);
    void send_binary(const QByteArray& bytes);
    void close_clients();
    void abort_clients();
    bool has_client() const { return !clients.isEmpty(); }
    // Whether what the script sends while it answers a request carries that request's requestID,
    // as VTube Studio's answers do. Off: send gives each message a new one.
    bool echo_ids = false;
    // What the script sends while it answers a request that `hold` picks is kept back in `held`,
    // as the scene was when asked, until release_held sends it (the last answer first, when
    // `last_first`).
    std::function<bool(const ordered_json& request)> hold;
    std::vector<QString> held;
    void release_held(bool last_first = false);
    int connections = 0; // the connections opened
    // The next this many opening handshakes are refused (403), as by a host that takes no
    // connection: the client's try fails.
    int refuse_handshakes = 0;

  private:
    QWebSocketServer server;
    QList<QWebSocket*> clients;
    std::string replying_to; // the requestID that answers carry, while echo_ids
    bool holding = false;    // while the script answers a request that `hold` picked
};

// The tokens that `to` was sent in its AuthenticationRequests, in order, and "(asked for one)"
// where it was asked for one instead.
std::vector<std::string> tokens_sent(const TestHost& to);

// An event of the host, what it changes there, and how the client shows it once it asked.
struct HostChange {
    const char* event;
    ordered_json data;
    const char* request;         // what the client asks for on the event
    std::function<void()> make;  // the change, in the host's scene
    std::function<bool()> shown; // the client shows it
};

// A hotkey not of the client's ran, and turned the scene's one expression on; `shown` tells
// whether the client shows it.
HostChange expression_turned_on(TestHost& host, std::function<bool()> shown);

// The change made, then `count` of its events at once: success when the client shows it, and
// at most `most` requests of each kind came for them (counted up to handled_mark).
testing::AssertionResult flood_answered(TestHost& host, const HostChange& change, int count,
                                        const std::vector<std::pair<const char*, size_t>>& most);
// What becomes of the answer to the first request of a burst.
enum class HeldAnswer {
    sent_late,  // sent once the burst is over, as the scene was when asked
    lost,       // lost with the connection, which a client in keep_in_sync makes again
    never_sent, // the host keeps it and the connection stays
};

// One event, whose request's answer is held back, then the change made and three events more;
// then that answer's `fate`. Sent late: the client must ask once more. Lost: once `settled`
// holds, the client has what the next connection asked for, and the next event must ask anew.
// Never sent: the client must ask anew while the connection lasts (OneAtATime::answer_within is
// shortened meanwhile). Success when the client then shows the change.
testing::AssertionResult burst_answered(TestHost& host, const HostChange& change, HeldAnswer fate,
                                        const std::function<bool()>& settled);

// Pumps the event loop until `done` holds or the time runs out.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000);

// Whether this Windows program runs under Wine; false on other systems.
bool under_wine();

// How long a test waits for the client's first connection. Generous: under Wine the process's
// first WebSocket reads the host's root certificates into Wine's store (Qt's TLS backend loads them
// for its default configuration), which takes seconds on a busy machine; Windows has them at hand.
constexpr int first_connection_ms = 30000;

// The exact bytes the client sends for a request, for comparisons.
std::string expected_request(std::string_view type, const std::string& data_json,
                             const char* request_id = "RequestToken");

// The host's answer to `request` with the requestID it carried.
inline ordered_json reply_to(const ordered_json& request, const std::string& type, const ordered_json& data) {
    return {{"apiName", "VTubeStudioPublicAPI"},
            {"apiVersion", "1.0"},
            {"requestID", request.value("requestID", "")},
            {"messageType", type},
            {"data", data}};
}

ws_server::HotkeyRecord hotkey(std::string name, std::string type, std::string file = "",
                               std::string id = "");

} // namespace test_support
