/*
 * Reads a scene, a JSON text listing models, item files and items, into a Scene, or throws a
 * SceneError naming the place at fault, such as "models[1].hotkeys[0].file". Reader checks each
 * member's type and builds those place names, the read_ functions build values, and the check_
 * functions compare them with the rest of the scene. parse_scene reads models, then their
 * ChangeVTSModel targets, the loaded model, item files, and items last, as items name item files.
 * add_model, replace_hotkeys and read_item apply the same checks to one more piece of JSON for a
 * loaded scene; the first two change it only after every check passes.
 */
#include "scene.h"

#include <QFile>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

namespace vtsim {

namespace {

using nlohmann::json;

// Hotkey actions VTube Studio knows, with the description a hotkey of that kind shows by default:
// the documentation's own words where it shows one (Unset, TriggerAnimation, ToggleExpression,
// MoveModel, ChangeVTSModel), words in the same manner for the rest.
const std::vector<std::pair<std::string, std::string>>& action_table() {
    // Built once on the first call; is_hotkey_action checks names against this same list.
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"Unset", "No action set for hotkey"},
        {"TriggerAnimation", "Triggers an animation"},
        {"ChangeIdleAnimation", "Changes the idle animation"},
        {"ToggleExpression", "Toggles an expression"},
        {"RemoveAllExpressions", "Removes all expressions"},
        {"MoveModel", "Moves the Live2D model"},
        {"ChangeBackground", "Changes the background"},
        {"ReloadMicrophone", "Reloads the microphone"},
        {"ReloadTextures", "Reloads the model textures"},
        {"CalibrateCam", "Calibrates the face tracking"},
        {"ChangeVTSModel", "Changes the VTS model"},
        {"TakeScreenshot", "Takes a screenshot"},
        {"ScreenColorOverlay", "Toggles the screen color overlay"},
        {"RemoveAllItems", "Removes all items"},
        {"ToggleItemScene", "Toggles an item scene"},
        {"DownloadRandomWorkshopItem", "Downloads a random Steam Workshop item"},
        {"ExecuteItemAction", "Executes an item action"},
        {"ArtMeshColorPreset", "Applies an ArtMesh color preset"},
        {"ToggleTracker", "Toggles a tracker"},
        {"ToggleTwitchFeature", "Toggles a Twitch feature"},
        {"LoadEffectPreset", "Loads an effect preset"},
        {"ToggleLive2DEditorAPI", "Toggles the Live2D Cubism Editor connection"},
        {"WebItemAction", "Executes a web item action"},
        {"ToggleModelSound", "Toggles the model sound"},
    };
    return table;
}

std::string default_description(const std::string& type) {
    // Linear search of the table. A type not in it still passes read_hotkeys, which only needs it
    // non-empty, and gets "Custom hotkey action".
    for (const auto& [name, description] : action_table())
        if (name == type)
            return description;
    return "Custom hotkey action";
}

bool ends_with(std::string_view text, std::string_view suffix) {
    // The text must be strictly longer than the suffix, so a name that is only the suffix, like
    // ".vtube.json", fails: something must come before it.
    return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string in_quotes(const std::string& text) {
    return "\"" + text + "\"";
}

// Always throws, so callers need no return after it; where "models[0]" and what "must be a JSON
// object" give "models[0]: must be a JSON object".
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw SceneError(where.empty() ? what : where + ": " + what);
}

// Reads the members of one JSON object, naming the object's place in every complaint.
class Reader {
  public:
    // Throws at once when the value is not an object, so member reads never see an array or a
    // scalar.
    Reader(const json& object, std::string where) : object_(object), where_(std::move(where)) {
        if (!object_.is_object())
            fail(where_, "must be a JSON object");
    }

    // With no fallback the member is required; with one, a missing member gives the fallback, but
    // a member of the wrong type still fails.
    std::string string(const char* key, std::optional<std::string> fallback = std::nullopt) const {
        const json* value = find(key, fallback.has_value());
        if (!value)
            return *fallback;
        if (!value->is_string())
            fail(at(key), "must be a string");
        return value->get<std::string>();
    }

    bool boolean(const char* key, bool fallback) const {
        const json* value = find(key, true);
        if (!value)
            return fallback;
        if (!value->is_boolean())
            fail(at(key), "must be true or false");
        return value->get<bool>();
    }

