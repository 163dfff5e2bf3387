#include "host_data.h"

#include <type_traits>

namespace ws_server::host_data {
namespace {

using nlohmann::json;

const json& member(const json& object, const char* name, const Path& path) {
    if (!object.is_object()) {
        throw Dropped{"'" + path.str() + "' is not an object"};
    }
    const auto it = object.find(name);
    if (it == object.end()) {
        throw Dropped{"'" + path.str() + name + "' is missing"};
    }
    return *it;
}

const json& typed_member(const json& object, const char* name, const Path& path,
                         bool (json::*is_type)() const noexcept, const char* type_name) {
    const auto& value = member(object, name, path);
    if (!(value.*is_type)()) {
        throw Dropped{"'" + path.str() + name + "' is not " + type_name};
    }
    return value;
}

} // namespace

std::string Path::str() const {
    if (!parent) {
        return "data.";
    }
    return parent->str() + list + "[" + std::to_string(index) + "].";
}

std::string text(const json& object, const char* name, const Path& path) {
    return typed_member(object, name, path, &json::is_string, "a string").get<std::string>();
}

bool boolean(const json& object, const char* name, const Path& path) {
    return typed_member(object, name, path, &json::is_boolean, "a boolean").get<bool>();
}

double number(const json& object, const char* name, const Path& path) {
    return typed_member(object, name, path, &json::is_number, "a number").get<double>();
}

const json& list(const json& object, const char* name, const Path& path) {
    return typed_member(object, name, path, &json::is_array, "a list");
}

std::optional<long long> optional_integer(const json& object, const char* name, const Path& path) {
    if (object.is_object() && !object.contains(name)) {
        return std::nullopt;
    }
    return typed_member(object, name, path, &json::is_number_integer, "an integer").get<long long>();
}

std::vector<ModelRecord> read_models(const json& data) {
    std::vector<ModelRecord> models;
    const auto& entries = list(data, "availableModels");
    models.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Path path{&data_path, "availableModels", i};
        models.push_back({text(entries[i], "modelName", path), text(entries[i], "modelID", path)});
    }
    return models;
}

HotkeyCatalogueEntry read_hotkeys(const json& data) {
    HotkeyCatalogueEntry entry{text(data, "modelID"), {}};
    const auto& hotkeys = list(data, "availableHotkeys");
    entry.availableHotkeys.reserve(hotkeys.size());
    for (size_t i = 0; i < hotkeys.size(); ++i) {
        const Path path{&data_path, "availableHotkeys", i};
        const auto& h = hotkeys[i];
        entry.availableHotkeys.push_back(
            {text(h, "name", path), text(h, "type", path), text(h, "file", path), text(h, "hotkeyID", path)});
    }
    return entry;
}

// An active expression must name its hotkeys; of an inactive one, whatever names it has are kept.
std::vector<ExpressionRecord> read_expressions(const json& data) {
    std::vector<ExpressionRecord> records;
    const auto& expressions = list(data, "expressions");
    records.reserve(expressions.size());
    for (size_t i = 0; i < expressions.size(); ++i) {
        const Path path{&data_path, "expressions", i};
        ExpressionRecord record;
        record.active = boolean(expressions[i], "active", path);
        if (record.active) {
            const auto& used = list(expressions[i], "usedInHotkeys", path);
            for (size_t j = 0; j < used.size(); ++j) {
                record.usedInHotkeys.push_back(text(used[j], "name", Path{&path, "usedInHotkeys", j}));
            }
        } else if (const auto it = expressions[i].find("usedInHotkeys");
                   it != expressions[i].end() && it->is_array()) {
            for (const auto& reference : *it) {
                if (reference.is_object() && reference.contains("name") && reference["name"].is_string()) {
                    record.usedInHotkeys.push_back(reference["name"].get<std::string>());
                }
            }
        }
        const auto& expression = expressions[i];
        const auto optional = [&](const char* member, auto& value) {
            using Value = std::decay_t<decltype(value)>;
            const auto it = expression.find(member);
            if (it == expression.end()) {
                return;
            }
            if constexpr (std::is_same_v<Value, std::string>) {
                if (it->is_string()) {
                    value = it->template get<std::string>();
                }
            } else if constexpr (std::is_same_v<Value, bool>) {
                if (it->is_boolean()) {
                    value = it->template get<bool>();
                }
            } else if (it->is_number()) {
                value = it->template get<double>();
            }
        };
        optional("name", record.name);
        optional("file", record.file);
        optional("autoDeactivateAfterSeconds", record.autoDeactivateAfterSeconds);
        optional("secondsRemaining", record.secondsRemaining);
        optional("deactivateWhenKeyIsLetGo", record.deactivateWhenKeyIsLetGo);
        records.push_back(std::move(record));
    }
    return records;
}

AnimationEvent read_animation_event(const json& data) {
    return {text(data, "animationEventType"), text(data, "animationName"), number(data, "animationLength"),
            boolean(data, "isIdleAnimation")};
}

} // namespace ws_server::host_data
