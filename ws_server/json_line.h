// The single-line JSON form the host is sent: `{"a": 1, "b": [true, null]}`, members in
// insertion order (for a parsed nlohmann::json, in name order), everything beyond ASCII as
// \uXXXX escapes (surrogate pairs beyond the BMP).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace ws_server {

std::string json_line(const nlohmann::ordered_json& value);
std::string json_line(const nlohmann::json& value);

} // namespace ws_server
