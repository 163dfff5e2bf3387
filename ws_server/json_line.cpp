#include "json_line.h"

#include <charconv>

namespace ws_server {
namespace {

using nlohmann::ordered_json;

// Printable ASCII other than the quote and the backslash stands for itself in JSON.
bool plain(const std::string& text) {
    for (const char c : text) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

// Anything else is written by the library, which owns escaping and number formatting; invalid
// UTF-8 (never produced by our own parser) is replaced rather than thrown on.
void write_by_library(std::string& out, const ordered_json& value) {
    out += value.dump(-1, ' ', true, ordered_json::error_handler_t::replace);
}

void write_text(std::string& out, const std::string& text) {
    if (plain(text)) {
        out += '"';
        out += text;
        out += '"';
    } else {
        write_by_library(out, ordered_json(text));
    }
}

template <typename Integer> void write_integer(std::string& out, Integer number) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

void write(std::string& out, const ordered_json& value) {
    switch (value.type()) {
    case ordered_json::value_t::object: {
        out += '{';
        const char* separator = "";
        for (const auto& [name, member] : value.get_ref<const ordered_json::object_t&>()) {
            out += separator;
            write_text(out, name);
            out += ": ";
            write(out, member);
            separator = ", ";
        }
        out += '}';
        break;
    }
    case ordered_json::value_t::array: {
        out += '[';
        const char* separator = "";
        for (const auto& element : value.get_ref<const ordered_json::array_t&>()) {
            out += separator;
            write(out, element);
            separator = ", ";
        }
        out += ']';
        break;
    }
    case ordered_json::value_t::string:
        write_text(out, value.get_ref<const std::string&>());
        break;
    case ordered_json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case ordered_json::value_t::number_integer:
        write_integer(out, value.get<ordered_json::number_integer_t>());
        break;
    case ordered_json::value_t::number_unsigned:
        write_integer(out, value.get<ordered_json::number_unsigned_t>());
        break;
    default: // null, floating-point numbers, binary, discarded
        write_by_library(out, value);
        break;
    }
}

} // namespace

std::string json_line(const nlohmann::ordered_json& value) {
    std::string out;
    write(out, value);
    return out;
}

} // namespace ws_server
