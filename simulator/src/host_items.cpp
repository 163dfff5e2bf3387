// Host: the item requests, the user loading and unloading items, and their events.
#include "host.h"

#include <algorithm>

#include "host_internal.h"

namespace vtsim {

// Lists items by the flags the request sets. A list whose flag is absent or not true is sent
// empty.
void Host::itemList(Session& session, const Request& request) {
    const std::string* onlyFile = text_member(request.data, "onlyItemsWithFileName");
    const std::string* onlyInstance = text_member(request.data, "onlyItemsWithInstanceID");
    // An absent, non-string or empty onlyItemsWithFileName matches every file. The instance-ID
    // filter works the same way.
    const auto fileMatches = [&](const std::string& name) {
        return !onlyFile || onlyFile->empty() || *onlyFile == name;
    };
    const Model* model = loadedModel();

    Json spots = Json::array();
    // Lists every order from -ITEM_ORDER_LIMIT to ITEM_ORDER_LIMIT, except 0, that no item uses.
    // That makes 2 * ITEM_ORDER_LIMIT possible spots, matching totalItemsAllowedCount.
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
        // Instances are reported in ascending order, whatever order scene_.items holds them in.
        std::sort(sorted.begin(), sorted.end(),
                  [](const ItemInstance* a, const ItemInstance* b) { return a->order < b->order; });
        for (const ItemInstance* item : sorted) {
            // A pinned item is pinned to the model loaded now.
            const bool pinned = item->pinnedToModel && model;
            // Dereferences itemFile, so every item's file must be in scene_.itemFiles.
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
    // Available files use only the file-name filter. loadedCount counts every instance of the
    // file, ignoring the instance-ID filter.
    if (flag(request.data, "includeAvailableItemFiles"))
        for (const ItemFile& file : scene_.itemFiles)
            if (fileMatches(file.fileName))
                files.push_back(Json{{"fileName", file.fileName},
                                     {"type", file.type},
                                     {"loadedCount", std::count_if(scene_.items.begin(), scene_.items.end(),
                                                                   [&](const ItemInstance& item) {
                                                                       return item.fileName == file.fileName;
                                                                   })}});

    // canLoadItemsRightNow is always true here.
    respond(session, request, "ItemListResponse",
            Json{{"itemsInSceneCount", scene_.items.size()},
                 {"totalItemsAllowedCount", 2 * ITEM_ORDER_LIMIT},
                 {"canLoadItemsRightNow", true},
                 {"availableSpots", spots},
                 {"itemInstancesInScene", instances},
                 {"availableItemFiles", files}});
}

// Returns the SceneError message on failure, in which case nothing is added and no event is sent.
// Returns an empty string on success.
std::string Host::loadItem(const std::string& json) {
    try {
        scene_.items.push_back(read_item(scene_, json));
    } catch (const SceneError& error) {
        return error.what();
    }
    // Publishes a copy of the item that was just appended.
    publishItemEvent(ItemInstance(scene_.items.back()), "Added");
    return {};
}

// Returns an error message when the instance is unknown, otherwise an empty string.
std::string Host::unloadItem(const std::string& instanceID) {
    const int index = scene_.itemIndex(instanceID);
    if (index < 0)
        return "no item with instanceID \"" + instanceID + "\" in the scene";
    // Copied before the erase, which destroys the element, so the Removed event can still name it.
    const ItemInstance item = scene_.items[static_cast<size_t>(index)];
    scene_.items.erase(scene_.items.begin() + index);
    publishItemEvent(item, "Removed"); // its queued hotkeys are dropped when taken
    return {};
}

// Publishes ItemEvent with the item's position as x and y.
void Host::publishItemEvent(const ItemInstance& item, const char* type) {
    const Json data{{"itemEventType", type},
                    {"itemInstanceID", item.instanceID},
                    {"itemFileName", item.fileName},
                    {"itemPosition", Json{{"x", item.positionX}, {"y", item.positionY}}}};
    // A list that is absent or not an array counts as empty, and entries that are not strings
    // never match.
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
        // A substring test: for example, "hat" matches the file "tophat.png".
        const bool byName = std::any_of(names.begin(), names.end(), [&](const Json& name) {
            return name.is_string() && item.fileName.find(name.get<std::string>()) != std::string::npos;
        });
        return byID || byName ? std::optional<Json>(data) : std::nullopt;
    });
}

} // namespace vtsim
