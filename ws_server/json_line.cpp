/*
 * Writes a JSON value on one line by walking it recursively: containers, plain strings, booleans
 * and integers are written here, while strings that need escapes, floating-point numbers and null
 * go to the library's dump with ASCII-only output. Both overloads share one template, so
 * ordered_json and json differ only in the order their object members are visited.
 */
#include "json_line.h"

#include <charconv>

namespace ws_server {
namespace {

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
template <typename Json> void write_by_library(std::string& out, const Json& value) {
    // Indent -1 writes no line breaks; true asks for ASCII-only output.
    out += value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

template <typename Json> void write_text(std::string& out, const std::string& text) {
    if (plain(text)) {
        out += '"';
        out += text;
        out += '"';
    } else {
        write_by_library(out, Json(text));
    }
}

template <typename Integer> void write_integer(std::string& out, Integer number) {
    // 24 characters hold the 20 digits of the largest 64-bit unsigned value or 19 digits and a
    // sign, so to_chars has room for any integer type used here.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

template <typename Json> void write(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        const char* separator = "";
        for (const auto& [name, member] : value.template get_ref<const typename Json::object_t&>()) {
            out += separator;
            write_text<Json>(out, name);
            // ": " and ", " give the spaced form shown in the header, unlike the library's compact
            // dump.
            out += ": ";
            write(out, member);
            separator = ", ";
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        const char* separator = "";
        for (const auto& element : value.template get_ref<const typename Json::array_t&>()) {
            out += separator;
            write(out, element);
            separator = ", ";
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        write_text<Json>(out, value.template get_ref<const std::string&>());
        break;
    case Json::value_t::boolean:
        out += value.template get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        write_integer(out, value.template get<typename Json::number_integer_t>());
        break;
    case Json::value_t::number_unsigned:
        write_integer(out, value.template get<typename Json::number_unsigned_t>());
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

std::string json_line(const nlohmann::json& value) {
    std::string out;
    write(out, value);
    return out;
}

} // namespace ws_server
