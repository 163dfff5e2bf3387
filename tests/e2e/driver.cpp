// e2e_driver: a second plugin of the simulated host that triggers hotkeys by name, one after the
// other. The host sends a hotkey's events to every session subscribed to them, whoever triggered
// it, so the panel under test gets the traffic of a busy session while it runs.
//   e2e_driver URL [--gap MS] [--loop] NAME...
// Each trigger waits for its answer (a refusal, for a name the current model lacks, is fine),
// then MS milliseconds (default 100). Exits 0 once every name has been triggered (never with
// --loop), 1 when the connection fails or closes, 2 for a bad command line or a refused token.
#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

int usage() {
    std::fputs("usage: e2e_driver URL [--gap MS] [--loop] NAME...\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    QString url;
    int gap_ms = 100;
    bool loop = false;
    QStringList names;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--gap") && i + 1 < arguments.size()) {
            bool ok = false;
            gap_ms = arguments[++i].toInt(&ok);
            if (!ok || gap_ms < 0) {
                return usage();
            }
        } else if (arguments[i] == QLatin1String("--loop")) {
            loop = true;
        } else if (url.isEmpty()) {
            url = arguments[i];
        } else {
            names << arguments[i];
        }
    }
    if (url.isEmpty() || names.isEmpty()) {
        return usage();
    }

    QWebSocket socket;
    bool authenticated = false;
    bool done = false;
    qsizetype next = 0;
    const auto send = [&](const char* type, Json data) {
        const Json message{{"apiName", "VTubeStudioPublicAPI"},
                           {"apiVersion", "1.0"},
                           {"requestID", "e2e-driver"},
                           {"messageType", type},
                           {"data", std::move(data)}};
        socket.sendTextMessage(QString::fromStdString(message.dump()));
    };
    const auto trigger_next = [&] {
        if (next == names.size()) {
            if (!loop) {
                done = true;
                socket.close();
                return;
            }
            next = 0;
        }
        send("HotkeyTriggerRequest", Json{{"hotkeyID", names[next++].toStdString()}});
    };
    const Json plugin{{"pluginName", "Quorvex e2e driver"}, {"pluginDeveloper", "Quorvex tests"}};

    QObject::connect(&socket, &QWebSocket::connected, &socket,
                     [&] { send("AuthenticationTokenRequest", plugin); });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&](const QString& text) {
        const Json message = Json::parse(text.toStdString(), nullptr, false);
        if (!message.is_object() || !message.contains("data") || !message["data"].is_object()) {
            return;
        }
        const std::string type = message.value("messageType", std::string());
        const Json& data = message["data"];
        if (type == "AuthenticationTokenResponse") {
            Json request = plugin;
            request["authenticationToken"] = data.value("authenticationToken", std::string());
            send("AuthenticationRequest", request);
        } else if (type == "AuthenticationResponse" && data.value("authenticated", false)) {
            authenticated = true;
            trigger_next();
        } else if (type == "HotkeyTriggerResponse" || (type == "APIError" && authenticated)) {
            QTimer::singleShot(gap_ms, &socket, trigger_next);
        } else if (type == "APIError" || type == "AuthenticationResponse") {
            std::fprintf(stderr, "e2e_driver: not authenticated: %s\n", text.toUtf8().constData());
            QCoreApplication::exit(2);
        }
    });
    QObject::connect(&socket, &QWebSocket::disconnected, &socket, [&] {
        if (!done) {
            std::fprintf(stderr, "e2e_driver: the connection ended: %s\n",
                         socket.errorString().toUtf8().constData());
        }
        QCoreApplication::exit(done ? 0 : 1);
    });
    QObject::connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &socket, [&] {
        if (socket.state() == QAbstractSocket::UnconnectedState && !done) {
            std::fprintf(stderr, "e2e_driver: %s\n", socket.errorString().toUtf8().constData());
            QCoreApplication::exit(1);
        }
    });
    socket.open(QUrl(url));
    return QCoreApplication::exec();
}
