/*
 * Reads and writes the saved host state as one JSON object with a "loadedModel" string and a
 * "tokens" array whose entries each hold three strings. read_state checks the parsed document
 * member by member through the text helper, and every fault leaves through fail as a StateError
 * whose text starts with the JSON path of the faulty member. write_state builds the same shape
 * with ordered_json, so members are written in the order they are inserted. It writes through
 * QSaveFile, which replaces the target only when commit succeeds.
 */
#include "state.h"

#include <QFile>
#include <QSaveFile>
#include <nlohmann/json.hpp>

namespace vtsim {

namespace {

using nlohmann::ordered_json;

// An empty where gives the bare message: fail("", "not valid JSON") throws "not valid JSON", while
// fail("tokens", "must be an array") throws "tokens: must be an array".
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw StateError(where.empty() ? what : where + ": " + what);
}

// A missing key is reported at the enclosing object's path, and a wrong type at the member's own
// path, e.g. "tokens[2].pluginName: must be a string", or "loadedModel: must be a string" at the
// root.
std::string text(const ordered_json& object, const char* key, const std::string& where) {
    const auto it = object.find(key);
    if (it == object.end())
        fail(where, std::string("missing member \"") + key + "\"");
    if (!it->is_string())
        fail(where.empty() ? key : where + "." + key, "must be a string");
    return it->get<std::string>();
}

} // namespace

std::optional<SavedState> read_state(const QString& path) {
    QFile file(path);
    // A file that does not exist is no error: nullopt lets the caller start with no saved state,
    // while a file that exists but cannot be opened throws.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        fail("", "cannot be read (" + file.errorString().toStdString() + ")");
    ordered_json root;
    try {
        root = ordered_json::parse(file.readAll().toStdString());
    } catch (const ordered_json::parse_error&) {
        fail("", "not valid JSON");
    }
    if (!root.is_object())
        fail("", "must be a JSON object");
    SavedState state;
    // Both top-level members are required, so "loadedModel" must be present as a string even when
    // no model is loaded.
    state.loadedModel = text(root, "loadedModel", "");
    const auto tokens = root.find("tokens");
    if (tokens == root.end())
        fail("", "missing member \"tokens\"");
    if (!tokens->is_array())
        fail("tokens", "must be an array");
    // Members other than the three read are ignored; the first faulty entry throws, and the tokens
    // read before it are discarded with the partial state.
    for (size_t i = 0; i < tokens->size(); ++i) {
        const std::string where = "tokens[" + std::to_string(i) + "]";
        const ordered_json& entry = (*tokens)[i];
        if (!entry.is_object())
            fail(where, "must be a JSON object");
        // The braces follow SavedToken's field order (token, pluginName, pluginDeveloper); the
        // JSON key for the token itself is "authenticationToken".
        state.tokens.push_back(SavedToken{text(entry, "authenticationToken", where),
                                          text(entry, "pluginName", where),
                                          text(entry, "pluginDeveloper", where)});
    }
    return state;
}

bool write_state(const QString& path, const SavedState& state, QString* error) {
    ordered_json tokens = ordered_json::array();
    for (const SavedToken& token : state.tokens)
        tokens.push_back(ordered_json{{"authenticationToken", token.token},
                                      {"pluginName", token.pluginName},
                                      {"pluginDeveloper", token.pluginDeveloper}});
    const ordered_json root{{"loadedModel", state.loadedModel}, {"tokens", tokens}};
    QSaveFile file(path);
    // Each step runs only if the one before succeeded; when commit is never reached, QSaveFile
    // discards its temporary and the old file stays. The replace handler substitutes invalid UTF-8
    // in strings instead of throwing, and dump(2) indents by two spaces, with a newline appended.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QByteArray::fromStdString(
            root.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n")) < 0 ||
        !file.commit()) {
        *error = QStringLiteral("cannot be written (%1)").arg(file.errorString());
        return false;
    }
    return true;
}

} // namespace vtsim
