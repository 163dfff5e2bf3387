// The simulated host: a WebSocket server on 127.0.0.1 that answers the Public API from a scene.
// Everything runs on the main thread: sockets, timers and the state below.
//
// The model state (which model is loaded, active expressions, idle animations) and the issued
// tokens belong to the host and are shared by all sessions; authentication and event
// subscriptions belong to one session (one WebSocket connection).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QWebSocketServer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol.h"
#include "recorder.h"
#include "scene.h"
#include "state.h"

class QWebSocket;

namespace vtsim {

struct HostOptions {
    double loadCooldownSeconds = 2.0;
    double loadTimeSeconds = 0.5; // how long a model takes to load
    bool denyTokens = false;
    // Hotkey rate limits; the defaults are the documented 5 frames at 60 frames per second.
    bool hotkeyLimits = true;
    double hotkeyCooldownSeconds = 5.0 / 60; // between two triggers of one hotkey
    double hotkeyIntervalSeconds = 5.0 / 60; // between two hotkeys taken from the queue
    int hotkeyQueueSize = 32;                // triggers waiting at most
};

class Host : public QObject {
    Q_OBJECT

  public:
    Host(Scene scene, HostOptions options, QObject* parent = nullptr);
    ~Host() override;

    // Optional; must come before listen().
    bool openRecord(const QString& path, QString* error) { return recorder_.open(path, error); }
    // Takes the tokens and the loaded model from the state file, when there is one, and keeps it
    // up to date from now on; false with the reason when it cannot be read or written.
    bool openState(const QString& path, QString* error);
    bool listen(quint16 port, QString* error);
    quint16 port() const { return server_.serverPort(); }

    // Closes every session with a close frame (1001) and stops listening; emits stopped() once the
    // last session is gone.
    void shutdown();

    // What the host's user does while plugins are connected. Each returns "" when done, or what
    // is wrong (and then changes nothing).
    std::string addModel(const std::string& json); // a model object, as in a scene file
    std::string setHotkeys(const std::string& modelID, const std::string& json);
    std::string loadModelAsUser(const std::string& modelID);    // "" unloads; not held back by the cooldown
    std::string triggerHotkeyAsUser(const std::string& hotkey); // an ID or a name, as the API takes
    // Lets go of a hotkey's keys: the expressions it turned on with deactivateWhenKeyIsLetGo go off.
    std::string letGoOfHotkey(const std::string& hotkey);
    std::string loadItem(const std::string& json); // an item instance, as in a scene file
    std::string unloadItem(const std::string& instanceID);
    void revokeTokens(); // every token granted so far
    void setDenyTokens(bool deny) { options_.denyTokens = deny; }
    void dropSessions();  // cuts every TCP connection, without a close frame
    void closeSessions(); // a close frame (1001) to every session

  signals:
    void stopped();

  private:
    struct Subscription {
        std::string event;
        Json config;
    };
    struct Session {
        int number = 0;
        QWebSocket* socket = nullptr;
        bool authenticated = false;
        bool revoked = false;         // the token it authenticated with was revoked since
        bool clientSentClose = false; // the client sent a close frame
        bool closedByHost = false;
        std::vector<Subscription> subscriptions; // in the order they were made
    };
    // How an active expression goes off by itself: the options of the hotkey that turned it on.
    struct ExpressionOff {
        qint64 deadlineNs = 0; // on uptime_'s clock; 0: no countdown
        bool whenKeyIsLetGo = false;
        std::string hotkeyID; // the hotkey that turned it on, or "" (not a hotkey)
    };
    struct ModelState {
        std::vector<bool> expressionActive;
        std::vector<ExpressionOff> expressionOff; // by expression, while it is active
        std::string idleAnimation;
    };
    struct QueuedHotkey {
        std::string itemInstanceID; // "" for the loaded model's hotkeys
        std::string hotkeyID;
    };
    using Handler = void (Host::*)(Session&, const Request&);
    static const std::unordered_map<std::string, Handler>& handlers();

    static ModelState initialState(const Model& model);

    void onNewConnection();
    void onDisconnected(int number);
    std::vector<QWebSocket*> endSessions(); // marks every session closed by the host
    void onFrame(int number, const std::string& text, bool binary);

    void send(Session& session, const std::string& text);
    void respond(Session& session, const Request& request, std::string_view type, const Json& data);
    void fail(Session& session, const Request& request, int errorID, std::string_view message);
    // Pushes an event to every authenticated session subscribed to it; dataFor gets the session's
    // subscription config and returns the event's data, or nothing to skip that session.
    void publish(std::string_view event, const std::function<std::optional<Json>(const Json&)>& dataFor);

