// The envelope of the host's Public API: checking what a client sends, building what the host
// sends back, and the few values the host makes up (request IDs, tokens).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace vtsim {

// Ordered, so members go out in the order they are set: clients see the host's usual layout.
using Json = nlohmann::ordered_json;

// Error IDs the host answers with (names as in the host's ErrorID listing).
namespace error_id {
inline constexpr int JSONInvalid = 2;
inline constexpr int APINameInvalid = 3;
inline constexpr int APIVersionInvalid = 4;
inline constexpr int RequestIDInvalid = 5;
inline constexpr int RequestTypeMissingOrEmpty = 6;
inline constexpr int RequestTypeUnknown = 7;
inline constexpr int RequestRequiresAuthetication = 8;
inline constexpr int TokenRequestDenied = 50;
inline constexpr int TokenRequestPluginNameInvalid = 52;
inline constexpr int TokenRequestDeveloperNameInvalid = 53;
inline constexpr int TokenRequestPluginIconInvalid = 54;
inline constexpr int AuthenticationTokenMissing = 100;
inline constexpr int AuthenticationPluginNameMissing = 101;
inline constexpr int AuthenticationPluginDeveloperMissing = 102;
inline constexpr int ModelIDMissing = 150;
inline constexpr int ModelIDInvalid = 151;
inline constexpr int ModelIDNotFound = 152;
inline constexpr int ModelLoadCooldownNotOver = 153;
inline constexpr int CannotCurrentlyChangeModel = 154;
inline constexpr int HotkeyQueueFull = 200;
inline constexpr int HotkeyExecutionFailedBecauseNoModelLoaded = 201;
inline constexpr int HotkeyIDNotFoundInModel = 202;
inline constexpr int HotkeyCooldownNotOver = 203;
inline constexpr int HotkeyExecutionFailedBecauseLive2DItemNotFound = 207;
inline constexpr int HotkeyExecutionFailedBecauseLive2DItemsDoNotSupportThisHotkeyType = 208;
inline constexpr int ExpressionStateRequestInvalidFilename = 600;
inline constexpr int ExpressionStateRequestFileNotFound = 601;
inline constexpr int ExpressionActivationRequestInvalidFilename = 650;
inline constexpr int ExpressionActivationRequestFileNotFound = 651;
inline constexpr int ExpressionActivationRequestNoModelLoaded = 652;
inline constexpr int EventSubscriptionRequestEventTypeUnknown = 950;
inline constexpr int TestEventMessageTooLong = 100000;
inline constexpr int ModelLoadedEventModelIDInvalid = 100050;
inline constexpr int HotkeyTriggeredEventOnlyForActionInvalid = 100100;
} // namespace error_id

struct Request {
    std::string messageType;
    std::string requestID; // "" when the client sent none
    Json data;             // always an object
};

struct RequestError {
    int errorID;
    std::string message;
    std::string requestID; // the client's, when it sent a valid one
};

// Checks the envelope of one incoming frame; the message type is not looked up here.
std::variant<Request, RequestError> parse_request(std::string_view text);

// One outgoing message with the full envelope; an empty requestID gets a fresh UUID.
std::string make_message(std::string_view messageType, const std::string& requestID, const Json& data);
std::string make_error(int errorID, std::string_view message, const std::string& requestID);

std::string new_uuid();
std::string new_token(); // 64 lowercase hex digits

// Characters (code points) of a UTF-8 text.
size_t character_count(std::string_view utf8);

// Whether a pluginIcon value is base64 of a 128x128 PNG or JPEG.
bool is_valid_icon(std::string_view base64);

} // namespace vtsim
