// Host: the hotkey requests, their cooldown and queue, what hotkeys do, and the animations they
// start.
#include "host.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <set>

#include "host_internal.h"

namespace vtsim {

// Answers HotkeysInCurrentModelResponse for the loaded model by default. A string modelID that is
// present and non-empty picks any model in the scene instead, and must exist. A null, absent or
// empty modelID falls back to the loaded model, which may be null.
void Host::hotkeysInModel(Session& session, const Request& request) {
    const Model* model = loadedModel();
    // Set only for a non-empty modelID. It makes the model win over live2DItemFileName when a
    // request sends both.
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
    // Gives the same JSON shape for model and item-file hotkeys. keyCombination is always an empty
    // array.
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
        // True if any instance of that file is in the scene, no matter how many there are.
        const bool inScene =
            std::any_of(scene_.items.begin(), scene_.items.end(),
                        [&](const ItemInstance& item) { return item.fileName == *fileName; });
        return respond(session, request, "HotkeysInCurrentModelResponse",
                       Json{{"modelLoaded", inScene},
                            {"modelName", file->fileName},
                            {"modelID", ""},
                            {"availableHotkeys", listed(file->hotkeys)}});
    }
    // With no model loaded and no modelID, the answer is an empty list, modelLoaded false and
    // empty name and ID.
    const Json hotkeys = model ? listed(model->hotkeys) : Json::array();
    // modelLoaded is true only when the listed model is the loaded one. Asking for another model's
    // ID lists its hotkeys but reports false.
    respond(session, request, "HotkeysInCurrentModelResponse",
            Json{{"modelLoaded", model != nullptr && model == loadedModel()},
                 {"modelName", model ? model->name : ""},
                 {"modelID", model ? model->id : ""},
                 {"availableHotkeys", hotkeys}});
}

namespace {

// Both strings are converted from UTF-8 to QString so the comparison ignores letter case.
bool same_name(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// An ID first; otherwise the first hotkey in list order with that name, ignoring case.
const Hotkey* find_hotkey(const std::vector<Hotkey>& hotkeys, const std::string& key) {
    // An exact ID match always wins over a name match. For example, with key "Wave", a hotkey
    // whose ID is "Wave" is chosen before one named "wave".
    auto hotkey = std::find_if(hotkeys.begin(), hotkeys.end(), [&](const Hotkey& h) { return h.id == key; });
    // An empty key is never matched by name, and hotkeys with empty names never match by name.
    if (hotkey == hotkeys.end() && !key.empty())
        hotkey = std::find_if(hotkeys.begin(), hotkeys.end(),
                              [&](const Hotkey& h) { return !h.name.empty() && same_name(h.name, key); });
    return hotkey != hotkeys.end() ? &*hotkey : nullptr;
}

// What a hotkey can do inside a Live2D item: act on that item's own Live2D model.
const std::set<std::string, std::less<>> ITEM_HOTKEY_TYPES = {
    "TriggerAnimation", "ChangeIdleAnimation", "ToggleExpression", "RemoveAllExpressions", "Unset"};

// The newline keeps model hotkeys (empty instance ID, key "\n" + id) apart from item hotkeys. Each
// item instance and hotkey pair has its own cooldown.
std::string trigger_key(const std::string& itemInstanceID, const std::string& hotkeyID) {
    return itemInstanceID + '\n' + hotkeyID;
}

} // namespace

// Dereferences loadedModel(), so callers must first check that a model is loaded.
const Hotkey* Host::findHotkey(const std::string& key) const {
    return find_hotkey(loadedModel()->hotkeys, key);
}

// A non-empty itemInstanceID sends the request down the item path before the loaded-model check,
// so item hotkeys work with no model loaded.
void Host::triggerHotkey(Session& session, const Request& request) {
    if (const std::string* item = text_member(request.data, "itemInstanceID"); item && !item->empty())
        return triggerItemHotkey(session, request, *item);
    if (!loadedModel())
        return fail(session, request, error_id::HotkeyExecutionFailedBecauseNoModelLoaded,
                    "No model is loaded, so no hotkey can run.");
    // A hotkeyID that is absent or not a string gives a null key, which fails as not found with an
    // empty name in the message.
    const std::string* key = text_member(request.data, "hotkeyID");
    const Hotkey* hotkey = key ? findHotkey(*key) : nullptr;
    if (!hotkey)
        return fail(session, request, error_id::HotkeyIDNotFoundInModel,
                    "No hotkey with ID or name \"" + (key ? *key : std::string()) +
                        "\" in the current model.");
    // The stored ID is used from here on, even when the key matched a name, so the response and
    // the queue carry the real ID.
    const std::string id = hotkey->id;
    // With limits off there is no cooldown or queue. The response is sent first, then the hotkey
    // runs, so the response comes before any events it causes.
    if (!options_.hotkeyLimits) {
        respond(session, request, "HotkeyTriggerResponse", Json{{"hotkeyID", id}});
        return executeHotkey(*hotkey, true);
    }
    queueHotkey(session, request, {}, id);
}

// Fails unless the instance exists and its file is a Live2D item file. After the lookup, the
// hotkey type must also be one that items support.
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
        // Passes copies of the scene item and of the hotkey, not references into scene_'s vectors.
        return executeItemHotkey(ItemInstance(scene_.items[static_cast<size_t>(index)]), Hotkey(*hotkey),
                                 true);
    }
    queueHotkey(session, request, instanceID, id);
}

