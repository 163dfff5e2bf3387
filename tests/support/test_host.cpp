#include "test_host.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <QUuid>
#include <QWebSocketCorsAuthenticator>

// Windows: Wine's ntdll has a function of its own that tells it; other systems run no Wine.
#if defined(_WIN32)
#include <windows.h>
#endif

namespace test_support {

TestHost::TestHost() : server(QStringLiteral("test host"), QWebSocketServer::NonSecureMode) {
    script = [this](const ordered_json& request) { answer_from_scene(request); };
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("test host cannot listen");
    }
    QObject::connect(&server, &QWebSocketServer::originAuthenticationRequired, &server,
                     [this](QWebSocketCorsAuthenticator* authenticator) {
                         if (refuse_handshakes > 0) {
                             --refuse_handshakes;
                             authenticator->setAllowed(false);
                         }
                     });
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
        while (QWebSocket* client = server.nextPendingConnection()) {
            ++connections;
            clients.append(client);
            QObject::connect(client, &QWebSocket::textMessageReceived, client, [this](const QString& text) {
                frames.push_back(text.toStdString());
                ordered_json parsed = ordered_json::parse(frames.back(), nullptr, false);
                if (script && !parsed.is_discarded()) {
                    script(parsed);
                }
            });
            QObject::connect(client, &QWebSocket::disconnected, client, [this, client] {
                clients.removeAll(client);
                client->deleteLater();
            });
        }
    });
}

TestHost::~TestHost() {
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
        result.push_back(parsed.is_object() ? parsed.value("messageType", "") : "");
    }
    return result;
}

ordered_json TestHost::request(size_t index) const {
    return ordered_json::parse(frames.at(index));
}

size_t TestHost::count(std::string_view type) const {
    const auto all = types();
    return static_cast<size_t>(std::count(all.begin(), all.end(), type));
}

void TestHost::send(std::string_view type, ordered_json data) {
    ordered_json message = ordered_json::object();
    message["apiName"] = "VTubeStudioPublicAPI";
    message["apiVersion"] = "1.0";
    message["timestamp"] = 1765821003123;
    message["messageType"] = type;
    message["requestID"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    message["data"] = std::move(data);
    send_text(QString::fromStdString(message.dump()));
}

void TestHost::send_text(const QString& text) {
    if (!clients.isEmpty()) {
        clients.last()->sendTextMessage(text);
        clients.last()->flush();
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
            models.push_back({{"modelLoaded", m.modelID == scene.current_model_id},
                              {"modelName", m.modelName},
                              {"modelID", m.modelID}});
        }
        send("AvailableModelsResponse", {{"numberOfModels", models.size()}, {"availableModels", models}});
    } else if (type == "CurrentModelRequest") {
        std::string name;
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
        send("EventSubscriptionResponse",
             {{"subscribedEventCount", 1},
              {"subscribedEvents", ordered_json::array({data.value("eventName", "")})}});
    } else if (type == "HotkeyTriggerRequest") {
        send("HotkeyTriggerResponse", {{"hotkeyID", data.value("hotkeyID", "")}});
    } else if (type == "ModelLoadRequest") {
        send("ModelLoadResponse", {{"modelID", data.value("modelID", "")}});
    }
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qSleep(1);
    }
    return true;
}

std::string expected_request(std::string_view type, const std::string& data_json, const char* request_id) {
    std::string text = R"({"apiName": "VTubeStudioPublicAPI", "apiVersion": "1.0", )";
    if (request_id) {
        text += R"("requestID": ")" + std::string(request_id) + R"(", )";
    }
    return text + R"("messageType": ")" + std::string(type) + R"(", "data": )" + data_json + "}";
}

ws_server::HotkeyRecord hotkey(std::string name, std::string type, std::string file, std::string id) {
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
