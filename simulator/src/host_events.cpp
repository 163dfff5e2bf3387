// Host: subscribing to events, and the test event.
#include "host.h"

#include <algorithm>
#include <set>

#include "host_internal.h"

namespace vtsim {

namespace {

// The event names subscribe accepts; any other name, including an empty one while subscribing, is
// rejected with the unknown-event error.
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

} // namespace

// Unsubscribing with an empty or missing eventName drops every subscription. An unknown name fails
// before anything changes. Unsubscribing from a known event the session never subscribed to is no
// error, and still answers with the current list.
void Host::subscribe(Session& session, const Request& request) {
    const std::string* nameMember = text_member(request.data, "eventName");
    // A missing or non-text eventName becomes "", which only the unsubscribe-everything case
    // accepts.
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
        // An absent config, or one that is not an object, becomes an empty object, so the checks
        // below and publish callbacks always get an object.
        const Json config = member != request.data.end() && member->is_object() ? *member : Json::object();
        // Each check runs only when its member is present. For example, a testMessageForEvent of
        // 33 characters fails, 32 passes, and a non-text value fails too.
        if (name == "TestEvent" && config.contains("testMessageForEvent")) {
            const std::string* message = text_member(config, "testMessageForEvent");
            if (!message || character_count(*message) > 32)
                return fail(session, request, error_id::TestEventMessageTooLong,
                            "testMessageForEvent must be a text of at most 32 characters.");
        }
        if (name == "ModelLoadedEvent" && config.contains("modelID")) {
            // An empty modelID list passes, since all_of over no elements is true.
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
            // An empty onlyForAction is accepted as well as the name of a known action.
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

    // The list is built after the change, so unsubscribing from everything answers with a count of
    // 0 and an empty list.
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

// counter is whole seconds of uptime_, truncated: 2500 ms gives 2. The callback never returns
// nothing, so every subscribed session gets the event, each with its own test message or "".
void Host::publishTestEvent() {
    const qint64 counter = uptime_.elapsed() / 1000;
    publish("TestEvent", [&](const Json& config) -> std::optional<Json> {
        const std::string* message = text_member(config, "testMessageForEvent");
        return Json{{"yourTestMessage", message ? *message : ""}, {"counter", counter}};
    });
}

} // namespace vtsim