// The cooldown is checked first, then the queue size. A rejected trigger changes no state.
void Host::queueHotkey(Session& session, const Request& request, const std::string& instanceID,
                       const std::string& id) {
    const std::string key = trigger_key(instanceID, id);

    // One hotkey is accepted at most once per cooldown; accepted triggers wait in the queue, from
    // which one is taken every interval. The answer comes when the trigger is queued.
    const qint64 now = uptime_.nsecsElapsed();
    // For example, with a 5 s cooldown and an accepted trigger at 10 s, a retry at 13 s fails (3 s
    // < 5 s). One at 15 s passes.
    if (const auto last = lastTriggerNs_.find(key);
        last != lastTriggerNs_.end() && now - last->second < nanoseconds(options_.hotkeyCooldownSeconds))
        return fail(session, request, error_id::HotkeyCooldownNotOver,
                    "Hotkey cooldown not over. One hotkey can run once every " +
                        QString::number(options_.hotkeyCooldownSeconds).toStdString() + " seconds.");
    // A full queue still accepts a trigger when one can be taken now, because takeQueuedHotkeys
    // below pops an entry at once.
    if (hotkeyQueue_.size() >= static_cast<size_t>(options_.hotkeyQueueSize) && !canTakeHotkey())
        return fail(session, request, error_id::HotkeyQueueFull,
                    "The hotkey queue is full (" + std::to_string(options_.hotkeyQueueSize) +
                        " hotkeys). Try again later.");
    // Only accepted triggers restart the cooldown. Triggers refused for cooldown or a full queue
    // do not.
    lastTriggerNs_[key] = now;
    // Responds before queueing, so the response comes before the HotkeyTriggeredEvent even when
    // the hotkey is taken at once.
    respond(session, request, "HotkeyTriggerResponse", Json{{"hotkeyID", id}});
    hotkeyQueue_.push_back(QueuedHotkey{instanceID, id});
    takeQueuedHotkeys();
}

// problem must point to a string. It is written only when null is returned.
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

// Returns an empty string on success, otherwise the reason. byAPI is false, so
// ignoreHotkeysTriggeredByAPI does not filter these events.
std::string Host::triggerHotkeyAsUser(const std::string& key) {
    std::string problem;
    const Hotkey* hotkey = usersHotkey(key, &problem);
    if (!hotkey)
        return problem;
    // The user's keys do not go through the API's cooldown and queue.
    executeHotkey(Hotkey(*hotkey), false);
    return {};
}

// True before any hotkey has ever been taken (the timer is not valid yet), or once the interval
// has passed since the last one was taken.
bool Host::canTakeHotkey() const {
    return !sinceHotkeyTaken_.isValid() ||
           sinceHotkeyTaken_.nsecsElapsed() >= nanoseconds(options_.hotkeyIntervalSeconds);
}

