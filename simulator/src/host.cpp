// Host: its construction, the state file and shutdown, the sessions and their frames, and the
// dispatch of each request to its handler (in host_*.cpp, one file per request family).
#include "host.h"

#include <QDateTime>
#include <QString>
#include <QWebSocket>
#include <algorithm>
#include <cstdio>
#include <set>

namespace vtsim {

namespace {

// The only requests a session may send before it has authenticated.
const std::set<std::string, std::less<>> OPEN_REQUESTS = {
    "APIStateRequest",
    "AuthenticationTokenRequest",
    "AuthenticationRequest",
};

// The WebSocket close code for an abnormal closure, used whenever no close frame was received.
constexpr int CLOSED_WITHOUT_CLOSE_FRAME = 1006;

} // namespace

// modelStates_ is kept parallel to scene_.models: a model's index in one is its index in the
// other. loaded_ is such an index, with -1 meaning no model.
Host::Host(Scene scene, HostOptions options, QObject* parent)
    : QObject(parent), scene_(std::move(scene)), options_(options),
      server_(QStringLiteral("VTube Studio"), QWebSocketServer::NonSecureMode) {
    for (const Model& model : scene_.models)
        modelStates_.push_back(initialState(model));
    loaded_ = scene_.loadedModelID.empty() ? -1 : scene_.modelIndex(scene_.loadedModelID);
    loadedSinceMs_ = QDateTime::currentMSecsSinceEpoch();
    uptime_.start();

    connect(&server_, &QWebSocketServer::newConnection, this, &Host::onNewConnection);
    connect(&testEventTimer_, &QTimer::timeout, this, &Host::publishTestEvent);
    // Drives publishTestEvent once a second for as long as the host runs.
    testEventTimer_.start(1000);
    // The hotkey, load and expression timers are single-shot with precise timing, so each start
    // gives exactly one timeout, at the interval asked for.
    hotkeyTimer_.setSingleShot(true);
    hotkeyTimer_.setTimerType(Qt::PreciseTimer);
    connect(&hotkeyTimer_, &QTimer::timeout, this, &Host::takeQueuedHotkeys);
    loadTimer_.setSingleShot(true);
    loadTimer_.setTimerType(Qt::PreciseTimer);
    connect(&loadTimer_, &QTimer::timeout, this, &Host::finishLoad);
    expressionTimer_.setSingleShot(true);
    expressionTimer_.setTimerType(Qt::PreciseTimer);
    connect(&expressionTimer_, &QTimer::timeout, this, &Host::endExpressionCountdowns);
    // The model loaded at start is playing its idle animation already (its Start went to nobody).
    idleLoop_.setTimerType(Qt::PreciseTimer);
    connect(&idleLoop_, &QTimer::timeout, this, &Host::loopIdleAnimation);
    // Runs after idleLoop_ is connected, so the loop's timeout already reaches loopIdleAnimation.
    startIdleAnimation();
}

Host::~Host() {
    // Sessions the shutdown could not close in time still get their last record line.
    for (const auto& [number, session] : sessions_) {
        // Disconnected first, so that signals the socket emits while everything is torn down do
        // not reach onDisconnected and record a second line.
        QObject::disconnect(session->socket, nullptr, this, nullptr);
        recorder_.disconnected(number, session->clientSentClose, CLOSED_WITHOUT_CLOSE_FRAME, {}, true);
    }
}

// read_state throws StateError for a file it cannot read, and that becomes the error; an empty
// result leaves the host's state as it is. The current state is then written back at once, so a
// path that cannot be written fails here rather than at the first save. statePath_ is set only on
// success; until then saveState does nothing.
bool Host::openState(const QString& path, QString* error) {
    std::optional<SavedState> saved;
    try {
        saved = read_state(path);
    } catch (const StateError& problem) {
        *error = QString::fromStdString(problem.what());
        return false;
    }
    if (saved) {
        for (const SavedToken& token : saved->tokens)
            tokens_[token.token] = TokenOwner{token.pluginName, token.pluginDeveloper};
        // The scene decides which models there are: for a model it lacks (one added through the
        // control channel, say) its own loadedModel stays loaded.
        const int index = saved->loadedModel.empty() ? -1 : scene_.modelIndex(saved->loadedModel);
        if (saved->loadedModel.empty() || index >= 0) {
            // The loaded model changed, so the idle animation is restarted for the new one.
            loaded_ = index;
            idleLoop_.stop();
            startIdleAnimation();
        }
    }
    if (!write_state(path, currentState(), error))
        return false;
    statePath_ = path;
    return true;
}

SavedState Host::currentState() const {
    SavedState state;
    for (const auto& [token, owner] : tokens_)
        state.tokens.push_back(SavedToken{token, owner.pluginName, owner.pluginDeveloper});
    // Sorted, so that the file changes only where the tokens do.
    std::sort(state.tokens.begin(), state.tokens.end(),
              [](const SavedToken& a, const SavedToken& b) { return a.token < b.token; });
    // A model still loading is saved as the loaded one, so the file already names the model being
    // loaded.
    const int model = loading_ >= 0 ? loading_ : loaded_;
    state.loadedModel = model >= 0 ? scene_.models[static_cast<size_t>(model)].id : "";
    return state;
}

void Host::saveState() {
    if (statePath_.isEmpty())
        return;
    QString error;
    // A failed save is only reported on standard error; the host goes on.
    if (!write_state(statePath_, currentState(), &error))
        std::fprintf(stderr, "vts-simulator: state file \"%s\": %s\n", qUtf8Printable(statePath_),
                     qUtf8Printable(error));
}

bool Host::listen(quint16 port, QString* error) {
    // Listens on the loopback address only.
    if (server_.listen(QHostAddress::LocalHost, port))
        return true;
    *error = server_.errorString();
    return false;
}

Host::ModelState Host::initialState(const Model& model) {
    ModelState state;
    for (const Expression& expression : model.expressions)
        state.expressionActive.push_back(expression.activeAtStart);
    // expressionOff gets one default entry for each expression, matching expressionActive by
    // index.
    state.expressionOff.resize(model.expressions.size());
    state.idleAnimation = model.idleAnimation;
    return state;
}

// Stops every timer, so no more events or timed changes go out, and closes the server, so no new
// sessions can arrive. With no sessions left, stopped is emitted on the next event-loop turn,
// after the caller has returned; otherwise onDisconnected emits it once the last session is gone.
void Host::shutdown() {
    shuttingDown_ = true;
    testEventTimer_.stop();
    idleLoop_.stop();
    loadTimer_.stop();
    hotkeyTimer_.stop();
    expressionTimer_.stop();
    server_.close();
    if (sessions_.empty()) {
        QTimer::singleShot(0, this, &Host::stopped);
        return;
    }
    closeSessions();
}

std::vector<QWebSocket*> Host::endSessions() {
    // Closing may report the disconnection at once, which removes the session from the map; the
    // socket itself is deleted later.
    std::vector<QWebSocket*> sockets;
    for (const auto& [number, session] : sessions_) {
        // closedByHost keeps aboutToClose from counting this close as one the client sent, and it
        // is passed on to the record line.
        session->closedByHost = true;
        sockets.push_back(session->socket);
    }
    return sockets;
}

void Host::closeSessions() {
    // close sends a close frame with the code for going away.
    for (QWebSocket* socket : endSessions())
        socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("VTube Studio is closing"));
}

