// What the simulated host knows about its models: read from a scene file at start; its user may
// add models and change their hotkeys later (the host keeps the rest of its changing state
// elsewhere).
#pragma once

#include <QString>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vtsim {

// A Live2D parameter an expression sets, and the value it sets it to.
struct ExpressionParameter {
    std::string name; // "ParamMouthForm"
    double value = 0;
};

struct Expression {
    std::string file; // "Smile.exp3.json"
    bool activeAtStart = false;
    std::vector<ExpressionParameter> parameters;
};

struct Animation {
    std::string file;  // "Wave.motion3.json"
    double length = 0; // seconds
    bool idle = false; // may serve as the model's idle animation
};

struct Hotkey {
    std::string name; // may be empty, may repeat within a model
    std::string type; // a hotkey action name; unknown names are kept as they are
    std::string description;
    std::string file;
    std::string id; // unique in the whole scene (in an item file: within that file)
    int onScreenButtonID = -1;
    // Options of a ToggleExpression hotkey: the expression it turns on goes off by itself after
    // this many seconds (0: never), or when the hotkey's key is let go.
    double autoDeactivateAfterSeconds = 0;
    bool deactivateWhenKeyIsLetGo = false;
};

struct Model {
    std::string name;
    std::string id; // 32 lowercase hex digits
    std::string vtsModelName;
    std::string iconName;
    std::string idleAnimation; // file of the idle animation when the host starts, or ""
    std::vector<Expression> expressions;
    std::vector<Animation> animations;
    std::vector<Hotkey> hotkeys;

    int expressionIndex(std::string_view file) const;
    const Animation* animation(std::string_view file) const;
};

// A file in the host's Items folder; Live2D items may have hotkeys of their own.
struct ItemFile {
    std::string fileName; // unique, case-sensitive: "Ribbon (@denchisoft)", "heart.png"
    std::string type;     // PNG, JPG, GIF, AnimationFolder or Live2D
    std::vector<Hotkey> hotkeys;
};

// An item placed in the scene, from one of the item files.
struct ItemInstance {
    std::string fileName;
    std::string instanceID; // unique among the items in the scene
    int order = 0;          // -30 to 30 but 0, one item at each
    bool censored = false;
    bool flipped = false;
    bool locked = false;
    double smoothing = 0;
    double framerate = 0;  // animated items only
    int frameCount = -1;   // animated items only
    int currentFrame = -1; // animated items only
    bool pinnedToModel = false;
    std::string pinnedArtMeshID;
    std::string groupName;
    std::string sceneName;
    bool fromWorkshop = false;
    double positionX = 0;
    double positionY = 0;
};

inline constexpr int ITEM_ORDER_LIMIT = 30; // orders -30 to 30, 0 being the model's

struct Scene {
    std::vector<Model> models;
    std::string loadedModelID; // "" when no model is loaded at start
    std::vector<ItemFile> itemFiles;
    std::vector<ItemInstance> items; // in the scene now, in the order they were placed

    int modelIndex(std::string_view id) const;
    const ItemFile* itemFile(std::string_view fileName) const;
    int itemIndex(std::string_view instanceID) const;
};

// The text says what is wrong and where ("models[0].hotkeys[3].file: ..."), not which file.
struct SceneError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads and checks a scene file (a resource path such as ":/scenes/default.json" works too).
Scene load_scene(const QString& path);
Scene parse_scene(const std::string& text);
// Adds a model given as a JSON object, as an entry of a scene file's "models" is; changes nothing
// and throws SceneError when it is not one or clashes with the scene.
void add_model(Scene& scene, const std::string& text);
// Replaces the hotkeys of scene.models[index] with a JSON array, as a model's "hotkeys" is;
// changes nothing and throws SceneError when it is not one or clashes with the scene.
void replace_hotkeys(Scene& scene, size_t index, const std::string& text);

// Reads an item instance given as a JSON object, as an entry of a scene file's "items" is, and
// checks it against the scene (its file must be known, its instance ID and order free); throws
// SceneError otherwise. The scene is not changed.
ItemInstance read_item(const Scene& scene, const std::string& text);

bool is_model_id(std::string_view text); // 32 hex digits, either case
bool is_hotkey_action(std::string_view name);

} // namespace vtsim