// Takes entries while the interval allows. The interval restarts at each taken hotkey, so unless
// it is zero, one call normally runs at most one hotkey.
void Host::takeQueuedHotkeys() {
    while (!hotkeyQueue_.empty()) {
        if (!canTakeHotkey()) {
            // Starts the timer only when it is idle, so further triggers do not push the pending
            // wake-up back.
            if (!hotkeyTimer_.isActive()) {
                const qint64 waitNs =
                    nanoseconds(options_.hotkeyIntervalSeconds) - sinceHotkeyTaken_.nsecsElapsed();
                // Rounds up to whole milliseconds so the interval has passed when the timer fires.
                // For example, 299,700,000 ns left gives (299,700,000 + 999,999) / 1,000,000 = 300
                // ms.
                hotkeyTimer_.start(static_cast<int>((waitNs + 999'999) / 1'000'000));
            }
            return;
        }
        // Entries whose item or hotkey ID has gone are dropped without restarting the interval,
        // because the interval clock starts only once a hotkey is found.
        const QueuedHotkey queued = std::move(hotkeyQueue_.front());
        hotkeyQueue_.pop_front();
        // The user may have changed the hotkeys or unloaded the item meanwhile; a load empties
        // the queue.
        const int item = queued.itemInstanceID.empty() ? -1 : scene_.itemIndex(queued.itemInstanceID);
        if (!queued.itemInstanceID.empty() && item < 0)
            continue;
        const ItemFile* file =
            item >= 0 ? scene_.itemFile(scene_.items[static_cast<size_t>(item)].fileName) : nullptr;
        // A model hotkey is looked up in the loaded model's current list, and only by ID, since
        // names were resolved to IDs when queued.
        const auto& hotkeys = file ? file->hotkeys : loadedModel()->hotkeys;
        const auto hotkey = std::find_if(hotkeys.begin(), hotkeys.end(),
                                         [&](const Hotkey& h) { return h.id == queued.hotkeyID; });
        if (hotkey == hotkeys.end())
            continue;
        // The interval is measured from the last hotkey that actually ran.
        sinceHotkeyTaken_.start();
        if (file)
            executeItemHotkey(ItemInstance(scene_.items[static_cast<size_t>(item)]), Hotkey(*hotkey), true);
        else
            executeHotkey(Hotkey(*hotkey), true);
    }
}

// Needs a loaded model. The event is published before the hotkey's effects, so
// HotkeyTriggeredEvent comes before any expression or animation events it causes.
void Host::executeHotkey(const Hotkey& hotkey, bool byAPI) {
    const Model& model = *loadedModel();
    const Json data{{"hotkeyID", hotkey.id},         {"hotkeyName", hotkey.name},
                    {"hotkeyAction", hotkey.type},   {"hotkeyFile", hotkey.file},
                    {"hotkeyTriggeredByAPI", byAPI}, {"modelID", model.id},
                    {"modelName", model.name},       {"isLive2DItem", false}};
    publishHotkeyTriggered(hotkey, byAPI, data);
    runHotkey(hotkey);
}

// Only publishes HotkeyTriggeredEvent. No state is changed here for the item's hotkey.
void Host::executeItemHotkey(const ItemInstance& item, const Hotkey& hotkey, bool byAPI) {
    // The item's own Live2D model: its instance ID and file name stand for the model's ID and name.
    const Json data{{"hotkeyID", hotkey.id},         {"hotkeyName", hotkey.name},
                    {"hotkeyAction", hotkey.type},   {"hotkeyFile", hotkey.file},
                    {"hotkeyTriggeredByAPI", byAPI}, {"modelID", item.instanceID},
                    {"modelName", item.fileName},    {"isLive2DItem", true}};
    publishHotkeyTriggered(hotkey, byAPI, data);
}

// Each subscription's config decides whether it gets the data: returning nullopt leaves that
// subscriber out.
void Host::publishHotkeyTriggered(const Hotkey& hotkey, bool byAPI, const Json& data) {
    publish("HotkeyTriggeredEvent", [&](const Json& config) -> std::optional<Json> {
        if (byAPI && flag(config, "ignoreHotkeysTriggeredByAPI"))
            return std::nullopt;
        // An absent, non-string or empty onlyForAction lets every action through. Otherwise only
        // an exact type match passes.
        const std::string* only = text_member(config, "onlyForAction");
        if (only && !only->empty() && *only != hotkey.type)
            return std::nullopt;
        return data;
    });
}

// Dispatches on the hotkey type. ToggleExpression flips one expression, RemoveAllExpressions
// clears every expression whether active or not, and ChangeVTSModel loads the first model whose
// vtsModelName equals the hotkey's file. A ChangeVTSModel with no matching model does nothing.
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
        // The animation is copied so the end timer's lambda holds its own value after this
        // returns.
        const Animation animation = *model.animation(hotkey.file);
        publishAnimation(model, animation, true, false);
        // Its end is dropped when the model is unloaded or another one loads first.
        const quint64 generation = loadGeneration_;
        // Rounded up to whole milliseconds: a length of 1.2345 s waits 1235 ms.
        const auto lengthMs = static_cast<int>(std::ceil(animation.length * 1000));
        QTimer::singleShot(lengthMs, Qt::PreciseTimer, this, [this, generation, animation] {
            if (generation == loadGeneration_)
                publishAnimation(*loadedModel(), animation, false, false);
        });
    } else if (hotkey.type == "ChangeIdleAnimation") {
        // The previous idle animation, if it exists, gets an End event before the new one starts.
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

// Publishes the idle animation's Start and starts idleLoop_ with the animation's length. With no
// model or no idle animation, it stops the loop instead.
void Host::startIdleAnimation() {
    const Model* model = loadedModel();
    const Animation* idle =
        model ? model->animation(modelStates_[static_cast<size_t>(loaded_)].idleAnimation) : nullptr;
    if (!idle) {
        idleLoop_.stop();
        return;
    }
    publishAnimation(*model, *idle, true, true);
    // The length is rounded up to whole milliseconds, as for triggered animations.
    idleLoop_.start(static_cast<int>(std::ceil(idle->length * 1000)));
}

// Stops the loop if the idle animation no longer resolves, for example after a model change.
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

// An End event's time is the animation's length and a Start event's is 0. isLive2DItem is always
// false, because only model animations come through here.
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
        // ignoreIdleAnimations filters out only idle events. Triggered animations always pass.
        if (idle && flag(config, "ignoreIdleAnimations"))
            return std::nullopt;
        return data;
    });
}

} // namespace vtsim
