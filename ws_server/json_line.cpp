#include "json_line.h"

namespace ws_server {
namespace {

using nlohmann::ordered_json;

// Scalars and names are written by the library, which owns escaping; invalid UTF-8 (never
// produced by our own parser) is replaced rather than thrown on.
void write_scalar(std::string& out, const ordered_json& value) {
    out += value.dump(-1, ' ', true, ordered_json::error_handler_t::replace);
}

void write(std::string& out, const ordered_json& value) {
    if (value.is_object()) {
        out += '{';
        const char* separator = "";
        for (const auto& [name, member] : value.items()) {
            out += separator;
            write_scalar(out, ordered_json(name));
            out += ": ";
            write(out, member);
            separator = ", ";
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        const char* separator = "";
        for (const auto& element : value) {
            out += separator;
            write(out, element);
            separator = ", ";
        }
        out += ']';
    } else {
        write_scalar(out, value);
    }
}

} // namespace

std::string json_line(const nlohmann::ordered_json& value) {
    std::string out;
    write(out, value);
    return out;
}

} // namespace ws_server
