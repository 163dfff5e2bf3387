// Host: the model requests, loading and unloading models, and the user's model changes.
#include "host.h"

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <cmath>
#include <utility>

#include "host_internal.h"

namespace vtsim {

namespace {

// Swaps the ".vtube.json" ending for ".model3.json": "Hiyori.vtube.json" becomes
// "Hiyori.model3.json".
std::string live2d_model_name(const std::string& vtsModelName) {
    return vtsModelName.substr(0, vtsModelName.size() - std::string_view(".vtube.json").size()) +
           ".model3.json";
}

} // namespace

// modelLoaded is true only at index loaded_, so during a load every model reports false.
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

// With no model loaded, names are empty, counts are 0 and the position is all zeros.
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

// Checks in order: missing, not a string, badly formed, unknown, a load under way, then the
// cooldown. Only after all of these does it respond and load.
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
    // While a load is under way, even an unload request is refused.
    if (loading_ >= 0)
        return fail(session, request, error_id::CannotCurrentlyChangeModel,
                    "A model is being loaded; wait for its ModelLoadedEvent.");
    // Rounded up to whole milliseconds. sinceLastLoad_ restarts on every loadModel call, so
    // unloads and ChangeVTSModel hotkeys also restart this cooldown.
    const auto cooldownMs = static_cast<qint64>(std::ceil(options_.loadCooldownSeconds * 1000));
    if (sinceLastLoad_.isValid() && !sinceLastLoad_.hasExpired(cooldownMs))
        return fail(session, request, error_id::ModelLoadCooldownNotOver,
                    "Model load cooldown not over. Wait " +
                        QString::number(options_.loadCooldownSeconds).toStdString() +
                        " seconds between model loads.");
    // Responds before loading, so with zero load time the response still comes before the
    // ModelLoadedEvent.
    respond(session, request, "ModelLoadResponse", Json{{"modelID", id}});
    loadModel(index);
}

// With index -1 this unloads the model. The previous model's expressions are all switched off so a
// later load starts with none active.
void Host::loadModel(int index) {
    const int previous = loaded_;
    // Returns without changing any state.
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
    // From here until finishLoad no model counts as loaded, and loading_ holds the target index.
    loaded_ = -1;
    // Invalidates pending animation end timers, which compare this value before publishing.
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

// Moves loading_ into loaded_ and clears loading_ in one step. It then stamps the time used by
// timeSinceModelLoaded, announces the load and starts the idle animation.
void Host::finishLoad() {
    loaded_ = std::exchange(loading_, -1);
    loadedSinceMs_ = QDateTime::currentMSecsSinceEpoch();
    publishModelLoaded(scene_.models[static_cast<size_t>(loaded_)], true);
    startIdleAnimation();
}

// A modelID filter that is a non-empty array passes only the listed IDs. Any other value, or an
// empty array, passes every model.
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

// Returns an error message or an empty string. Unlike the API request, it skips the load cooldown.
// An empty ID unloads, and does nothing if no model is loaded.
std::string Host::loadModelAsUser(const std::string& modelID) {
    const int index = modelID.empty() ? -1 : scene_.modelIndex(modelID);
    if (!modelID.empty() && index < 0)
        return "no model with modelID \"" + modelID + "\"";
    if (loading_ >= 0)
        return "a model is being loaded";
    loadModel(index);
    return {};
}

// Returns SceneError's message on failure. On success it appends the model's state, so
// modelStates_ stays index-aligned with scene_.models.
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
    // ModelConfigChangedEvent is sent only for the loaded model. A model that is still loading
    // gets none, since loaded_ is -1 then.
    if (index == loaded_) {
        const Model& model = scene_.models[static_cast<size_t>(index)];
        const Json data{{"modelID", model.id}, {"modelName", model.name}, {"hotkeyConfigChanged", true}};
        publish("ModelConfigChangedEvent", [&](const Json&) -> std::optional<Json> { return data; });
    }
    return {};
}

} // namespace vtsim