void Host::dropSessions() {
    // abort drops the connection without a close frame, so the record line shows 1006.
    for (QWebSocket* socket : endSessions())
        socket->abort();
}

// ---- Sessions and frames ----

void Host::onNewConnection() {
    // Session numbers only grow and are never reused. The signal handlers capture the number
    // rather than the Session, so a late signal for a removed session finds nothing in the map.
    while (QWebSocket* socket = server_.nextPendingConnection()) {
        const int number = ++lastSessionNumber_;
        auto session = std::make_unique<Session>();
        session->number = number;
        session->socket = socket;
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, number](const QString& text) { onFrame(number, text.toStdString(), false); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, number](const QByteArray& bytes) { onFrame(number, bytes.toStdString(), true); });
        // Qt reports no close code of its own when the TCP connection just drops (closeCode() stays
        // 1000), but it emits aboutToClose when it answers a close frame. The host never starts a
        // close except at shutdown, so otherwise this means the client sent one.
        connect(socket, &QWebSocket::aboutToClose, this, [this, number] {
            if (const auto it = sessions_.find(number); it != sessions_.end() && !it->second->closedByHost)
                it->second->clientSentClose = true;
        });
        connect(socket, &QWebSocket::disconnected, this, [this, number] { onDisconnected(number); });
        sessions_.emplace(number, std::move(session));
        recorder_.connected(number);
    }
}

void Host::onDisconnected(int number) {
    const auto it = sessions_.find(number);
    if (it == sessions_.end())
        return;
    const Session& session = *it->second;
    // Only a close frame from the client gives a real close code and reason; any other end is
    // recorded as 1006.
    if (session.clientSentClose)
        recorder_.disconnected(number, true, session.socket->closeCode(), session.socket->closeReason(),
                               session.closedByHost);
    else
        recorder_.disconnected(number, false, CLOSED_WITHOUT_CLOSE_FRAME, {}, session.closedByHost);
    QObject::disconnect(session.socket, nullptr, this, nullptr);
    // deleteLater, because this runs inside the socket's own disconnected signal. Erasing the map
    // entry destroys the Session.
    session.socket->deleteLater();
    sessions_.erase(it);
    if (shuttingDown_ && sessions_.empty())
        emit stopped();
}