    double number(const char* key, std::optional<double> fallback = std::nullopt) const {
        const json* value = find(key, fallback.has_value());
        if (!value)
            return *fallback;
        if (!value->is_number())
            fail(at(key), "must be a number");
        // Any JSON number passes, integers too, and comes back as a double.
        return value->get<double>();
    }

    int integer(const char* key, int fallback) const {
        const json* value = find(key, true);
        if (!value)
            return fallback;
        if (!value->is_number_integer())
            fail(at(key), "must be an integer");
        // 3.0 is rejected here, as nlohmann keeps it as a floating-point number.
        return value->get<int>();
    }

    // A missing optional array reads as empty.
    const json& array(const char* key, bool optional) const {
        // Function-local static, so the reference returned for a missing array stays valid after
        // the call.
        static const json empty = json::array();
        const json* value = find(key, optional);
        if (!value)
            return empty;
        if (!value->is_array())
            fail(at(key), "must be an array");
        return *value;
    }

    // Builds place names for complaints: where_ "models[0]" and key "modelID" give
    // "models[0].modelID"; at the root it is just the key.
    std::string at(const char* key) const { return where_.empty() ? key : where_ + "." + key; }

  private:
    const json* find(const char* key, bool optional) const {
        const auto it = object_.find(key);
        if (it != object_.end())
            return &*it;
        // A missing required member is blamed on the object that should hold it, not on the
        // member's own path.
        if (!optional)
            fail(where_, "missing member " + in_quotes(key));
        return nullptr;
    }

    // A reference, so the Reader must not outlive the JSON it reads.
    const json& object_;
    std::string where_;
};

