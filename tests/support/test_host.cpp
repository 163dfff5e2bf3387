/*
 * Runs a scripted host inside the test process: a WebSocket server on a free localhost port
 * records every text frame the client sends, parses it and hands it to `script`, which by default
 * answers from `scene`. Answers go to the newest live client through send and send_text, or are
 * kept in `held` while a request picked by `hold` is being answered, until release_held sends
 * them. The counting helpers read the recorded frames by messageType, and flood_answered and
 * burst_answered use them to check which requests a burst of events caused. Everything runs on the
 * test's thread and moves only while wait_until pumps the event loop, so replying_to and holding
 * last only while the script answers one frame.
 */
#include "test_host.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>
#include <QWebSocketCorsAuthenticator>
#include <algorithm>

// Windows: Wine's ntdll has a function of its own that tells it; other systems run no Wine.
#if defined(_WIN32)
#include <windows.h>
#endif

namespace test_support {

TestHost::TestHost() : server(QStringLiteral("test host"), QWebSocketServer::NonSecureMode) {
    script = [this](const ordered_json& request) { answer_from_scene(request); };
    // Port 0 lets the system pick a free port, which url() and port() read back; a host that
    // cannot listen ends the process, since no test can run without it.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("test host cannot listen");
    }
    // Emitted once per opening handshake: with refuse_handshakes at 2, the next two handshakes are
    // refused and the third is allowed.
    QObject::connect(&server, &QWebSocketServer::originAuthenticationRequired, &server,
                     [this](QWebSocketCorsAuthenticator* authenticator) {
                         if (refuse_handshakes > 0) {
                             --refuse_handshakes;
                             authenticator->setAllowed(false);
                         }
                     });
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
        // One newConnection signal may stand for several pending connections, so the loop drains
        // them all.
        while (QWebSocket* client = server.nextPendingConnection()) {
            // connections counts every connection ever accepted, while clients holds only those
            // not yet disconnected.
            ++connections;
            clients.append(client);
            QObject::connect(client, &QWebSocket::textMessageReceived, client, [this](const QString& text) {
                frames.push_back(text.toStdString());
                // Parsing without exceptions turns bad JSON into a discarded value: the frame is
                // still recorded, but the script never sees it.
                ordered_json parsed = ordered_json::parse(frames.back(), nullptr, false);
                if (script && !parsed.is_discarded()) {
                    // A frame that is valid JSON but not an object has no requestID, and end()
                    // then stands for "none".
                    const auto id = parsed.is_object() ? parsed.find("requestID") : parsed.end();
                    // An empty replying_to makes send() draw a fresh UUID, so answers echo the
                    // request's ID only when echo_ids is on and the ID is a string.
                    replying_to =
                        echo_ids && id != parsed.end() && id->is_string() ? id->get<std::string>() : "";
                    // Both values are reset right after the script, so anything sent outside a
                    // script's answer, such as a test's own send(), goes out at once.
                    holding = hold && hold(parsed);
                    script(parsed);
                    replying_to.clear();
                    holding = false;
                }
            });
            // Removing the socket here keeps send_text aimed at the newest client that is still
            // open; deleteLater defers the deletion until this signal handler has returned.
            QObject::connect(client, &QWebSocket::disconnected, client, [this, client] {
                clients.removeAll(client);
                client->deleteLater();
            });
        }
    });
}

TestHost::~TestHost() {
    // Closing the server first means no new connection can be accepted while the clients are
    // aborted.
    server.close();
    abort_clients();
}

QString TestHost::url() const {
    return QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort());
}

quint16 TestHost::port() const {
    return server.serverPort();
}

