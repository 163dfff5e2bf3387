// A host inside the test process: a WebSocket server on 127.0.0.1, port 0, that records every
// frame it receives and answers from a script. Lives on the test's (main) thread; tests pump
// its events with wait_until().
#pragma once

#include "records.h"

#include <QList>
#include <QString>
#include <QWebSocket>
#include <QWebSocketServer>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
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

    // Called for every frame received; by default answer_from_scene.
    std::function<void(const ordered_json& request)> script;
    Scene scene;
    void answer_from_scene(const ordered_json& request);

    // Sends to the newest client.
    void send(std::string_view type, ordered_json data);
    void send_text(const QString& text);
    void send_binary(const QByteArray& bytes);
    void close_clients();
    void abort_clients();
    bool has_client() const { return !clients.isEmpty(); }
    int connections = 0; // the connections opened
    // The next this many opening handshakes are refused (403), as by a host that takes no
    // connection: the client's try fails.
    int refuse_handshakes = 0;

  private:
    QWebSocketServer server;
    QList<QWebSocket*> clients;
};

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