void Host::onFrame(int number, const std::string& text, bool binary) {
    const auto it = sessions_.find(number);
    if (it == sessions_.end())
        return;
    Session& session = *it->second;
    // The frame is recorded before parsing, so frames that fail to parse are recorded too. Binary
    // frames go through the same parsing as text ones.
    recorder_.frame(number, true, binary, text);

    auto parsed = parse_request(text);
    if (const auto* error = std::get_if<RequestError>(&parsed)) {
        send(session, make_error(error->errorID, error->message, error->requestID));
        return;
    }
    const Request& request = std::get<Request>(parsed);
    const auto handler = handlers().find(request.messageType);
    // The type is checked before authentication, so an unauthenticated session sending an unknown
    // type gets RequestTypeUnknown. A known type such as HotkeyTriggerRequest gets the
    // authentication error instead.
    if (handler == handlers().end())
        return fail(session, request, error_id::RequestTypeUnknown,
                    "Unknown messageType \"" + request.messageType + "\".");
    // A revoked, unauthenticated session gets the denial, not the generic demand to authenticate.
    if (!session.authenticated && session.revoked && !OPEN_REQUESTS.contains(request.messageType))
        return fail(session, request, error_id::TokenRequestDenied,
                    "User has denied API access for your plugin.");
    if (!session.authenticated && !OPEN_REQUESTS.contains(request.messageType))
        return fail(
            session, request, error_id::RequestRequiresAuthetication,
            "Current session is not authenticated. The only requests you can send without authenticating "
            "are: [APIStateRequest, AuthenticationTokenRequest, AuthenticationRequest]");
    (this->*handler->second)(session, request);
}

const std::unordered_map<std::string, Host::Handler>& Host::handlers() {
    // Built once on first use. Each entry is a member-function pointer, called on this with ->*.
    static const std::unordered_map<std::string, Handler> table = {
        // Session and authentication
        {"APIStateRequest", &Host::apiState},
        {"AuthenticationTokenRequest", &Host::tokenRequest},
        {"AuthenticationRequest", &Host::authenticate},
        // Models
        {"AvailableModelsRequest", &Host::availableModels},
        {"CurrentModelRequest", &Host::currentModel},
        {"ModelLoadRequest", &Host::loadModelRequest},
        // Hotkeys and expressions
        {"HotkeysInCurrentModelRequest", &Host::hotkeysInModel},
        {"HotkeyTriggerRequest", &Host::triggerHotkey},
        {"ExpressionStateRequest", &Host::expressionState},
        {"ExpressionActivationRequest", &Host::activateExpression},
        // Items
        {"ItemListRequest", &Host::itemList},
        // The host itself
        {"StatisticsRequest", &Host::statistics},
        {"VTSFolderInfoRequest", &Host::folderInfo},
        // Events
        {"EventSubscriptionRequest", &Host::subscribe},
    };
    return table;
}

void Host::send(Session& session, const std::string& text) {
    // Every outgoing frame is recorded before it is sent, in the same order as the incoming ones.
    recorder_.frame(session.number, false, false, text);
    session.socket->sendTextMessage(QString::fromStdString(text));
}

void Host::respond(Session& session, const Request& request, std::string_view type, const Json& data) {
    send(session, make_message(type, request.requestID, data));
}

void Host::fail(Session& session, const Request& request, int errorID, std::string_view message) {
    send(session, make_error(errorID, message, request.requestID));
}

void Host::publish(std::string_view event, const std::function<std::optional<Json>(const Json&)>& dataFor) {
    // Look every session up again: sending must not rely on the map staying as it was.
    std::vector<int> numbers;
    for (const auto& entry : sessions_)
        numbers.push_back(entry.first);
    for (const int number : numbers) {
        const auto it = sessions_.find(number);
        if (it == sessions_.end() || !it->second->authenticated)
            continue;
        Session& session = *it->second;
        // Only the session's first subscription to this event is used.
        const auto subscription = std::find_if(session.subscriptions.begin(), session.subscriptions.end(),
                                               [&](const Subscription& s) { return s.event == event; });
        if (subscription == session.subscriptions.end())
            continue;
        // A nullopt from dataFor skips that session. Events carry an empty requestID.
        if (const std::optional<Json> data = dataFor(subscription->config))
            send(session, make_message(event, "", *data));
    }
}

} // namespace vtsim
