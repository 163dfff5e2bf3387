// Readers of what the host sends: each reads a member by name and type, and a member that is
// missing or of another type drops the rest of the reaction with a reason that names it
// ("'data.availableHotkeys[3].name' is missing"). The one reader of host JSON, for every mode.
#pragma once

#include "records.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ws_server::host_data {

// A message's text parsed as json::parse parses it, but for a number too large for a double
// (1e999, or an integer of 400 digits), which the library refuses with out_of_range (406) and the
// whole message with it: such a number is read as the largest double of its sign, and the rest of
// the message as sent. Throws what json::parse throws for anything else. A text the library reads
// is parsed once, as before.
nlohmann::json parse(std::string_view text);

// Where the JSON string whose opening quote is at `open` ends: the index of its closing quote
// (escapes skipped), or the text's size when it has none.
size_t string_end(std::string_view text, size_t open);

// The longest time left that an expression's countdown takes from the host (a day): more is read
// as this much.
inline constexpr double MAX_SECONDS_REMAINING = 24 * 60 * 60;

// Thrown inside a reaction to drop the rest of it; the reason names the message and member.
// A failed send is not thrown: it has logged its own line and the reaction just returns. While
// the connection is down every send fails, and a throw costs about as much as parsing a message.
struct Dropped {
    std::string reason;
};

// Where a member is read: `data.`, or an element of a list in it, `data.expressions[2].`, and
// so on down. It is spelled out only for an error line.
struct Path {
    const Path* parent = nullptr; // none: `data.` itself
    const char* list = nullptr;
    size_t index = 0;

    std::string str() const;
};

inline const Path data_path;

std::string text(const nlohmann::json& object, const char* name, const Path& path = data_path);
bool boolean(const nlohmann::json& object, const char* name, const Path& path = data_path);
double number(const nlohmann::json& object, const char* name, const Path& path = data_path);
const nlohmann::json& list(const nlohmann::json& object, const char* name, const Path& path = data_path);
// A member that the host may leave out: none when it is absent; of another type, dropped as above.
std::optional<long long> optional_integer(const nlohmann::json& object, const char* name,
                                          const Path& path = data_path);

// The records of the replies and events, read from their `data`.
std::vector<ModelRecord> read_models(const nlohmann::json& data);
HotkeyCatalogueEntry read_hotkeys(const nlohmann::json& data);
std::vector<ExpressionRecord> read_expressions(const nlohmann::json& data);
AnimationEvent read_animation_event(const nlohmann::json& data);

} // namespace ws_server::host_data
