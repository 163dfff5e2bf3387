#include "host.h"

#include <QDateTime>
#include <QString>
#include <QWebSocket>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace vtsim {

namespace {

const std::set<std::string, std::less<>> EVENT_NAMES = {
    "TestEvent",
    "ModelLoadedEvent",
    "TrackingStatusChangedEvent",
    "BackgroundChangedEvent",
    "ModelConfigChangedEvent",
    "ModelMovedEvent",
    "ModelOutlineEvent",
    "HotkeyTriggeredEvent",
    "ModelAnimationEvent",
    "ItemEvent",
    "ModelClickedEvent",
    "PostProcessingEvent",
    "Live2DCubismEditorConnectedEvent",
    "ArtMeshTrackingEvent",
    "ArtMeshOutlineEvent",
};

// The only requests a session may send before it has authenticated.
const std::set<std::string, std::less<>> OPEN_REQUESTS = {
    "APIStateRequest",
    "AuthenticationTokenRequest",
    "AuthenticationRequest",
};

constexpr int CLOSED_WITHOUT_CLOSE_FRAME = 1006;
constexpr const char* VTS_VERSION = "1.28.15";
constexpr int FRAME_RATE = 60;

qint64 nanoseconds(double seconds) {
    return std::llround(seconds * 1e9);
}

// Where every model stands: nothing in the simulated host moves it.
constexpr struct {
    double x = 0.05;
    double y = -0.32;
    double rotation = 2.5;
    double size = -48.2;
} MODEL_POSITION;

// A member the client may leave out, or send with the wrong type: both read as absent.
const std::string* text_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

bool flag(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool same_name(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

std::string live2d_model_name(const std::string& vtsModelName) {
    return vtsModelName.substr(0, vtsModelName.size() - std::string_view(".vtube.json").size()) +
           ".model3.json";
}

} // namespace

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
    testEventTimer_.start(1000);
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
    startIdleAnimation();
}

Host::~Host() {
    // Sessions the shutdown could not close in time still get their last record line.
    for (const auto& [number, session] : sessions_) {
        QObject::disconnect(session->socket, nullptr, this, nullptr);
        recorder_.disconnected(number, session->clientSentClose, CLOSED_WITHOUT_CLOSE_FRAME, {}, true);
    }
}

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
    const int model = loading_ >= 0 ? loading_ : loaded_;
    state.loadedModel = model >= 0 ? scene_.models[static_cast<size_t>(model)].id : "";
    return state;
}

void Host::saveState() {
    if (statePath_.isEmpty())
        return;
    QString error;
    if (!write_state(statePath_, currentState(), &error))
        std::fprintf(stderr, "vts-simulator: state file \"%s\": %s\n", qUtf8Printable(statePath_),
                     qUtf8Printable(error));
}

bool Host::listen(quint16 port, QString* error) {
    if (server_.listen(QHostAddress::LocalHost, port))
        return true;
    *error = server_.errorString();
    return false;
}

Host::ModelState Host::initialState(const Model& model) {
    ModelState state;
    for (const Expression& expression : model.expressions)
        state.expressionActive.push_back(expression.activeAtStart);
    state.expressionOff.resize(model.expressions.size());
    state.idleAnimation = model.idleAnimation;
    return state;
}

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
        session->closedByHost = true;
        sockets.push_back(session->socket);
    }
    return sockets;
}

void Host::closeSessions() {
    for (QWebSocket* socket : endSessions())
        socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("VTube Studio is closing"));
}

void Host::dropSessions() {
    for (QWebSocket* socket : endSessions())
        socket->abort();
}

// ---- Sessions and frames ----

void Host::onNewConnection() {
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
    if (session.clientSentClose)
        recorder_.disconnected(number, true, session.socket->closeCode(), session.socket->closeReason(),
                               session.closedByHost);
    else
        recorder_.disconnected(number, false, CLOSED_WITHOUT_CLOSE_FRAME, {}, session.closedByHost);
    QObject::disconnect(session.socket, nullptr, this, nullptr);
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
    recorder_.frame(number, true, binary, text);

    auto parsed = parse_request(text);
    if (const auto* error = std::get_if<RequestError>(&parsed)) {
        send(session, make_error(error->errorID, error->message, error->requestID));
        return;
    }
    const Request& request = std::get<Request>(parsed);
    const auto handler = handlers().find(request.messageType);
    if (handler == handlers().end())
        return fail(session, request, error_id::RequestTypeUnknown,
                    "Unknown messageType \"" + request.messageType + "\".");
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
        const auto subscription = std::find_if(session.subscriptions.begin(), session.subscriptions.end(),
                                               [&](const Subscription& s) { return s.event == event; });
        if (subscription == session.subscriptions.end())
            continue;
        if (const std::optional<Json> data = dataFor(subscription->config))
            send(session, make_message(event, "", *data));
    }
}

// ---- Session and authentication ----

void Host::apiState(Session& session, const Request& request) {
    respond(session, request, "APIStateResponse",
            Json{{"active", true},
                 {"vTubeStudioVersion", VTS_VERSION},
                 {"currentSessionAuthenticated", session.authenticated}});
}

void Host::tokenRequest(Session& session, const Request& request) {
    const auto valid_name = [](const std::string* name) {
        return name && character_count(*name) >= 3 && character_count(*name) <= 32;
    };
    const std::string* name = text_member(request.data, "pluginName");
    if (!valid_name(name))
        return fail(session, request, error_id::TokenRequestPluginNameInvalid,
                    "pluginName must be a text of 3 to 32 characters.");
    const std::string* developer = text_member(request.data, "pluginDeveloper");
    if (!valid_name(developer))
        return fail(session, request, error_id::TokenRequestDeveloperNameInvalid,
                    "pluginDeveloper must be a text of 3 to 32 characters.");
    if (const auto icon = request.data.find("pluginIcon"); icon != request.data.end() && !icon->is_null()) {
        // An empty icon counts as no icon.
        const bool empty = icon->is_string() && icon->get<std::string>().empty();
        if (!empty && (!icon->is_string() || !is_valid_icon(icon->get<std::string>())))
            return fail(session, request, error_id::TokenRequestPluginIconInvalid,
                        "pluginIcon must be a base64-encoded PNG or JPEG image of 128x128 pixels.");
    }
    if (options_.denyTokens)
        return fail(session, request, error_id::TokenRequestDenied,
                    "User has denied API access for your plugin.");

    const std::string token = new_token();
    tokens_[token] = TokenOwner{*name, *developer};
    saveState();
    respond(session, request, "AuthenticationTokenResponse", Json{{"authenticationToken", token}});
}