    // Request handlers, one per message type.
    void apiState(Session&, const Request&);
    void tokenRequest(Session&, const Request&);
    void authenticate(Session&, const Request&);
    void availableModels(Session&, const Request&);
    void currentModel(Session&, const Request&);
    void loadModelRequest(Session&, const Request&);
    void hotkeysInModel(Session&, const Request&);
    void triggerHotkey(Session&, const Request&);
    void expressionState(Session&, const Request&);
    void activateExpression(Session&, const Request&);
    void itemList(Session&, const Request&);
    void statistics(Session&, const Request&);
    void folderInfo(Session&, const Request&);
    void subscribe(Session&, const Request&);

    // Host state changes, each with the events it causes.
    // Starts loading a model (which ends in finishLoad) or, with -1, unloads the loaded one.
    void loadModel(int index);
    void finishLoad();
    void publishModelLoaded(const Model& model, bool loaded);
    // Hotkeys of the loaded model: found by ID or name, run now or when taken from the queue.
    const Hotkey* findHotkey(const std::string& key) const;
    // The loaded model's hotkey the host's user names; nothing, with what is wrong, otherwise.
    const Hotkey* usersHotkey(const std::string& key, std::string* problem) const;
    bool canTakeHotkey() const;
    void takeQueuedHotkeys();
    void executeHotkey(const Hotkey& hotkey, bool byAPI); // HotkeyTriggeredEvent, then its effects
    void runHotkey(const Hotkey& hotkey);
    void publishHotkeyTriggered(const Hotkey& hotkey, bool byAPI, const Json& data);
    // A Live2D item's hotkey: only its HotkeyTriggeredEvent shows.
    void executeItemHotkey(const ItemInstance& item, const Hotkey& hotkey, bool byAPI);
    void triggerItemHotkey(Session&, const Request&, const std::string& instanceID);
    // The cooldown and the queue, for a hotkey of the loaded model ("" item) or of an item.
    void queueHotkey(Session&, const Request&, const std::string& instanceID, const std::string& hotkeyID);
    // Turns an expression of the loaded model on (by `hotkey`, or by no hotkey) or off.
    void setExpression(size_t index, bool on, const Hotkey* hotkey);
    void armExpressionTimer(); // for the next countdown of the loaded model to end
    void endExpressionCountdowns();
    void publishItemEvent(const ItemInstance& item, const char* type);
    // The loaded model's idle animation starts over, and loops every `length` seconds.
    void startIdleAnimation();
    void loopIdleAnimation();
    void publishAnimation(const Model& model, const Animation& animation, bool start, bool idle);
    void publishTestEvent();
    SavedState currentState() const;
    void saveState(); // when there is a state file

    const Model* loadedModel() const {
        return loaded_ >= 0 ? &scene_.models[static_cast<size_t>(loaded_)] : nullptr;
    }

    Scene scene_;
    HostOptions options_;
    QWebSocketServer server_;
    Recorder recorder_;
    std::map<int, std::unique_ptr<Session>> sessions_;
    int lastSessionNumber_ = 0;
    bool shuttingDown_ = false;

    int loaded_ = -1;  // the model loaded now; -1 while none is, or while one is loading
    int loading_ = -1; // the model being loaded, or -1
    QTimer loadTimer_;
    std::vector<ModelState> modelStates_; // by model index
    qint64 loadedSinceMs_ = 0;            // epoch ms of the current model's load
    QElapsedTimer sinceLastLoad_;         // invalid until the first load through the API
    quint64 loadGeneration_ = 0;          // pending animation ends of an older load are dropped

    struct TokenOwner {
        std::string pluginName;
        std::string pluginDeveloper;
    };
    std::unordered_map<std::string, TokenOwner> tokens_;
    QString statePath_; // "" without --state

    QElapsedTimer uptime_;
    QTimer testEventTimer_;
    QTimer idleLoop_; // runs while the loaded model plays an idle animation

    QTimer expressionTimer_; // ends the countdowns of expressions that turn themselves off

    std::deque<QueuedHotkey> hotkeyQueue_; // triggered hotkeys waiting to run
    QTimer hotkeyTimer_;                   // takes the next one from the queue
    QElapsedTimer sinceHotkeyTaken_;       // invalid before the first
    std::unordered_map<std::string, qint64>
        lastTriggerNs_; // by item instance and hotkey ID, on uptime_'s clock
};

} // namespace vtsim
