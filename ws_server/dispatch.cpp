// The guards before a message is parsed and read, and its hand-over to one reaction.
#include "dispatch.h"

#include "connection.h"
#include "host_data.h"
#include "json_line.h"
#include "log.h"

namespace ws_server {
namespace {

using nlohmann::json;

// Deepest nesting of arrays and objects in a JSON text, stopping once past `limit`. Cheap
// enough to run before every parse, so no message can nest deep enough to exhaust the stack.
int nesting_depth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = host_data::string_end(text, i);
        } else if (c == '{' || c == '[') {
            if (++depth > deepest && (deepest = depth) > limit) {
                return deepest;
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

// The library's account of a text it cannot parse, without the text it last read: that is the
// host's (in a token reply, the token), and the position says where it went wrong.
std::string parse_failure(std::string_view what) {
    return cut_text(what.substr(0, what.find("; last read: ")));
}

// The "Received message" line: the text as received, except that it never shows a token in the
// clear. A token reply is written anew from its parsed form, with the token masked.
std::string loggable(std::string_view text, const json& message, std::string_view type) {
    if (type == "AuthenticationTokenResponse" && message.contains("data") && message["data"].is_object() &&
        message["data"].contains("authenticationToken")) {
        json masked = message;
        masked["data"]["authenticationToken"] = "********";
        return json_line(masked);
    }
    return std::string(text);
}

std::string_view text_member(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                                 : std::string_view();
}

} // namespace

const json& data_of(const Message& message) {
    if (!message.data) {
        throw host_data::Dropped{message.data_problem};
    }
    return *message.data;
}

void on_message(QWebSocket*, std::string_view message) {
    expect_network_thread("on_message");
    if (nesting_depth(message, MAX_MESSAGE_DEPTH) > MAX_MESSAGE_DEPTH) {
        log_error("Ignored a message nested deeper than " + std::to_string(MAX_MESSAGE_DEPTH) + " levels");
        return;
    }
    // Parsed as nlohmann::json, whose objects are trees: ordered_json looks every new member up
    // among those before it, so one object of 100,000 members took 20 s. Nothing read here needs
    // the host's member order. A number too large for a double is read as the largest one.
    json parsed;
    try {
        parsed = host_data::parse(message);
    } catch (const json::exception& e) { // parse_error
        log_error("Ignored a message that is not JSON: " + parse_failure(e.what()));
        return;
    }
    std::string_view type;
    bool has_type = false;
    if (parsed.is_object()) {
        const auto it = parsed.find("messageType");
        has_type = it != parsed.end() && it->is_string();
        if (has_type) {
            type = it->get_ref<const std::string&>();
        }
    }
    if (info_enabled()) {
        log_info("Received message: " + cut_text(loggable(message, parsed, type), MAX_LOGGED_MESSAGE));
    }
    if (!parsed.is_object()) {
        log_error("Ignored a message that is not a JSON object");
        return;
    }
    if (!has_type) {
        log_error("Ignored a message whose 'messageType' is missing or not a string");
        return;
    }
    const Reaction reaction = reaction_of(mode(), type);
    if (!reaction) {
        return;
    }
    const auto data = parsed.find("data");
    const bool has_data = data != parsed.end() && data->is_object();
    const Message received{type, text_member(parsed, "requestID"), has_data ? &*data : nullptr,
                           data == parsed.end() ? "'data' is missing" : "'data' is not an object"};
    try {
        reaction(received);
    } catch (const host_data::Dropped& dropped) {
        log_error("Ignored the rest of " + cut_text(type) + ": " + dropped.reason);
    }
}

Reaction reaction_of(const Mode& mode, std::string_view type) {
    if (const auto it = mode.reactions->find(type); it != mode.reactions->end()) {
        return it->second;
    }
    return base_reaction(type);
}

} // namespace ws_server