void Host::authenticate(Session& session, const Request& request) {
    const std::string* token = text_member(request.data, "authenticationToken");
    if (!token)
        return fail(session, request, error_id::AuthenticationTokenMissing,
                    "authenticationToken is missing.");
    const std::string* name = text_member(request.data, "pluginName");
    if (!name)
        return fail(session, request, error_id::AuthenticationPluginNameMissing, "pluginName is missing.");
    const std::string* developer = text_member(request.data, "pluginDeveloper");
    if (!developer)
        return fail(session, request, error_id::AuthenticationPluginDeveloperMissing,
                    "pluginDeveloper is missing.");

    const auto owner = tokens_.find(*token);
    session.authenticated = owner != tokens_.end() && owner->second.pluginName == *name &&
                            owner->second.pluginDeveloper == *developer;
    if (session.authenticated)
        session.revoked = false;
    respond(session, request, "AuthenticationResponse",
            Json{{"authenticated", session.authenticated},
                 {"reason", session.authenticated
                                ? "Token valid. The plugin is authenticated for the duration of this session."
                                : "Token invalid. The plugin is not authenticated."}});
}

void Host::revokeTokens() {
    tokens_.clear();
    saveState();
    // Their sessions lose their authentication and subscriptions; every request but the three
    // open ones gets error 50 until they authenticate again.
    for (const auto& [number, session] : sessions_) {
        if (!session->authenticated)
            continue;
        session->authenticated = false;
        session->revoked = true;
        session->subscriptions.clear();
    }
}

// ---- Models ----

void Host::availableModels(Session& session, const Request& request) {
    Json models = Json::array();
    for (size_t i = 0; i < scene_.models.size(); ++i) {
        const Model& model = scene_.models[i];
        models.push_back(Json{{"modelLoaded", static_cast<int>(i) == loaded_},
                              {"modelName", model.name},
                              {"modelID", model.id},
                              {"vtsModelName", model.vtsModelName},
                              {"vtsModelIconName", model.iconName}});
    }
    respond(session, request, "AvailableModelsResponse",
            Json{{"numberOfModels", models.size()}, {"availableModels", models}});
}

void Host::currentModel(Session& session, const Request& request) {
    const Model* model = loadedModel();
    // Made-up but plausible figures, different for each model; while a model loads, none.
    const int i = std::max(loaded_, 0);
    const bool on = model != nullptr;
    respond(session, request, "CurrentModelResponse",
            Json{{"modelLoaded", on},
                 {"modelName", on ? model->name : ""},
                 {"modelID", on ? model->id : ""},
                 {"vtsModelName", on ? model->vtsModelName : ""},
                 {"vtsModelIconName", on ? model->iconName : ""},
                 {"live2DModelName", on ? live2d_model_name(model->vtsModelName) : ""},
                 {"modelLoadTime", on ? std::lround(options_.loadTimeSeconds * 1000) : 0},
                 {"timeSinceModelLoaded", on ? QDateTime::currentMSecsSinceEpoch() - loadedSinceMs_ : 0},
                 {"numberOfLive2DParameters", on ? 38 + 7 * i : 0},
                 {"numberOfLive2DArtmeshes", on ? 112 + 23 * i : 0},
                 {"hasPhysicsFile", on},
                 {"numberOfTextures", on ? 1 + i % 2 : 0},
                 {"textureResolution", on ? 4096 : 0},
                 {"modelPosition",
                  on ? Json{{"positionX", MODEL_POSITION.x},
                            {"positionY", MODEL_POSITION.y},
                            {"rotation", MODEL_POSITION.rotation},
                            {"size", MODEL_POSITION.size}}
                     : Json{{"positionX", 0.0}, {"positionY", 0.0}, {"rotation", 0.0}, {"size", 0.0}}}});
}

void Host::loadModelRequest(Session& session, const Request& request) {
    const auto member = request.data.find("modelID");
    if (member == request.data.end() || member->is_null())
        return fail(session, request, error_id::ModelIDMissing, "modelID is missing.");
    if (!member->is_string())
        return fail(session, request, error_id::ModelIDInvalid, "modelID must be a string.");
    const std::string id = member->get<std::string>();
    int index = -1; // an empty ID unloads
    if (!id.empty()) {
        if (!is_model_id(id))
            return fail(session, request, error_id::ModelIDInvalid, "modelID must be 32 hex digits.");
        index = scene_.modelIndex(id);
        if (index < 0)
            return fail(session, request, error_id::ModelIDNotFound, "No model with modelID \"" + id + "\".");
    }
    if (loading_ >= 0)
        return fail(session, request, error_id::CannotCurrentlyChangeModel,
                    "A model is being loaded; wait for its ModelLoadedEvent.");
    const auto cooldownMs = static_cast<qint64>(std::ceil(options_.loadCooldownSeconds * 1000));
    if (sinceLastLoad_.isValid() && !sinceLastLoad_.hasExpired(cooldownMs))
        return fail(session, request, error_id::ModelLoadCooldownNotOver,
                    "Model load cooldown not over. Wait " +
                        QString::number(options_.loadCooldownSeconds).toStdString() +
                        " seconds between model loads.");
    respond(session, request, "ModelLoadResponse", Json{{"modelID", id}});
    loadModel(index);
}