void TestHost::write_config(const std::optional<std::string>& token) const {
    // With no token, the file has no authenticationToken key at all.
    ordered_json config = ordered_json::object();
    if (token) {
        config["authenticationToken"] = *token;
    }
    config["api_url"] = url().toStdString();
    QFile file(QStringLiteral("plugin_config.json"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QByteArray::fromStdString(config.dump(2)));
}

std::vector<std::string> TestHost::types() const {
    std::vector<std::string> result;
    for (const auto& frame : frames) {
        const auto parsed = ordered_json::parse(frame, nullptr, false);
        // A frame that is not a JSON object gets an empty type, so the result's indices stay
        // aligned with frames.
        result.push_back(parsed.is_object() ? parsed.value("messageType", "") : "");
    }
    return result;
}

ordered_json TestHost::request(size_t index) const {
    // Unlike types(), this throws: at() on an index past the end, and parse() on a frame that is
    // not valid JSON.
    return ordered_json::parse(frames.at(index));
}

size_t TestHost::count(std::string_view type) const {
    const auto all = types();
    return static_cast<size_t>(std::count(all.begin(), all.end(), type));
}

size_t TestHost::count_between(std::string_view type, size_t from, size_t to) const {
    size_t n = 0;
    // `to` is clamped to the number of frames, so callers pass SIZE_MAX to mean "up to the end".
    for (size_t i = from; i < to && i < frames.size(); ++i) {
        const auto parsed = ordered_json::parse(frames[i], nullptr, false);
        n += parsed.is_object() && parsed.value("messageType", "") == type;
    }
    return n;
}

void TestHost::flood(std::string_view type, const ordered_json& data, int count) {
    for (int i = 0; i < count; ++i) {
        send(type, data);
    }
}

std::optional<size_t> TestHost::handled_mark(int timeout_ms) {
    // Only frames that arrive after the event is sent are searched.
    size_t at = frames.size();
    send("ModelLoadedEvent", {{"modelLoaded", true}, {"modelName", ""}, {"modelID", scene.current_model_id}});
    const bool came = wait_until(
        [&] {
            // `at` is captured by reference and kept between polls, so each frame is checked once;
            // when the request is found, `at` stays on it. With 10 frames before the event and the
            // client sending frames 10 to 12, the CurrentModelRequest being 12, the result is 12.
            for (; at < frames.size(); ++at) {
                if (count_between("CurrentModelRequest", at, at + 1)) {
                    return true;
                }
            }
            return false;
        },
        timeout_ms);
    return came ? std::optional(at) : std::nullopt;
}

void TestHost::send(std::string_view type, ordered_json data) {
    ordered_json message = ordered_json::object();
    message["apiName"] = "VTubeStudioPublicAPI";
    message["apiVersion"] = "1.0";
    message["timestamp"] = 1765821003123;
    message["messageType"] = type;
    // replying_to is non-empty only while the script answers a request and echo_ids is on.
    message["requestID"] =
        replying_to.empty() ? QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() : replying_to;
    message["data"] = std::move(data);
    send_text(QString::fromStdString(message.dump()));
}

void TestHost::reply(const ordered_json& request, const std::string& type, const ordered_json& data) {
    send_text(QString::fromStdString(reply_to(request, type, data).dump()));
}

void TestHost::send_text(const QString& text) {
    // The text is already serialized, so a held answer keeps the scene as it was when the request
    // came, even if the test changes the scene before releasing it.
    if (holding) {
        held.push_back(text);
        return;
    }
    // With no client, the text is dropped without notice; flush pushes it onto the socket without
    // waiting for the event loop.
    if (!clients.isEmpty()) {
        clients.last()->sendTextMessage(text);
        clients.last()->flush();
    }
}

void TestHost::release_held(bool last_first) {
    if (last_first) {
        std::reverse(held.begin(), held.end());
    }
    // Moving the answers out first means anything held again while they are sent goes into a fresh
    // `held` and is not sent in this loop; clear() makes the moved-from vector empty for certain.
    const auto answers = std::move(held);
    held.clear();
    for (const auto& text : answers) {
        send_text(text);
    }
}

void TestHost::send_binary(const QByteArray& bytes) {
    if (!clients.isEmpty()) {
        clients.last()->sendBinaryMessage(bytes);
        clients.last()->flush();
    }
}

void TestHost::close_clients() {
    for (QWebSocket* client : std::as_const(clients)) {
        client->close();
    }
}

void TestHost::abort_clients() {
    // The list is copied and cleared before aborting, so the disconnected handlers' removeAll
    // cannot change the list being iterated.
    const auto all = clients;
    clients.clear();
    for (QWebSocket* client : all) {
        client->abort();
        client->deleteLater();
    }
}

namespace {

ordered_json hotkey_json(const ws_server::HotkeyRecord& h) {
    return {{"name", h.name},        {"type", h.type},         {"description", ""},
            {"file", h.file},        {"hotkeyID", h.hotkeyID}, {"keyCombination", ordered_json::array()},
            {"onScreenButtonID", -1}};
}

} // namespace

// Requests of any other type, and ItemListRequest while scene.items is unset, get no answer at
// all. The item answers use reply_to, so they carry the request's ID whether or not echo_ids is
// on.
void TestHost::answer_from_scene(const ordered_json& request) {
    const std::string type = request.value("messageType", "");
    const ordered_json data = request.value("data", ordered_json::object());
    if (type == "AuthenticationTokenRequest") {
        send("AuthenticationTokenResponse", {{"authenticationToken", scene.token}});
    } else if (type == "AuthenticationRequest") {
        send("AuthenticationResponse", {{"authenticated", scene.accept_token},
                                        {"reason", scene.accept_token ? "Token valid." : "Token invalid."}});
    } else if (type == "AvailableModelsRequest") {
        ordered_json models = ordered_json::array();
        for (const auto& m : scene.models) {
            // Only the model whose ID is current_model_id is reported as loaded.
            models.push_back({{"modelLoaded", m.modelID == scene.current_model_id},
                              {"modelName", m.modelName},
                              {"modelID", m.modelID}});
            if (!m.vtsModelName.empty()) {
                models.back()["vtsModelName"] = m.vtsModelName;
            }
        }
        send("AvailableModelsResponse", {{"numberOfModels", models.size()}, {"availableModels", models}});
    } else if (type == "CurrentModelRequest") {
        std::string name;
        // With no model matching current_model_id, the name stays empty and the answer says no
        // model is loaded; if several match, the last one's name is used.
        for (const auto& m : scene.models) {
            if (m.modelID == scene.current_model_id) {
                name = m.modelName;
            }
        }
        send("CurrentModelResponse",
             {{"modelLoaded", !name.empty()}, {"modelName", name}, {"modelID", scene.current_model_id}});
    } else if (type == "ItemListRequest" && scene.items) {
        send_text(QString::fromStdString(
            reply_to(request, "ItemListResponse",
                     {{"itemsInSceneCount", scene.items->size()}, {"itemInstancesInScene", *scene.items}})
                .dump()));
    } else if (type == "HotkeysInCurrentModelRequest" && data.contains("live2DItemFileName")) {
        const std::string file = data.value("live2DItemFileName", "");
        ordered_json list = ordered_json::array();
        for (const auto& h : scene.item_hotkeys[file]) {
            list.push_back(hotkey_json(h));
        }
        send_text(QString::fromStdString(
            reply_to(
                request, "HotkeysInCurrentModelResponse",
                {{"modelLoaded", true}, {"modelName", file}, {"modelID", ""}, {"availableHotkeys", list}})
                .dump()));
    } else if (type == "HotkeysInCurrentModelRequest") {
        std::string id = data.value("modelID", "");
        // A request without a modelID is answered for the current model.
        if (id.empty()) {
            id = scene.current_model_id;
        }
        ordered_json list = ordered_json::array();
        for (const auto& h : scene.hotkeys[id]) {
            list.push_back(hotkey_json(h));
        }
        send("HotkeysInCurrentModelResponse", {{"modelLoaded", id == scene.current_model_id},
                                               {"modelName", ""},
                                               {"modelID", id},
                                               {"availableHotkeys", list}});
    } else if (type == "ExpressionStateRequest") {
        send("ExpressionStateResponse", {{"modelLoaded", true}, {"expressions", scene.expressions}});
    } else if (type == "EventSubscriptionRequest") {
        // Whatever eventName the request named is reported as the one event subscribed.
        send("EventSubscriptionResponse",
             {{"subscribedEventCount", 1},
              {"subscribedEvents", ordered_json::array({data.value("eventName", "")})}});
    } else if (type == "HotkeyTriggerRequest") {
        send("HotkeyTriggerResponse", {{"hotkeyID", data.value("hotkeyID", "")}});
    } else if (type == "ModelLoadRequest") {
        send("ModelLoadResponse", {{"modelID", data.value("modelID", "")}});
    }
}

HostChange expression_turned_on(TestHost& host, std::function<bool()> shown) {
    // The lambda captures `host` by reference, so the host must outlive the returned HostChange.
    const auto make = [&host] {
        host.scene.expressions = ordered_json::array({{{"name", "Smile"},
                                                       {"file", "Smile.exp3.json"},
                                                       {"active", true},
                                                       {"usedInHotkeys", ordered_json::array()}}});
    };
    // The hotkeyID matches no hotkey in the scene, so the event changes nothing but the
    // expressions that `make` sets.
    return {"HotkeyTriggeredEvent",
            {{"hotkeyID", "not-a-hotkey-of-ours"}},
            "ExpressionStateRequest",
            make,
            std::move(shown)};
}

testing::AssertionResult flood_answered(TestHost& host, const HostChange& change, int count,
                                        const std::vector<std::pair<const char*, size_t>>& most) {
    // Frames are counted from before the change. For example, with count 10 and at most one
    // ExpressionStateRequest allowed, three such requests before the mark fail with "3
    // ExpressionStateRequest for 10 HotkeyTriggeredEvent".
    const size_t from = host.frames.size();
    change.make();
    host.flood(change.event, change.data, count);
    if (!wait_until(change.shown, 60000)) {
        return testing::AssertionFailure() << "the client never showed the change";
    }
    const auto mark = host.handled_mark();
    if (!mark) {
        return testing::AssertionFailure() << "the client never handled the events";
    }
    auto result = testing::AssertionSuccess();
    for (const auto& [request, at_most] : most) {
        if (const size_t n = host.count_between(request, from, *mark); n > at_most) {
            result = testing::AssertionFailure()
                     << n << " " << request << " for " << count << " " << change.event;
        }
    }
    return result;
}

testing::AssertionResult burst_answered(TestHost& host, const HostChange& change, HeldAnswer fate,
                                        const std::function<bool()>& settled) {
    const auto within = ws_server::OneAtATime::answer_within;
    if (fate == HeldAnswer::never_sent) {
        ws_server::OneAtATime::answer_within = std::chrono::milliseconds(300);
    }
    // The scope guard restores the client's timeout on every return path, failures included.
    const auto restore = qScopeGuard([within] { ws_server::OneAtATime::answer_within = within; });
    // `hold` captures `change` by reference and is cleared as soon as one answer is held, so every
    // later request is answered at once.
    host.hold = [&](const ordered_json& request) {
        return request.value("messageType", "") == change.request;
    };
    host.send(change.event, change.data);
    const bool held = wait_until([&] { return host.held.size() == 1; });
    host.hold = nullptr;
    if (!held) {
        return testing::AssertionFailure() << "the event asked for no " << change.request;
    }
    // The scene changes only after the first request's answer was built, so that held answer
    // describes the old scene.
    change.make();
    host.flood(change.event, change.data, 3);
    if (fate == HeldAnswer::sent_late) {
        host.release_held();
        return wait_until(change.shown) ? testing::AssertionSuccess()
                                        : testing::AssertionFailure() << "not shown after the held answer";
    }
    if (fate == HeldAnswer::never_sent) {
        const size_t at = host.frames.size();
        return wait_until(
                   [&] { return host.count_between(change.request, at, SIZE_MAX) > 0 && change.shown(); })
                   ? testing::AssertionSuccess()
                   : testing::AssertionFailure() << "not asked anew while its answer never came";
    }
    // Lost: the held answer is dropped and the connection is aborted, so the client never receives
    // it.
    host.held.clear();
    const size_t next = host.frames.size(); // the frames after it are the next connection's
    testing::internal::CaptureStderr();     // the line of the connection lost
    host.abort_clients();
    // The next connection's own requests of the kind, and their answers, then one for an event.
    const bool connected = wait_until([&] { return host.count_between(change.request, next, SIZE_MAX) > 0; });
    // The captured output is discarded; capturing only keeps the connection-lost line out of the
    // test's output.
    testing::internal::GetCapturedStderr();
    if (!connected) {
        return testing::AssertionFailure() << "the next connection asked for no " << change.request;
    }
    if (!wait_until(settled)) {
        return testing::AssertionFailure() << "the next connection did not settle";
    }
    // Only requests sent after this fresh event count, so the requests made while reconnecting
    // cannot satisfy the check.
    const size_t at = host.frames.size();
    host.send(change.event, change.data);
    return wait_until([&] { return host.count_between(change.request, at, SIZE_MAX) > 0 && change.shown(); })
               ? testing::AssertionSuccess()
               : testing::AssertionFailure() << "the event on the next connection was not answered";
}

std::vector<std::string> tokens_sent(const TestHost& to) {
    std::vector<std::string> sent;
    for (size_t i = 0; i < to.frames.size(); ++i) {
        const ordered_json request = to.request(i);
        if (request.value("messageType", "") == "AuthenticationRequest") {
            // An AuthenticationRequest without a token in its data is listed as "(none)".
            sent.push_back(request["data"].value("authenticationToken", "(none)"));
        } else if (request.value("messageType", "") == "AuthenticationTokenRequest") {
            sent.push_back("(asked for one)");
        }
    }
    return sent;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    // The condition is checked before the deadline, so a condition that already holds returns true
    // even with a zero timeout.
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Objects given to deleteLater are not deleted by processEvents called outside a running
        // event loop, so deferred deletes are sent explicitly; the 1 ms sleep keeps the loop from
        // spinning flat out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qSleep(1);
    }
    return true;
}

std::string expected_request(std::string_view type, const std::string& data_json, const char* request_id) {
    // The key order and the ", " separators form one exact string.
    // expected_request("APIStateRequest", "{}") gives {"apiName": "VTubeStudioPublicAPI",
    // "apiVersion": "1.0", "requestID": "RequestToken", "messageType": "APIStateRequest", "data":
    // {}}, and a null request_id leaves the requestID pair out.
    std::string text = R"({"apiName": "VTubeStudioPublicAPI", "apiVersion": "1.0", )";
    if (request_id) {
        text += R"("requestID": ")" + std::string(request_id) + R"(", )";
    }
    return text + R"("messageType": ")" + std::string(type) + R"(", "data": )" + data_json + "}";
}

ws_server::HotkeyRecord hotkey(std::string name, std::string type, std::string file, std::string id) {
    // Without an explicit ID, the hotkey's ID is derived from its name: "Smile" becomes
    // "id-Smile".
    if (id.empty()) {
        id = "id-" + name;
    }
    return {std::move(name), std::move(type), std::move(file), std::move(id)};
}

bool under_wine() {
    // Windows: ntdll's wine_get_version; elsewhere false.
#if defined(_WIN32)
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

} // namespace test_support