// Exactly 32 characters, digits and a to f only; upper-case hex fails here though is_model_id
// accepts it.
bool is_lower_hex_id(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The hotkeys of `model` (whose expressions and animations are read already), or of a Live2D
// item file when `model` is null: item files list no expressions or animations to check against.
std::vector<Hotkey> read_hotkeys(const json& hotkeys, const Model* model, const std::string& where) {
    if (!hotkeys.is_array())
        fail(where, "must be an array");
    std::vector<Hotkey> result;
    // Hotkey IDs are not compared here; read_item_file and check_hotkey_ids do that for their
    // lists.
    for (size_t i = 0; i < hotkeys.size(); ++i) {
        const Reader item(hotkeys[i], where + "[" + std::to_string(i) + "]");
        Hotkey hotkey;
        hotkey.name = item.string("name");
        hotkey.type = item.string("type");
        if (hotkey.type.empty())
            fail(item.at("type"), "must not be empty");
        hotkey.file = item.string("file", "");
        hotkey.id = item.string("hotkeyID");
        if (hotkey.id.empty())
            fail(item.at("hotkeyID"), "must not be empty");
        hotkey.description = item.string("description", default_description(hotkey.type));
        hotkey.onScreenButtonID = item.integer("onScreenButtonID", -1);
        // -1 is the default; anything else must be 1 to 8, so 0 and 9 fail.
        if (hotkey.onScreenButtonID != -1 && (hotkey.onScreenButtonID < 1 || hotkey.onScreenButtonID > 8))
            fail(item.at("onScreenButtonID"), "must be -1 or 1 to 8");
        hotkey.autoDeactivateAfterSeconds = item.number("autoDeactivateAfterSeconds", 0.0);
        // 0 means the hotkey never turns itself off; 3600 itself is out of range.
        if (!(hotkey.autoDeactivateAfterSeconds >= 0 && hotkey.autoDeactivateAfterSeconds < 3600))
            fail(item.at("autoDeactivateAfterSeconds"), "must be 0 (never) or up to 3600 seconds");
        hotkey.deactivateWhenKeyIsLetGo = item.boolean("deactivateWhenKeyIsLetGo", false);
        // Either way of turning off by itself needs a ToggleExpression hotkey; any other type with
        // one set fails, blamed on its type.
        if ((hotkey.autoDeactivateAfterSeconds > 0 || hotkey.deactivateWhenKeyIsLetGo) &&
            hotkey.type != "ToggleExpression")
            fail(item.at("type"), "only a ToggleExpression hotkey turns its expression off by itself");

        // These checks need the model's expressions and animations, which read_model reads before
        // its hotkeys; with a null model they are skipped.
        if (model && hotkey.type == "ToggleExpression" && model->expressionIndex(hotkey.file) < 0)
            fail(item.at("file"), "no expression " + in_quotes(hotkey.file) + " in this model");
        if (model && hotkey.type == "TriggerAnimation" && !model->animation(hotkey.file))
            fail(item.at("file"), "no animation " + in_quotes(hotkey.file) + " in this model");
        // A ChangeIdleAnimation target must exist and also be marked idle; a plain animation of
        // that name fails.
        if (model && hotkey.type == "ChangeIdleAnimation") {
            const Animation* animation = model->animation(hotkey.file);
            if (!animation || !animation->idle)
                fail(item.at("file"), "no idle animation " + in_quotes(hotkey.file) + " in this model");
        }
        result.push_back(std::move(hotkey));
    }
    return result;
}

const std::vector<std::string> ITEM_TYPES = {"PNG", "JPG", "GIF", "AnimationFolder", "Live2D"};

ItemFile read_item_file(const json& value, const Scene& scene, const std::string& where) {
    const Reader reader(value, where);
    ItemFile file{reader.string("fileName"), reader.string("type"), {}};
    if (file.fileName.empty())
        fail(reader.at("fileName"), "must not be empty");
    // Looks only at files already added, which works because parse_scene pushes each file before
    // reading the next; the second listing of a name is the one blamed.
    if (scene.itemFile(file.fileName))
        fail(reader.at("fileName"), "item file " + in_quotes(file.fileName) + " is listed twice");
    if (std::find(ITEM_TYPES.begin(), ITEM_TYPES.end(), file.type) == ITEM_TYPES.end())
        fail(reader.at("type"), "must be PNG, JPG, GIF, AnimationFolder or Live2D");
    const json& hotkeys = reader.array("hotkeys", true);
    // An empty hotkeys array is allowed on any type; only a non-empty one needs Live2D.
    if (!hotkeys.empty() && file.type != "Live2D")
        fail(reader.at("hotkeys"), "only Live2D items have hotkeys");
    file.hotkeys = read_hotkeys(hotkeys, nullptr, reader.at("hotkeys"));
    // Each hotkey is compared with the earlier ones, so the error names the second use; item
    // hotkey IDs are compared only within this file.
    for (size_t h = 0; h < file.hotkeys.size(); ++h)
        for (size_t other = 0; other < h; ++other)
            if (file.hotkeys[other].id == file.hotkeys[h].id)
                fail(reader.at("hotkeys") + "[" + std::to_string(h) + "].hotkeyID",
                     "hotkey ID " + in_quotes(file.hotkeys[h].id) + " is used twice");
    return file;
}

ItemInstance read_item_instance(const json& value, const Scene& scene, const std::string& where) {
    const Reader reader(value, where);
    ItemInstance item;
    item.fileName = reader.string("fileName");
    // The item file must already be in scene.itemFiles, which is why parse_scene reads item files
    // before items.
    const ItemFile* file = scene.itemFile(item.fileName);
    if (!file)
        fail(reader.at("fileName"), "no item file " + in_quotes(item.fileName));
    item.instanceID = reader.string("instanceID");
    if (item.instanceID.empty())
        fail(reader.at("instanceID"), "must not be empty");
    if (scene.itemIndex(item.instanceID) >= 0)
        fail(reader.at("instanceID"),
             "an item with instanceID " + in_quotes(item.instanceID) + " is in the scene");
    item.order = reader.integer("order", 0);
    // A missing order reads as 0 and so fails: in effect order is required, nonzero and within
    // ITEM_ORDER_LIMIT either way.
    if (item.order == 0 || item.order < -ITEM_ORDER_LIMIT || item.order > ITEM_ORDER_LIMIT)
        fail(reader.at("order"), "must be -30 to 30 but 0");
    // No two items share an order; for an item read through read_item that includes every item
    // already in the scene.
    for (const ItemInstance& other : scene.items)
        if (other.order == item.order)
            fail(reader.at("order"),
                 "order " + std::to_string(item.order) + " is taken by " + in_quotes(other.instanceID));
    item.censored = reader.boolean("censored", false);
    item.flipped = reader.boolean("flipped", false);
    item.locked = reader.boolean("locked", false);
    item.smoothing = reader.number("smoothing", 0.0);
    // GIF and AnimationFolder items default to framerate 15, frameCount 1 and currentFrame 0,
    // other types to 0, -1 and -1; values given in the file are taken as they are.
    const bool animated = file->type == "GIF" || file->type == "AnimationFolder";
    item.framerate = reader.number("framerate", animated ? 15.0 : 0.0);
    item.frameCount = reader.integer("frameCount", animated ? 1 : -1);
    item.currentFrame = reader.integer("currentFrame", animated ? 0 : -1);
    item.pinnedToModel = reader.boolean("pinnedToModel", false);
    item.pinnedArtMeshID = reader.string("pinnedArtMeshID", "");
    item.groupName = reader.string("groupName", "");
    item.sceneName = reader.string("sceneName", "");
    item.fromWorkshop = reader.boolean("fromWorkshop", false);
    item.positionX = reader.number("positionX", 0.0);
    item.positionY = reader.number("positionY", 0.0);
    return item;
}

Model read_model(const json& value, const std::string& where) {
    const Reader reader(value, where);
    Model model;
    model.name = reader.string("modelName");
    if (model.name.empty())
        fail(reader.at("modelName"), "must not be empty");
    model.id = reader.string("modelID");
    if (!is_lower_hex_id(model.id))
        fail(reader.at("modelID"), "must be 32 lowercase hex digits, not " + in_quotes(model.id));
    model.vtsModelName = reader.string("vtsModelName");
    if (!ends_with(model.vtsModelName, ".vtube.json"))
        fail(reader.at("vtsModelName"), "must end in \".vtube.json\"");
    model.iconName = reader.string("vtsModelIconName", "");
    model.idleAnimation = reader.string("idleAnimation", "");

    // Each expression is compared with those read so far, so the second listing of a file is the
    // one blamed.
    const json& expressions = reader.array("expressions", true);
    for (size_t i = 0; i < expressions.size(); ++i) {
        const std::string at = reader.at("expressions") + "[" + std::to_string(i) + "]";
        const Reader item(expressions[i], at);
        Expression expression{item.string("file"), item.boolean("active", false), {}};
        if (!ends_with(expression.file, ".exp3.json"))
            fail(item.at("file"), "must end in \".exp3.json\"");
        const json& parameters = item.array("parameters", true);
        for (size_t p = 0; p < parameters.size(); ++p) {
            const Reader parameter(parameters[p], item.at("parameters") + "[" + std::to_string(p) + "]");
            // Both members are required: name must be a non-empty string and value any number.
            ExpressionParameter value{parameter.string("name"), parameter.number("value")};
            if (value.name.empty())
                fail(parameter.at("name"), "must not be empty");
            expression.parameters.push_back(std::move(value));
        }
        if (model.expressionIndex(expression.file) >= 0)
            fail(item.at("file"), "expression " + in_quotes(expression.file) + " is listed twice");
        model.expressions.push_back(std::move(expression));
    }

    const json& animations = reader.array("animations", true);
    for (size_t i = 0; i < animations.size(); ++i) {
        const std::string at = reader.at("animations") + "[" + std::to_string(i) + "]";
        const Reader item(animations[i], at);
        Animation animation{item.string("file"), item.number("length"), item.boolean("idle", false)};
        if (!ends_with(animation.file, ".motion3.json"))
            fail(item.at("file"), "must end in \".motion3.json\"");
        // Strictly between 0 and 3600 seconds: 0 fails, 0.5 passes.
        if (!(animation.length > 0 && animation.length < 3600))
            fail(item.at("length"), "must be more than 0 and less than 3600 seconds");
        if (model.animation(animation.file))
            fail(item.at("file"), "animation " + in_quotes(animation.file) + " is listed twice");
        model.animations.push_back(std::move(animation));
    }

    // Checked after all animations are read, so idleAnimation may name one listed anywhere, as
    // long as it is marked idle.
    if (!model.idleAnimation.empty()) {
        const Animation* idle = model.animation(model.idleAnimation);
        if (!idle || !idle->idle)
            fail(reader.at("idleAnimation"),
                 "no idle animation " + in_quotes(model.idleAnimation) + " in this model");
    }

    // Read last, as read_hotkeys checks hotkey files against this model's expressions and
    // animations; their IDs are checked afterwards by the callers.
    model.hotkeys = read_hotkeys(reader.array("hotkeys", true), &model, reader.at("hotkeys"));
    return model;
}

// Hotkey IDs are unique in the whole scene: within `hotkeys`, and against every model but the
// one at `skip` (the model whose hotkeys these are, when they replace its own).
void check_hotkey_ids(const Scene& scene, const std::vector<Hotkey>& hotkeys, int skip,
                      const std::string& where) {
    for (size_t h = 0; h < hotkeys.size(); ++h) {
        // Compares with the earlier entries of the same list first, then with the other models;
        // the loop over models stops at the first hit.
        bool taken = std::any_of(hotkeys.begin(), hotkeys.begin() + static_cast<std::ptrdiff_t>(h),
                                 [&](const Hotkey& other) { return other.id == hotkeys[h].id; });
        for (size_t m = 0; m < scene.models.size() && !taken; ++m)
            taken = static_cast<int>(m) != skip &&
                    std::any_of(scene.models[m].hotkeys.begin(), scene.models[m].hotkeys.end(),
                                [&](const Hotkey& other) { return other.id == hotkeys[h].id; });
        if (taken)
            fail(where + "[" + std::to_string(h) + "].hotkeyID",
                 "hotkey ID " + in_quotes(hotkeys[h].id) + " is used twice");
    }
}

// ChangeVTSModel hotkeys name a model of the scene by its vtsModelName.
void check_model_files(const Scene& scene, const std::vector<Hotkey>& hotkeys, const std::string& where) {
    for (size_t h = 0; h < hotkeys.size(); ++h) {
        if (hotkeys[h].type != "ChangeVTSModel")
            continue;
        // Matched against vtsModelName, not modelID; any model of the scene will do, the hotkey's
        // own model included.
        const bool known = std::any_of(scene.models.begin(), scene.models.end(),
                                       [&](const Model& m) { return m.vtsModelName == hotkeys[h].file; });
        if (!known)
            fail(where + "[" + std::to_string(h) + "].file",
                 "no model with vtsModelName " + in_quotes(hotkeys[h].file));
    }
}

// A model read on its own, checked against the models already in the scene (its hotkeys' model
// files are not: in a scene file they may name a model listed later).
void check_new_model(const Scene& scene, const Model& model, const std::string& where) {
    // Same naming as Reader::at, for checks made outside a Reader.
    const auto at = [&](const char* key) { return where.empty() ? std::string(key) : where + "." + key; };
    if (scene.modelIndex(model.id) >= 0)
        fail(at("modelID"), "model ID " + in_quotes(model.id) + " is used twice");
    for (const Model& other : scene.models)
        if (other.vtsModelName == model.vtsModelName)
            fail(at("vtsModelName"), in_quotes(model.vtsModelName) + " is used twice");
    // Passing -1 compares with every model in the scene, which does not hold this model yet.
    check_hotkey_ids(scene, model.hotkeys, -1, at("hotkeys"));
}

json parse_json(const std::string& text) {
    try {
        return json::parse(text);
    } catch (const json::parse_error& error) {
        // nlohmann's text starts with "[json.exception.parse_error.101] "; the rest is what matters.
        const std::string detail = error.what();
        const auto start = detail.find("] ");
        fail("", "not valid JSON (" + (start == std::string::npos ? detail : detail.substr(start + 2)) + ")");
    }
}

} // namespace