void Host::loadModel(int index) {
    const int previous = loaded_;
    if (loading_ >= 0 || (index < 0 && previous < 0))
        return; // a load is under way (callers refuse that), or nothing to unload
    if (previous >= 0) {
        ModelState& state = modelStates_[static_cast<size_t>(previous)];
        std::fill(state.expressionActive.begin(), state.expressionActive.end(), false);
        std::fill(state.expressionOff.begin(), state.expressionOff.end(), ExpressionOff{});
    }
    expressionTimer_.stop();
    // The old model's animations stop with it, without an event; its queued hotkeys are dropped.
    idleLoop_.stop();
    hotkeyQueue_.clear();
    hotkeyTimer_.stop();
    loaded_ = -1;
    ++loadGeneration_;
    sinceLastLoad_.start();
    loading_ = index;
    saveState();   // the model being loaded counts as the loaded one there
    if (index < 0) // an unload is done at once, and names the model it unloaded
        return publishModelLoaded(scene_.models[static_cast<size_t>(previous)], false);

    // Until the load ends no model is loaded; switching models sends no unload event.
    if (options_.loadTimeSeconds > 0)
        loadTimer_.start(static_cast<int>(std::ceil(options_.loadTimeSeconds * 1000)));
    else
        finishLoad();
}

void Host::finishLoad() {
    loaded_ = std::exchange(loading_, -1);
    loadedSinceMs_ = QDateTime::currentMSecsSinceEpoch();
    publishModelLoaded(scene_.models[static_cast<size_t>(loaded_)], true);
    startIdleAnimation();
}

void Host::publishModelLoaded(const Model& model, bool loaded) {
    const Json data{{"modelLoaded", loaded}, {"modelName", model.name}, {"modelID", model.id}};
    publish("ModelLoadedEvent", [&](const Json& config) -> std::optional<Json> {
        const auto filter = config.find("modelID");
        if (filter != config.end() && filter->is_array() && !filter->empty() &&
            std::find(filter->begin(), filter->end(), model.id) == filter->end())
            return std::nullopt;
        return data;
    });
}

std::string Host::loadModelAsUser(const std::string& modelID) {
    const int index = modelID.empty() ? -1 : scene_.modelIndex(modelID);
    if (!modelID.empty() && index < 0)
        return "no model with modelID \"" + modelID + "\"";
    if (loading_ >= 0)
        return "a model is being loaded";
    loadModel(index);
    return {};
}

std::string Host::addModel(const std::string& json) {
    try {
        add_model(scene_, json);
    } catch (const SceneError& error) {
        return error.what();
    }
    modelStates_.push_back(initialState(scene_.models.back()));
    return {};
}

std::string Host::setHotkeys(const std::string& modelID, const std::string& json) {
    const int index = scene_.modelIndex(modelID);
    if (index < 0)
        return "no model with modelID \"" + modelID + "\"";
    try {
        replace_hotkeys(scene_, static_cast<size_t>(index), json);
    } catch (const SceneError& error) {
        return error.what();
    }
    if (index == loaded_) {
        const Model& model = scene_.models[static_cast<size_t>(index)];
        const Json data{{"modelID", model.id}, {"modelName", model.name}, {"hotkeyConfigChanged", true}};
        publish("ModelConfigChangedEvent", [&](const Json&) -> std::optional<Json> { return data; });
    }
    return {};
}

// ---- Hotkeys ----

void Host::hotkeysInModel(Session& session, const Request& request) {
    const Model* model = loadedModel();
    bool askedForModel = false;
    if (const auto member = request.data.find("modelID");
        member != request.data.end() && !member->is_null()) {
        if (!member->is_string())
            return fail(session, request, error_id::ModelIDInvalid, "modelID must be a string.");
        const std::string id = member->get<std::string>();
        if (!id.empty()) {
            const int index = scene_.modelIndex(id);
            if (index < 0)
                return fail(session, request, error_id::ModelIDNotFound,
                            "No model with modelID \"" + id + "\".");
            model = &scene_.models[static_cast<size_t>(index)];
            askedForModel = true;
        }
    }
    const auto listed = [](const std::vector<Hotkey>& list) {
        Json hotkeys = Json::array();
        for (const Hotkey& hotkey : list)
            hotkeys.push_back(Json{{"name", hotkey.name},
                                   {"type", hotkey.type},
                                   {"description", hotkey.description},
                                   {"file", hotkey.file},
                                   {"hotkeyID", hotkey.id},
                                   {"keyCombination", Json::array()},
                                   {"onScreenButtonID", hotkey.onScreenButtonID}});
        return hotkeys;
    };
    // A Live2D item file's hotkeys, when no modelID was asked for: modelLoaded says whether an
    // item of that file is in the scene, modelName is the file name, modelID is empty.
    if (const std::string* fileName = text_member(request.data, "live2DItemFileName");
        !askedForModel && fileName && !fileName->empty()) {
        const ItemFile* file = scene_.itemFile(*fileName);
        if (!file || file->type != "Live2D")
            return fail(session, request, error_id::HotkeyExecutionFailedBecauseLive2DItemNotFound,
                        "No Live2D item file \"" + *fileName + "\".");
        const bool inScene =
            std::any_of(scene_.items.begin(), scene_.items.end(),
                        [&](const ItemInstance& item) { return item.fileName == *fileName; });
        return respond(session, request, "HotkeysInCurrentModelResponse",
                       Json{{"modelLoaded", inScene},
                            {"modelName", file->fileName},
                            {"modelID", ""},
                            {"availableHotkeys", listed(file->hotkeys)}});
    }
    const Json hotkeys = model ? listed(model->hotkeys) : Json::array();
    respond(session, request, "HotkeysInCurrentModelResponse",
            Json{{"modelLoaded", model != nullptr && model == loadedModel()},
                 {"modelName", model ? model->name : ""},
                 {"modelID", model ? model->id : ""},
                 {"availableHotkeys", hotkeys}});
}

