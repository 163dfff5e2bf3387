/*
 * Supplies the shared pieces every simulator test uses: a two-model scene, a Simulator that runs
 * the simulator program as a child process and drives it through stdin and stdout, and a Client
 * that exchanges API messages with it over a WebSocket. Simulator::start writes the scene to a
 * temporary file, and launch reads the port from the program's first output line; Client::open
 * then connects to that port. Client stores every incoming text message in messages_, and request
 * waits for the one carrying its requestID. All waiting goes through wait_for, which keeps Qt's
 * event loop running so socket and process data still arrive.
 */
#include "harness.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace simtest {

Json test_scene() {
    // Builds the four members every hotkey entry here carries.
    const auto hotkey = [](const char* name, const char* type, const char* file, const char* id) {
        return Json{{"name", name}, {"type", type}, {"file", file}, {"hotkeyID", id}};
    };
    // Alpha starts with Smile off and Glasses on, has two hotkeys for Smile and two hotkeys both
    // named "Wave", and one unnamed hotkey of type Unset.
    Json alpha{
        {"modelName", "Alpha"},
        {"modelID", MODEL_A},
        {"vtsModelName", "Alpha.vtube.json"},
        {"vtsModelIconName", "Alpha.png"},
        {"idleAnimation", "IdleA.motion3.json"},
        {"expressions",
         Json::array({Json{{"file", "Smile.exp3.json"},
                           {"active", false},
                           {"parameters", Json::array({Json{{"name", "ParamMouthForm"}, {"value", 1}},
                                                       Json{{"name", "ParamEyeLSmile"}, {"value", 0.5}}})}},
                      Json{{"file", "Glasses.exp3.json"},
                           {"active", true},
                           {"parameters", Json::array({Json{{"name", "ParamGlasses"}, {"value", -1}}})}}})},
        {"animations", Json::array({Json{{"file", "Wave.motion3.json"}, {"length", 0.2}},
                                    Json{{"file", "IdleA.motion3.json"}, {"length", 30}, {"idle", true}},
                                    Json{{"file", "IdleB.motion3.json"}, {"length", 40}, {"idle", true}}})},
        {"hotkeys", Json::array({
                        hotkey("Smile", "ToggleExpression", "Smile.exp3.json", "hk-smile"),
                        hotkey("Lächeln", "ToggleExpression", "Smile.exp3.json", "hk-laecheln"),
                        hotkey("Glasses", "ToggleExpression", "Glasses.exp3.json", "hk-glasses"),
                        hotkey("Wave", "TriggerAnimation", "Wave.motion3.json", "hk-wave"),
                        hotkey("Wave", "TriggerAnimation", "Wave.motion3.json", "hk-wave-copy"),
                        hotkey("Idle B", "ChangeIdleAnimation", "IdleB.motion3.json", "hk-idle-b"),
                        hotkey("Clear", "RemoveAllExpressions", "", "hk-clear"),
                        hotkey("To Beta", "ChangeVTSModel", "Beta.vtube.json", "hk-to-beta"),
                        hotkey("", "Unset", "", "hk-unnamed"),
                        hotkey("Screenshot", "TakeScreenshot", "", "hk-shot"),
                    })}};
    // Beta's Frown entry has only a file.
    Json beta{
        {"modelName", "Beta"},
        {"modelID", MODEL_B},
        {"vtsModelName", "Beta.vtube.json"},
        {"expressions", Json::array({Json{{"file", "Frown.exp3.json"}}})},
        {"hotkeys", Json::array({hotkey("Frown", "ToggleExpression", "Frown.exp3.json", "hk-frown"),
                                 hotkey("Beta Only", "MoveModel", "", "hk-beta-only"),
                                 hotkey("To Alpha", "ChangeVTSModel", "Alpha.vtube.json", "hk-to-alpha")})}};
    // Alpha is the model loaded at start.
    return Json{{"loadedModel", MODEL_A}, {"models", Json::array({alpha, beta})}};
}

bool wait_for(const std::function<bool()>& done, int timeoutMs) {
    // Polls done while processing Qt events; returns false if the timeout passes before done
    // becomes true.
    return QTest::qWaitFor(done, timeoutMs);
}

// ---- Simulator ----