// First match by exact file name, or -1 when none matches.
int Model::expressionIndex(std::string_view file) const {
    for (size_t i = 0; i < expressions.size(); ++i)
        if (expressions[i].file == file)
            return static_cast<int>(i);
    return -1;
}

// The pointer points into animations and holds only while that vector is unchanged.
const Animation* Model::animation(std::string_view file) const {
    for (const Animation& animation : animations)
        if (animation.file == file)
            return &animation;
    return nullptr;
}

int Scene::modelIndex(std::string_view id) const {
    for (size_t i = 0; i < models.size(); ++i)
        if (models[i].id == id)
            return static_cast<int>(i);
    return -1;
}

// Returns a pointer into itemFiles; read_item_instance keeps one only while reading, with the
// scene passed as const.
const ItemFile* Scene::itemFile(std::string_view fileName) const {
    for (const ItemFile& file : itemFiles)
        if (file.fileName == fileName)
            return &file;
    return nullptr;
}

int Scene::itemIndex(std::string_view instanceID) const {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].instanceID == instanceID)
            return static_cast<int>(i);
    return -1;
}

Scene parse_scene(const std::string& text) {
    const json root = parse_json(text);
    const Reader reader(root, "");
    Scene scene;
    // Required and non-empty: a scene without models fails.
    const json& models = reader.array("models", false);
    if (models.empty())
        fail("models", "must list at least one model");
    for (size_t i = 0; i < models.size(); ++i) {
        const std::string where = "models[" + std::to_string(i) + "]";
        Model model = read_model(models[i], where);
        // Each model is checked against those read before it, so a duplicate ID or vtsModelName is
        // blamed on the later entry.
        check_new_model(scene, model, where);
        scene.models.push_back(std::move(model));
    }
    // ChangeVTSModel hotkeys may name a model listed after their own.
    for (size_t i = 0; i < scene.models.size(); ++i)
        check_model_files(scene, scene.models[i].hotkeys, "models[" + std::to_string(i) + "].hotkeys");

    // Required member; an empty string skips the lookup, any other value must be the modelID of a
    // listed model.
    scene.loadedModelID = reader.string("loadedModel");
    if (!scene.loadedModelID.empty() && scene.modelIndex(scene.loadedModelID) < 0)
        fail("loadedModel", "no model with modelID " + in_quotes(scene.loadedModelID));

    const json& files = reader.array("itemFiles", true);
    for (size_t i = 0; i < files.size(); ++i)
        scene.itemFiles.push_back(read_item_file(files[i], scene, "itemFiles[" + std::to_string(i) + "]"));
    const json& items = reader.array("items", true);
    for (size_t i = 0; i < items.size(); ++i)
        scene.items.push_back(read_item_instance(items[i], scene, "items[" + std::to_string(i) + "]"));
    return scene;
}