namespace {

// An ID first; otherwise the first hotkey in list order with that name, ignoring case.
const Hotkey* find_hotkey(const std::vector<Hotkey>& hotkeys, const std::string& key) {
    auto hotkey = std::find_if(hotkeys.begin(), hotkeys.end(), [&](const Hotkey& h) { return h.id == key; });
    if (hotkey == hotkeys.end() && !key.empty())
        hotkey = std::find_if(hotkeys.begin(), hotkeys.end(),
                              [&](const Hotkey& h) { return !h.name.empty() && same_name(h.name, key); });
    return hotkey != hotkeys.end() ? &*hotkey : nullptr;
}

// What a hotkey can do inside a Live2D item: act on that item's own Live2D model.
const std::set<std::string, std::less<>> ITEM_HOTKEY_TYPES = {
    "TriggerAnimation", "ChangeIdleAnimation", "ToggleExpression", "RemoveAllExpressions", "Unset"};

std::string trigger_key(const std::string& itemInstanceID, const std::string& hotkeyID) {
    return itemInstanceID + '\n' + hotkeyID;
}

} // namespace

const Hotkey* Host::findHotkey(const std::string& key) const {
    return find_hotkey(loadedModel()->hotkeys, key);
}

void Host::triggerHotkey(Session& session, const Request& request) {
    if (const std::string* item = text_member(request.data, "itemInstanceID"); item && !item->empty())
        return triggerItemHotkey(session, request, *item);
    if (!loadedModel())
        return fail(session, request, error_id::HotkeyExecutionFailedBecauseNoModelLoaded,
                    "No model is loaded, so no hotkey can run.");
    const std::string* key = text_member(request.data, "hotkeyID");
    const Hotkey* hotkey = key ? findHotkey(*key) : nullptr;
    if (!hotkey)
        return fail(session, request, error_id::HotkeyIDNotFoundInModel,
                    "No hotkey with ID or name \"" + (key ? *key : std::string()) +
                        "\" in the current model.");
    const std::string id = hotkey->id;
    if (!options_.hotkeyLimits) {
        respond(session, request, "HotkeyTriggerResponse", Json{{"hotkeyID", id}});
        return executeHotkey(*hotkey, true);
    }
    queueHotkey(session, request, {}, id);
}

void Host::triggerItemHotkey(Session& session, const Request& request, const std::string& instanceID) {
    // Items stay in the scene whatever model is loaded, or none.
    const int index = scene_.itemIndex(instanceID);
    const ItemFile* file =
        index >= 0 ? scene_.itemFile(scene_.items[static_cast<size_t>(index)].fileName) : nullptr;
    if (!file || file->type != "Live2D")
        return fail(session, request, error_id::HotkeyExecutionFailedBecauseLive2DItemNotFound,
                    "No Live2D item with itemInstanceID \"" + instanceID + "\" is loaded.");
    const std::string* key = text_member(request.data, "hotkeyID");
    const Hotkey* hotkey = key ? find_hotkey(file->hotkeys, *key) : nullptr;
    if (!hotkey)
        return fail(session, request, error_id::HotkeyIDNotFoundInModel,
                    "No hotkey with ID or name \"" + (key ? *key : std::string()) +
                        "\" in the Live2D item \"" + file->fileName + "\".");
    if (!ITEM_HOTKEY_TYPES.contains(hotkey->type))
        return fail(session, request,
                    error_id::HotkeyExecutionFailedBecauseLive2DItemsDoNotSupportThisHotkeyType,
                    "Live2D items do not support hotkeys of type " + hotkey->type + ".");
    const std::string id = hotkey->id;
    if (!options_.hotkeyLimits) {
        respond(session, request, "HotkeyTriggerResponse", Json{{"hotkeyID", id}});
        return executeItemHotkey(ItemInstance(scene_.items[static_cast<size_t>(index)]), Hotkey(*hotkey),
                                 true);
    }
    queueHotkey(session, request, instanceID, id);
}

void Host::queueHotkey(Session& session, const Request& request, const std::string& instanceID,
                       const std::string& id) {
    const std::string key = trigger_key(instanceID, id);

    // One hotkey is accepted at most once per cooldown; accepted triggers wait in the queue, from
    // which one is taken every interval. The answer comes when the trigger is queued.
    const qint64 now = uptime_.nsecsElapsed();
    if (const auto last = lastTriggerNs_.find(key);
        last != lastTriggerNs_.end() && now - last->second < nanoseconds(options_.hotkeyCooldownSeconds))
        return fail(session, request, error_id::HotkeyCooldownNotOver,
                    "Hotkey cooldown not over. One hotkey can run once every " +
                        QString::number(options_.hotkeyCooldownSeconds).toStdString() + " seconds.");
    if (hotkeyQueue_.size() >= static_cast<size_t>(options_.hotkeyQueueSize) && !canTakeHotkey())
        return fail(session, request, error_id::HotkeyQueueFull,
                    "The hotkey queue is full (" + std::to_string(options_.hotkeyQueueSize) +
                        " hotkeys). Try again later.");
    lastTriggerNs_[key] = now;
    respond(session, request, "HotkeyTriggerResponse", Json{{"hotkeyID", id}});
    hotkeyQueue_.push_back(QueuedHotkey{instanceID, id});
    takeQueuedHotkeys();
}

const Hotkey* Host::usersHotkey(const std::string& key, std::string* problem) const {
    if (!loadedModel()) {
        *problem = "no model is loaded";
        return nullptr;
    }
    const Hotkey* hotkey = findHotkey(key);
    if (!hotkey)
        *problem = "no hotkey with ID or name \"" + key + "\" in the loaded model";
    return hotkey;
}