Simulator::~Simulator() {
    // Nothing to stop if the program has already ended.
    if (process_.state() != QProcess::NotRunning) {
        // POSIX systems: SIGTERM. Windows: QProcess::terminate() posts WM_CLOSE to the program's
        // windows, and the simulator, a console program, has none (it would wait the whole five
        // seconds and then be killed): the quit command ends it the same way, unless it reads no
        // input.
#if defined(_WIN32)
        if (has_input_) {
            process_.write("quit\n");
        }
#else
        process_.terminate();
#endif
        // Waits up to five seconds for a clean end, then kills the process and waits again for the
        // kill to take effect.
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // A warning from Qt or a sanitizer report is a failure too.
    EXPECT_EQ(process_.readAllStandardError().toStdString(), "");
}

::testing::AssertionResult Simulator::start(const QStringList& arguments, const Json& scene) {
    // Without the temporary directory there is nowhere to write the scene file.
    if (!dir_.isValid())
        return ::testing::AssertionFailure() << "no temporary directory";
    QFile file(path("scene.json"));
    // Written with an indent of 2; a negative write count means the write failed.
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(scene.dump(2))) < 0)
        return ::testing::AssertionFailure() << "cannot write the scene file";
    // Closing flushes the data before the simulator reads the file.
    file.close();
    // --scene comes first, and the caller's arguments follow it.
    return launch(QStringList{"--scene", file.fileName()} + arguments);
}

::testing::AssertionResult Simulator::startWithDefaultScene(const QStringList& arguments) {
    // Passes no --scene, so the program's default scene is used.
    return launch(arguments);
}

::testing::AssertionResult Simulator::launch(const QStringList& arguments) {
    process_.setProgram(QStringLiteral(VTS_SIMULATOR_PATH));
    // Port 0 lets the system choose a free port, which the program reports on its first output
    // line.
    process_.setArguments(QStringList{"--port", "0"} + arguments);
    process_.start();
    if (!process_.waitForStarted(5000))
        return ::testing::AssertionFailure()
               << "vts-simulator did not start: " << process_.errorString().toStdString();
    // The result is not checked: if no line arrived, the pattern check below fails and reports
    // stderr.
    wait_for([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, 10000);
    const QString line = QString::fromUtf8(process_.readLine());
    static const QRegularExpression pattern(QStringLiteral("^listening on ws://127\\.0\\.0\\.1:(\\d+)\n$"));
    const auto match = pattern.match(line);
    if (!match.hasMatch())
        return ::testing::AssertionFailure()
               << "first line \"" << line.toStdString()
               << "\", stderr: " << process_.readAllStandardError().toStdString();
    port_ = static_cast<quint16>(match.captured(1).toUInt());
    // Port 0 is refused, because no client could connect to it.
    if (port_ == 0)
        return ::testing::AssertionFailure() << "listening on port 0";
    return ::testing::AssertionSuccess();
}

void Simulator::write(const std::string& text) {
    process_.write(QByteArray::fromStdString(text));
    // Waits until the text has been written, so the process has the line before command starts
    // reading.
    process_.waitForBytesWritten(5000);
}

// One line in, one line out: sending "unload" reads back "ok". Returns "" if no line comes in
// time; canReadLine guarantees a full line, so chopped(1) removes only its newline.
std::string Simulator::command(const std::string& line) {
    write(line + "\n");
    if (!wait_for([&] { return process_.canReadLine(); }))
        return "";
    return QString::fromUtf8(process_.readLine()).chopped(1).toStdString();
}

// For runs that end on their own. After ten seconds it kills the process and returns the Finished
// as it was made, with no output read.
Finished run_to_end(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(VTS_SIMULATOR_PATH), QStringList{"--port", "0"} + arguments);
    Finished result;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    // A crash reads as -1, so it cannot pass for a real exit code.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// ---- Client ----

Client::Client() {
    // Every text message is kept in arrival order; request and waitFor search this list.
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
        try {
            messages_.push_back(Json::parse(text.toStdString()));
        } catch (const Json::parse_error&) {
            // Keep it, so that a test looking for something else sees what came.
            messages_.push_back(Json{{"unparsable", text.toStdString()}});
        }
    });
    // Binary frames are only counted; their contents are dropped.
    QObject::connect(&socket_, &QWebSocket::binaryMessageReceived,
                     [this](const QByteArray&) { ++binaryFrames_; });
}

Client::~Client() {
    // Closes the socket at once, without the WebSocket closing handshake.
    socket_.abort();
}

::testing::AssertionResult Client::open(quint16 port) {
    socket_.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    // Generous: under Wine a process's first WebSocket reads the host's root certificates into
    // Wine's store first, which takes seconds when the machine is busy.
    if (!wait_for([&] { return socket_.state() == QAbstractSocket::ConnectedState; }, 30000))
        return ::testing::AssertionFailure() << "cannot connect: " << socket_.errorString().toStdString();
    return ::testing::AssertionSuccess();
}

Json envelope(std::string_view type, const Json& data, const std::string& requestID) {
    return Json{{"apiName", "VTubeStudioPublicAPI"},
                {"apiVersion", "1.0"},
                {"requestID", requestID},
                {"messageType", type},
                {"data", data}};
}