// The item is only read and checked against the scene; adding it to scene.items is left to the
// caller.
ItemInstance read_item(const Scene& scene, const std::string& text) {
    return read_item_instance(parse_json(text), scene, "");
}

void add_model(Scene& scene, const std::string& text) {
    Model model = read_model(parse_json(text), "");
    check_new_model(scene, model, "");
    // A copy with the new model added lets a ChangeVTSModel hotkey name the model being added,
    // while the real scene stays as it was if a check throws.
    Scene grown = scene;
    grown.models.push_back(model);
    check_model_files(grown, model.hotkeys, "hotkeys");
    // Reached only when every check passed, so a failed add leaves the scene unchanged.
    scene.models.push_back(std::move(model));
}

void replace_hotkeys(Scene& scene, size_t index, const std::string& text) {
    // at() throws std::out_of_range for an index past the end, before any JSON is read.
    Model& model = scene.models.at(index);
    std::vector<Hotkey> hotkeys = read_hotkeys(parse_json(text), &model, "hotkeys");
    // Skipping this model's own index lets the new list reuse IDs of the hotkeys it replaces.
    check_hotkey_ids(scene, hotkeys, static_cast<int>(index), "hotkeys");
    check_model_files(scene, hotkeys, "hotkeys");
    // Assigned only after every check, so a failure keeps the old hotkeys.
    model.hotkeys = std::move(hotkeys);
}

Scene load_scene(const QString& path) {
    QFile file(path);
    // The message leaves out the path; the caller puts the file name in front.
    if (!file.open(QIODevice::ReadOnly))
        fail("", "cannot be read (" + file.errorString().toStdString() + ")");
    return parse_scene(file.readAll().toStdString());
}

bool is_model_id(std::string_view text) {
    // Unlike is_lower_hex_id, upper-case digits pass too: 32 characters of 0-9, a-f or A-F.
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

bool is_hotkey_action(std::string_view name) {
    // True only for names in action_table, though read_hotkeys itself accepts any non-empty type.
    const auto& table = action_table();
    return std::any_of(table.begin(), table.end(), [&](const auto& entry) { return entry.first == name; });
}

} // namespace vtsim