std::string Host::triggerHotkeyAsUser(const std::string& key) {
    std::string problem;
    const Hotkey* hotkey = usersHotkey(key, &problem);
    if (!hotkey)
        return problem;
    // The user's keys do not go through the API's cooldown and queue.
    executeHotkey(Hotkey(*hotkey), false);
    return {};
}

bool Host::canTakeHotkey() const {
    return !sinceHotkeyTaken_.isValid() ||
           sinceHotkeyTaken_.nsecsElapsed() >= nanoseconds(options_.hotkeyIntervalSeconds);
}

void Host::takeQueuedHotkeys() {
    while (!hotkeyQueue_.empty()) {
        if (!canTakeHotkey()) {
            if (!hotkeyTimer_.isActive()) {
                const qint64 waitNs =
                    nanoseconds(options_.hotkeyIntervalSeconds) - sinceHotkeyTaken_.nsecsElapsed();
                hotkeyTimer_.start(static_cast<int>((waitNs + 999'999) / 1'000'000));
            }
            return;
        }
        const QueuedHotkey queued = std::move(hotkeyQueue_.front());
        hotkeyQueue_.pop_front();
        // The user may have changed the hotkeys or unloaded the item meanwhile; a load empties
        // the queue.
        const int item = queued.itemInstanceID.empty() ? -1 : scene_.itemIndex(queued.itemInstanceID);
        if (!queued.itemInstanceID.empty() && item < 0)
            continue;
        const ItemFile* file =
            item >= 0 ? scene_.itemFile(scene_.items[static_cast<size_t>(item)].fileName) : nullptr;
        const auto& hotkeys = file ? file->hotkeys : loadedModel()->hotkeys;
        const auto hotkey = std::find_if(hotkeys.begin(), hotkeys.end(),
                                         [&](const Hotkey& h) { return h.id == queued.hotkeyID; });
        if (hotkey == hotkeys.end())
            continue;
        sinceHotkeyTaken_.start();
        if (file)
            executeItemHotkey(ItemInstance(scene_.items[static_cast<size_t>(item)]), Hotkey(*hotkey), true);
        else
            executeHotkey(Hotkey(*hotkey), true);
    }
}

void Host::executeHotkey(const Hotkey& hotkey, bool byAPI) {
    const Model& model = *loadedModel();
    const Json data{{"hotkeyID", hotkey.id},         {"hotkeyName", hotkey.name},
                    {"hotkeyAction", hotkey.type},   {"hotkeyFile", hotkey.file},
                    {"hotkeyTriggeredByAPI", byAPI}, {"modelID", model.id},
                    {"modelName", model.name},       {"isLive2DItem", false}};
    publishHotkeyTriggered(hotkey, byAPI, data);
    runHotkey(hotkey);
}

void Host::executeItemHotkey(const ItemInstance& item, const Hotkey& hotkey, bool byAPI) {
    // The item's own Live2D model: its instance ID and file name stand for the model's ID and name.
    const Json data{{"hotkeyID", hotkey.id},         {"hotkeyName", hotkey.name},
                    {"hotkeyAction", hotkey.type},   {"hotkeyFile", hotkey.file},
                    {"hotkeyTriggeredByAPI", byAPI}, {"modelID", item.instanceID},
                    {"modelName", item.fileName},    {"isLive2DItem", true}};
    publishHotkeyTriggered(hotkey, byAPI, data);
}

void Host::publishHotkeyTriggered(const Hotkey& hotkey, bool byAPI, const Json& data) {
    publish("HotkeyTriggeredEvent", [&](const Json& config) -> std::optional<Json> {
        if (byAPI && flag(config, "ignoreHotkeysTriggeredByAPI"))
            return std::nullopt;
        const std::string* only = text_member(config, "onlyForAction");
        if (only && !only->empty() && *only != hotkey.type)
            return std::nullopt;
        return data;
    });
}

void Host::runHotkey(const Hotkey& hotkey) {
    const Model& model = *loadedModel();
    ModelState& state = modelStates_[static_cast<size_t>(loaded_)];
    if (hotkey.type == "ToggleExpression") {
        const auto index = static_cast<size_t>(model.expressionIndex(hotkey.file));
        setExpression(index, !state.expressionActive[index], &hotkey);
    } else if (hotkey.type == "RemoveAllExpressions") {
        for (size_t i = 0; i < state.expressionActive.size(); ++i)
            setExpression(i, false, nullptr);
    } else if (hotkey.type == "TriggerAnimation") {
        const Animation animation = *model.animation(hotkey.file);
        publishAnimation(model, animation, true, false);
        // Its end is dropped when the model is unloaded or another one loads first.
        const quint64 generation = loadGeneration_;
        const auto lengthMs = static_cast<int>(std::ceil(animation.length * 1000));
        QTimer::singleShot(lengthMs, Qt::PreciseTimer, this, [this, generation, animation] {
            if (generation == loadGeneration_)
                publishAnimation(*loadedModel(), animation, false, false);
        });
    } else if (hotkey.type == "ChangeIdleAnimation") {
        if (const Animation* previous = model.animation(state.idleAnimation))
            publishAnimation(model, *previous, false, true);
        state.idleAnimation = hotkey.file;
        startIdleAnimation();
    } else if (hotkey.type == "ChangeVTSModel") {
        // Loads like a ModelLoadRequest and restarts its cooldown, but is not held back by it.
        for (size_t i = 0; i < scene_.models.size(); ++i)
            if (scene_.models[i].vtsModelName == hotkey.file)
                return loadModel(static_cast<int>(i));
    }
    // Every other action has no effect the API can see.
}

void Host::startIdleAnimation() {
    const Model* model = loadedModel();
    const Animation* idle =
        model ? model->animation(modelStates_[static_cast<size_t>(loaded_)].idleAnimation) : nullptr;
    if (!idle) {
        idleLoop_.stop();
        return;
    }
    publishAnimation(*model, *idle, true, true);
    idleLoop_.start(static_cast<int>(std::ceil(idle->length * 1000)));
}

void Host::loopIdleAnimation() {
    const Model* model = loadedModel();
    const Animation* idle =
        model ? model->animation(modelStates_[static_cast<size_t>(loaded_)].idleAnimation) : nullptr;
    if (!idle)
        return idleLoop_.stop();
    // One pass ends where the next begins; the timer runs on with the same length.
    publishAnimation(*model, *idle, false, true);
    publishAnimation(*model, *idle, true, true);
}

void Host::publishAnimation(const Model& model, const Animation& animation, bool start, bool idle) {
    const Json data{{"animationEventType", start ? "Start" : "End"},
                    {"animationEventTime", start ? 0.0 : animation.length},
                    {"animationEventData", start ? "Anim_Start" : "Anim_End"},
                    {"animationName", animation.file},
                    {"animationLength", animation.length},
                    {"isIdleAnimation", idle},
                    {"modelID", model.id},
                    {"modelName", model.name},
                    {"isLive2DItem", false}};
    publish("ModelAnimationEvent", [&](const Json& config) -> std::optional<Json> {
        if (idle && flag(config, "ignoreIdleAnimations"))
            return std::nullopt;
        return data;
    });
}

// ---- Expressions ----

void Host::expressionState(Session& session, const Request& request) {
    const bool details = flag(request.data, "details");
    std::string file;
    if (const auto member = request.data.find("expressionFile");
        member != request.data.end() && !member->is_null()) {
        if (member->is_string())
            file = member->get<std::string>();
        if (!member->is_string() || (!file.empty() && !ends_with(file, ".exp3.json")))
            return fail(session, request, error_id::ExpressionStateRequestInvalidFilename,
                        "expressionFile must end in \".exp3.json\".");
    }
    const Model* model = loadedModel();
    Json expressions = Json::array();
    if (model) {
        const int only = file.empty() ? -1 : model->expressionIndex(file);
        if (!file.empty() && only < 0)
            return fail(session, request, error_id::ExpressionStateRequestFileNotFound,
                        "No expression \"" + file + "\" in the current model.");
        const ModelState& state = modelStates_[static_cast<size_t>(loaded_)];
        for (size_t i = 0; i < model->expressions.size(); ++i) {
            if (only >= 0 && static_cast<size_t>(only) != i)
                continue;
            const Expression& expression = model->expressions[i];
            // Without details both lists are there, and empty.
            Json usedIn = Json::array();
            Json parameters = Json::array();
            if (details) {
                for (const Hotkey& hotkey : model->hotkeys)
                    if (hotkey.type == "ToggleExpression" && hotkey.file == expression.file)
                        usedIn.push_back(Json{{"name", hotkey.name}, {"id", hotkey.id}});
                for (const ExpressionParameter& parameter : expression.parameters)
                    parameters.push_back(Json{{"name", parameter.name}, {"value", parameter.value}});
            }
            // The time left, in seconds to the millisecond; 0 without a countdown.
            const ExpressionOff& off = state.expressionOff[i];
            Json remaining = 0;
            if (off.deadlineNs > 0)
                remaining =
                    std::max<qint64>(0, (off.deadlineNs - uptime_.nsecsElapsed() + 999'999) / 1'000'000) /
                    1000.0;
            expressions.push_back(Json{
                {"name",
                 expression.file.substr(0, expression.file.size() - std::string_view(".exp3.json").size())},
                {"file", expression.file},
                {"active", static_cast<bool>(state.expressionActive[i])},
                {"deactivateWhenKeyIsLetGo", off.whenKeyIsLetGo},
                {"autoDeactivateAfterSeconds", off.deadlineNs > 0},
                {"secondsRemaining", remaining},
                {"usedInHotkeys", usedIn},
                {"parameters", parameters}});
        }
    }
    respond(session, request, "ExpressionStateResponse",
            Json{{"modelLoaded", model != nullptr},
                 {"modelName", model ? model->name : ""},
                 {"modelID", model ? model->id : ""},
                 {"expressions", expressions}});
}

void Host::activateExpression(Session& session, const Request& request) {
    const std::string* file = text_member(request.data, "expressionFile");
    if (!file || !ends_with(*file, ".exp3.json"))
        return fail(session, request, error_id::ExpressionActivationRequestInvalidFilename,
                    "expressionFile must end in \".exp3.json\".");
    const Model* model = loadedModel();
    if (!model)
        return fail(session, request, error_id::ExpressionActivationRequestNoModelLoaded,
                    "No model is loaded, so no expression can be changed.");
    const int index = model->expressionIndex(*file);
    if (index < 0)
        return fail(session, request, error_id::ExpressionActivationRequestFileNotFound,
                    "No expression \"" + *file + "\" in the current model.");
    // fadeTime (0 to 2 s) only shapes the fade, which the API does not show. A missing "active"
    // reads as false, as a missing "subscribe" does.
    // Turning on one that is on already leaves it as it is, countdown included; the request is
    // no hotkey, so an expression it turns on has no countdown and no key to let go.
    const auto at = static_cast<size_t>(index);
    const bool on = flag(request.data, "active");
    if (on != modelStates_[static_cast<size_t>(loaded_)].expressionActive[at])
        setExpression(at, on, nullptr);
    respond(session, request, "ExpressionActivationResponse", Json::object());
}

void Host::setExpression(size_t index, bool on, const Hotkey* hotkey) {
    ModelState& state = modelStates_[static_cast<size_t>(loaded_)];
    state.expressionActive[index] = on;
    ExpressionOff& off = state.expressionOff[index];
    off = ExpressionOff{};
    if (on && hotkey) {
        off.hotkeyID = hotkey->id;
        off.whenKeyIsLetGo = hotkey->deactivateWhenKeyIsLetGo;
        if (hotkey->autoDeactivateAfterSeconds > 0)
            off.deadlineNs = uptime_.nsecsElapsed() + nanoseconds(hotkey->autoDeactivateAfterSeconds);
    }
    armExpressionTimer();
}

void Host::armExpressionTimer() {
    expressionTimer_.stop();
    if (loaded_ < 0)
        return;
    qint64 next = 0;
    for (const ExpressionOff& off : modelStates_[static_cast<size_t>(loaded_)].expressionOff)
        if (off.deadlineNs > 0 && (next == 0 || off.deadlineNs < next))
            next = off.deadlineNs;
    if (next > 0)
        expressionTimer_.start(
            static_cast<int>(std::max<qint64>(0, next - uptime_.nsecsElapsed() + 999'999) / 1'000'000));
}

void Host::endExpressionCountdowns() {
    if (loaded_ < 0)
        return;
    // The sessions see it on their next ExpressionStateRequest: no event tells of expressions.
    ModelState& state = modelStates_[static_cast<size_t>(loaded_)];
    const qint64 now = uptime_.nsecsElapsed();
    for (size_t i = 0; i < state.expressionOff.size(); ++i)
        if (state.expressionOff[i].deadlineNs > 0 && state.expressionOff[i].deadlineNs <= now) {
            state.expressionActive[i] = false;
            state.expressionOff[i] = ExpressionOff{};
        }
    armExpressionTimer();
}

std::string Host::letGoOfHotkey(const std::string& key) {
    std::string problem;
    const Hotkey* hotkey = usersHotkey(key, &problem);
    if (!hotkey)
        return problem;
    const ModelState& state = modelStates_[static_cast<size_t>(loaded_)];
    for (size_t i = 0; i < state.expressionOff.size(); ++i)
        if (state.expressionActive[i] && state.expressionOff[i].whenKeyIsLetGo &&
            state.expressionOff[i].hotkeyID == hotkey->id)
            setExpression(i, false, nullptr);
    return {};
}

// ---- Items ----

void Host::itemList(Session& session, const Request& request) {
    const std::string* onlyFile = text_member(request.data, "onlyItemsWithFileName");
    const std::string* onlyInstance = text_member(request.data, "onlyItemsWithInstanceID");
    const auto fileMatches = [&](const std::string& name) {
        return !onlyFile || onlyFile->empty() || *onlyFile == name;
    };
    const Model* model = loadedModel();

    Json spots = Json::array();
    if (flag(request.data, "includeAvailableSpots"))
        for (int order = -ITEM_ORDER_LIMIT; order <= ITEM_ORDER_LIMIT; ++order)
            if (order != 0 && std::none_of(scene_.items.begin(), scene_.items.end(),
                                           [&](const ItemInstance& item) { return item.order == order; }))
                spots.push_back(order);

    Json instances = Json::array();
    if (flag(request.data, "includeItemInstancesInScene")) {
        std::vector<const ItemInstance*> sorted;
        for (const ItemInstance& item : scene_.items)
            if (fileMatches(item.fileName) &&
                (!onlyInstance || onlyInstance->empty() || *onlyInstance == item.instanceID))
                sorted.push_back(&item);
        std::sort(sorted.begin(), sorted.end(),
                  [](const ItemInstance* a, const ItemInstance* b) { return a->order < b->order; });
        for (const ItemInstance* item : sorted) {
            // A pinned item is pinned to the model loaded now.
            const bool pinned = item->pinnedToModel && model;
            instances.push_back(Json{{"fileName", item->fileName},
                                     {"instanceID", item->instanceID},
                                     {"order", item->order},
                                     {"type", scene_.itemFile(item->fileName)->type},
                                     {"censored", item->censored},
                                     {"flipped", item->flipped},
                                     {"locked", item->locked},
                                     {"smoothing", item->smoothing},
                                     {"framerate", item->framerate},
                                     {"frameCount", item->frameCount},
                                     {"currentFrame", item->currentFrame},
                                     {"pinnedToModel", pinned},
                                     {"pinnedModelID", pinned ? model->id : ""},
                                     {"pinnedArtMeshID", pinned ? item->pinnedArtMeshID : ""},
                                     {"groupName", item->groupName},
                                     {"sceneName", item->sceneName},
                                     {"fromWorkshop", item->fromWorkshop}});
        }
    }

    Json files = Json::array();
    if (flag(request.data, "includeAvailableItemFiles"))
        for (const ItemFile& file : scene_.itemFiles)
            if (fileMatches(file.fileName))
                files.push_back(Json{{"fileName", file.fileName},
                                     {"type", file.type},
                                     {"loadedCount", std::count_if(scene_.items.begin(), scene_.items.end(),
                                                                   [&](const ItemInstance& item) {
                                                                       return item.fileName == file.fileName;
                                                                   })}});

    respond(session, request, "ItemListResponse",
            Json{{"itemsInSceneCount", scene_.items.size()},
                 {"totalItemsAllowedCount", 2 * ITEM_ORDER_LIMIT},
                 {"canLoadItemsRightNow", true},
                 {"availableSpots", spots},
                 {"itemInstancesInScene", instances},
                 {"availableItemFiles", files}});
}

std::string Host::loadItem(const std::string& json) {
    try {
        scene_.items.push_back(read_item(scene_, json));
    } catch (const SceneError& error) {
        return error.what();
    }
    publishItemEvent(ItemInstance(scene_.items.back()), "Added");
    return {};
}

std::string Host::unloadItem(const std::string& instanceID) {
    const int index = scene_.itemIndex(instanceID);
    if (index < 0)
        return "no item with instanceID \"" + instanceID + "\" in the scene";
    const ItemInstance item = scene_.items[static_cast<size_t>(index)];
    scene_.items.erase(scene_.items.begin() + index);
    publishItemEvent(item, "Removed"); // its queued hotkeys are dropped when taken
    return {};
}

void Host::publishItemEvent(const ItemInstance& item, const char* type) {
    const Json data{{"itemEventType", type},
                    {"itemInstanceID", item.instanceID},
                    {"itemFileName", item.fileName},
                    {"itemPosition", Json{{"x", item.positionX}, {"y", item.positionY}}}};
    publish("ItemEvent", [&](const Json& config) -> std::optional<Json> {
        // Either list may match; with neither (or both empty) every item does. File names match
        // when they contain a name of the list.
        const auto list = [&](const char* key) {
            const auto member = config.find(key);
            return member != config.end() && member->is_array() ? *member : Json::array();
        };
        const Json ids = list("itemInstanceIDs");
        const Json names = list("itemFileNames");
        if (ids.empty() && names.empty())
            return data;
        const bool byID = std::any_of(ids.begin(), ids.end(), [&](const Json& id) {
            return id.is_string() && id.get<std::string>() == item.instanceID;
        });
        const bool byName = std::any_of(names.begin(), names.end(), [&](const Json& name) {
            return name.is_string() && item.fileName.find(name.get<std::string>()) != std::string::npos;
        });
        return byID || byName ? std::optional<Json>(data) : std::nullopt;
    });
}

// ---- The host itself ----

void Host::statistics(Session& session, const Request& request) {
    std::set<std::pair<std::string, std::string>> allowed;
    for (const auto& [token, owner] : tokens_)
        allowed.emplace(owner.pluginName, owner.pluginDeveloper);
    const auto connected = std::count_if(sessions_.begin(), sessions_.end(),
                                         [](const auto& entry) { return entry.second->authenticated; });
    respond(session, request, "StatisticsResponse",
            Json{{"uptime", uptime_.elapsed()},
                 {"framerate", FRAME_RATE},
                 {"vTubeStudioVersion", VTS_VERSION},
                 {"allowedPlugins", allowed.size()},
                 {"connectedPlugins", connected},
                 {"startedWithSteam", true},
                 {"windowWidth", 1920},
                 {"windowHeight", 1080},
                 {"windowIsFullscreen", false}});
}

void Host::folderInfo(Session& session, const Request& request) {
    respond(session, request, "VTSFolderInfoResponse",
            Json{{"models", "Live2DModels"},
                 {"backgrounds", "Backgrounds"},
                 {"items", "Items"},
                 {"config", "Config"},
                 {"logs", "Logs"},
                 {"backup", "Backup"}});
}

// ---- Events ----

void Host::subscribe(Session& session, const Request& request) {
    const std::string* nameMember = text_member(request.data, "eventName");
    const std::string name = nameMember ? *nameMember : "";
    // A missing "subscribe" reads as false: an unsubscribe.
    const bool on = flag(request.data, "subscribe");
    auto& subscriptions = session.subscriptions;
    const auto existing = std::find_if(subscriptions.begin(), subscriptions.end(),
                                       [&](const Subscription& s) { return s.event == name; });

    if (!on && name.empty()) {
        subscriptions.clear();
    } else if (!EVENT_NAMES.contains(name)) {
        return fail(session, request, error_id::EventSubscriptionRequestEventTypeUnknown,
                    "Unknown event \"" + name + "\".");
    } else if (!on) {
        if (existing != subscriptions.end())
            subscriptions.erase(existing);
    } else {
        const auto member = request.data.find("config");
        const Json config = member != request.data.end() && member->is_object() ? *member : Json::object();
        if (name == "TestEvent" && config.contains("testMessageForEvent")) {
            const std::string* message = text_member(config, "testMessageForEvent");
            if (!message || character_count(*message) > 32)
                return fail(session, request, error_id::TestEventMessageTooLong,
                            "testMessageForEvent must be a text of at most 32 characters.");
        }
        if (name == "ModelLoadedEvent" && config.contains("modelID")) {
            const Json& ids = config["modelID"];
            const bool valid = ids.is_array() && std::all_of(ids.begin(), ids.end(), [](const Json& id) {
                                   return id.is_string() && is_model_id(id.get<std::string>());
                               });
            if (!valid)
                return fail(session, request, error_id::ModelLoadedEventModelIDInvalid,
                            "modelID must be a list of model IDs of 32 hex digits.");
        }
        if (name == "HotkeyTriggeredEvent" && config.contains("onlyForAction")) {
            const std::string* action = text_member(config, "onlyForAction");
            if (!action || (!action->empty() && !is_hotkey_action(*action)))
                return fail(session, request, error_id::HotkeyTriggeredEventOnlyForActionInvalid,
                            "onlyForAction must be the name of a hotkey action.");
        }
        // Subscribing again replaces the config and keeps the place in the list.
        if (existing != subscriptions.end())
            existing->config = config;
        else
            subscriptions.push_back(Subscription{name, config});
    }

    Json names = Json::array();
    for (const Subscription& subscription : subscriptions)
        names.push_back(subscription.event);
    respond(session, request, "EventSubscriptionResponse",
            Json{{"subscribedEventCount", names.size()}, {"subscribedEvents", names}});

    // The model's place comes once right after the subscription (then whenever it moves, which
    // here it never does); with no model loaded, nothing comes.
    if (on && name == "ModelMovedEvent")
        if (const Model* model = loadedModel())
            send(session, make_message("ModelMovedEvent", "",
                                       Json{{"modelID", model->id},
                                            {"modelName", model->name},
                                            {"modelPosition", Json{{"positionX", MODEL_POSITION.x},
                                                                   {"positionY", MODEL_POSITION.y},
                                                                   {"size", MODEL_POSITION.size},
                                                                   {"rotation", MODEL_POSITION.rotation}}}}));
}

void Host::publishTestEvent() {
    const qint64 counter = uptime_.elapsed() / 1000;
    publish("TestEvent", [&](const Json& config) -> std::optional<Json> {
        const std::string* message = text_member(config, "testMessageForEvent");
        return Json{{"yourTestMessage", message ? *message : ""}, {"counter", counter}};
    });
}

} // namespace vtsim