Json Client::request(std::string_view type, const Json& data) {
    // IDs run req-1, req-2 and so on for each client. from is taken before sending, so the search
    // skips messages received earlier.
    const std::string id = "req-" + std::to_string(++nextRequest_);
    const size_t from = messages_.size();
    sendText(envelope(type, data, id).dump());
    // Returns a null Json if no reply with this ID arrives in time.
    return waitFor([&](const Json& m) { return m.value("requestID", "") == id; }, from);
}

void Client::sendText(const std::string& text) {
    socket_.sendTextMessage(QString::fromStdString(text));
}

void Client::sendBinary(const std::string& text) {
    socket_.sendBinaryMessage(QByteArray::fromStdString(text));
}

// Rescans from index from on every poll and returns the first match; if nothing matches before the
// timeout, found stays a null Json.
Json Client::waitFor(const std::function<bool(const Json&)>& match, size_t from, int timeoutMs) {
    Json found;
    wait_for(
        [&] {
            for (size_t i = from; i < messages_.size(); ++i)
                if (match(messages_[i])) {
                    found = messages_[i];
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

Json Client::waitForType(std::string_view messageType, size_t from, int timeoutMs) {
    return waitFor([&](const Json& m) { return m.value("messageType", "") == messageType; }, from, timeoutMs);
}

// Searches every stored message, from the first one on.
std::vector<Json> Client::ofType(std::string_view messageType) const {
    std::vector<Json> result;
    for (const Json& m : messages_)
        if (m.value("messageType", "") == messageType)
            result.push_back(m);
    return result;
}

// Two steps: request a token, then authenticate with it. Returns the token, or "" if either step
// fails.
std::string Client::authenticate() {
    const Json token =
        request("AuthenticationTokenRequest", {{"pluginName", PLUGIN}, {"pluginDeveloper", DEVELOPER}});
    if (token.value("messageType", "") != "AuthenticationTokenResponse")
        return "";
    const std::string value = token["data"]["authenticationToken"];
    const Json reply =
        request("AuthenticationRequest",
                {{"pluginName", PLUGIN}, {"pluginDeveloper", DEVELOPER}, {"authenticationToken", value}});
    // is_object guards against a null reply left by a timeout.
    return reply.is_object() && reply["data"].value("authenticated", false) ? value : "";
}

::testing::AssertionResult Client::openAuthenticated(quint16 port) {
    if (auto opened = open(port); !opened)
        return opened;
    if (authenticate().empty())
        return ::testing::AssertionFailure() << "the session did not authenticate";
    return ::testing::AssertionSuccess();
}

Json Client::subscribe(std::string_view event, const Json& config) {
    return request("EventSubscriptionRequest",
                   {{"eventName", event}, {"subscribe", true}, {"config", config}});
}

// expected is either an "APIError <id>" string or the hotkey ID the reply must echo.
Json trigger_expecting(Client& client, const Json& data, const std::string& expected) {
    // Taken before the request, so the triggered event is found even if it arrives ahead of the
    // reply.
    const size_t from = client.received();
    const Json reply = client.request("HotkeyTriggerRequest", data);
    if (expected.starts_with("APIError")) {
        EXPECT_EQ(error_of(reply), expected);
        return Json();
    }
    EXPECT_EQ(error_of(reply), "HotkeyTriggerResponse");
    EXPECT_EQ(reply["data"], (Json{{"hotkeyID", expected}}));
    return client.waitForType("HotkeyTriggeredEvent", from);
}

// Example: {"messageType":"APIError","data":{"errorID":50}} gives "APIError 50"; a null reply
// gives "no reply", and a missing errorID gives -1.
std::string error_of(const Json& reply) {
    if (!reply.is_object())
        return "no reply";
    const std::string type = reply.value("messageType", "");
    if (type != "APIError")
        return type;
    return "APIError " + std::to_string(reply.value("data", Json::object()).value("errorID", -1));
}

// Reads one JSON value per line. A missing file gives an empty list, and a complete line that is
// not valid JSON throws.
std::vector<Json> read_record(const QString& path) {
    std::vector<Json> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // An unfinished last line ends the read, so a record still being written is read only up
        // to its last complete line.
        if (!line.endsWith('\n'))
            break; // still being written
        lines.push_back(Json::parse(line.toStdString()));
    }
    return lines;
}

std::vector<std::string> member_names(const Json& object) {
    std::vector<std::string> names;
    // Lists the object's keys in the order items() iterates them.
    for (const auto& item : object.items())
        names.push_back(item.key());
    return names;
}

} // namespace simtest
