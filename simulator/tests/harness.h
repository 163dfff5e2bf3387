// What every simulator test uses: the real vts-simulator process, a real WebSocket client on
// 127.0.0.1, and a small scene written to a temporary directory.
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QWebSocket>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace simtest {

using Json = nlohmann::ordered_json;

inline constexpr const char* MODEL_A = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
inline constexpr const char* MODEL_B = "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2";
inline constexpr const char* UNKNOWN_MODEL = "c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3";
inline constexpr const char* PLUGIN = "Test Plugin";
inline constexpr const char* DEVELOPER = "Test Team";

// Two models. Alpha (loaded) has two expressions (Glasses on at start; Smile sets two parameters,
// Glasses one), a 0.2 s animation, two idle animations (IdleA playing; long enough, 30 and 40 s,
// not to loop within a test) and hotkeys of the kinds with effects; Beta has one expression and
// three hotkeys.
Json test_scene();

// Pumps the event loop until done() holds; false when the time ran out.
bool wait_for(const std::function<bool()>& done, int timeoutMs = 5000);

// The vts-simulator process. Stopped (SIGTERM, or the quit command on Windows; then killed) when
// destroyed; anything it wrote to stderr then fails the test.
class Simulator {
  public:
    ~Simulator();

    // Writes `scene` (test_scene() unless given) to a temporary file and starts the simulator on
    // port 0 with it and `arguments`, then reads the port from the first line of its output.
    ::testing::AssertionResult start(const QStringList& arguments = {}, const Json& scene = test_scene());
    // Starts without --scene: the built-in scene.
    ::testing::AssertionResult startWithDefaultScene(const QStringList& arguments = {});

    // Before start: standard input reads /dev/null, instead of a pipe the test may write to.
    void withoutInput() {
        process_.setStandardInputFile(QProcess::nullDevice());
        has_input_ = false;
    }
    // The control channel: writes `text` to standard input as it is.
    void write(const std::string& text);
    // Writes one command line and returns the answer line without its newline ("" when none came).
    std::string command(const std::string& line);

    quint16 port() const { return port_; }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QProcess& process() { return process_; }

  private:
    ::testing::AssertionResult launch(const QStringList& arguments);

    QTemporaryDir dir_;
    QProcess process_;
    bool has_input_ = true;
    quint16 port_ = 0;
};

// Runs vts-simulator to its end; for command lines and scenes it must refuse.
struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};
Finished run_to_end(const QStringList& arguments);

class Client {
  public:
    Client();
    ~Client();

    ::testing::AssertionResult open(quint16 port);
    // Opens a session to the simulator and authenticates it, as most tests begin.
    ::testing::AssertionResult openAuthenticated(quint16 port);

    // Sends a request with a fresh requestID and returns the reply to it (null when none came).
    Json request(std::string_view type, const Json& data = Json::object());
    void sendText(const std::string& text);
    void sendBinary(const std::string& text);

    // Waits for a message, received at index `from` or later, that `match` accepts.
    Json waitFor(const std::function<bool(const Json&)>& match, size_t from = 0, int timeoutMs = 5000);
    Json waitForType(std::string_view messageType, size_t from = 0, int timeoutMs = 5000);
    // Received messages of one type, in arrival order.
    std::vector<Json> ofType(std::string_view messageType) const;
    size_t received() const { return messages_.size(); }
    int binaryFramesReceived() const { return binaryFrames_; }

    // Gets a token and authenticates the session with it; returns the token ("" on failure).
    std::string authenticate();
    Json subscribe(std::string_view event, const Json& config = Json::object());

    QWebSocket& socket() { return socket_; }

  private:
    QWebSocket socket_;
    std::vector<Json> messages_;
    int binaryFrames_ = 0;
    int nextRequest_ = 0;
};

// The request envelope every client sends.
Json envelope(std::string_view type, const Json& data, const std::string& requestID);

// Sends a HotkeyTriggerRequest with `data`. When `expected` is an error ("APIError 207"), expects
// that reply and returns null; otherwise expects the reply to name `expected` as the hotkey that
// ran and returns the HotkeyTriggeredEvent that follows (the client must be subscribed to it).
Json trigger_expecting(Client& client, const Json& data, const std::string& expected);

std::string error_of(const Json& reply);                   // "APIError 8" and so on, or the message type
std::vector<std::string> member_names(const Json& object); // in the order they came
std::vector<Json> read_record(const QString& path);        // the complete lines of a --record file

} // namespace simtest
