/*
 * Checks incoming Public API frames and builds outgoing ones. parse_request walks a frame's
 * envelope in a fixed order and returns either a Request or the first RequestError it meets.
 * make_message and make_error wrap data in the envelope the host sends, and fill a missing
 * requestID with new_uuid. The remaining functions serve request handlers: fresh tokens,
 * code-point counts, and the pluginIcon check, which decodes base64 and reads the image size from
 * a PNG or JPEG header without decoding the image.
 */
#include "protocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>
#include <algorithm>
#include <array>
#include <optional>

namespace vtsim {

namespace {

const std::string API_NAME = "VTubeStudioPublicAPI";
const std::string API_VERSION = "1.0";

// Size is counted in bytes and every byte must be below 0x80, so any multibyte UTF-8 character
// makes the ID invalid.
bool is_valid_request_id(const std::string& id) {
    return !id.empty() && id.size() <= 64 &&
           std::all_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Width and height from a PNG's IHDR chunk, which must come first.
std::optional<std::pair<int, int>> png_size(const QByteArray& bytes) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    // The PNG signature takes bytes 0 to 7, the first chunk's length 8 to 11 and its type 12 to
    // 15, so IHDR's width and height sit at 16 and 20; 24 bytes is the least that holds both.
    if (bytes.size() < 24 || !bytes.startsWith(signature) || bytes.mid(12, 4) != "IHDR")
        return std::nullopt;
    // Big-endian read of four bytes: for example 00 00 00 80 at offset 16 gives a width of 128.
    const auto be32 = [&](int at) {
        return static_cast<int>((static_cast<quint32>(static_cast<quint8>(bytes[at])) << 24) |
                                (static_cast<quint32>(static_cast<quint8>(bytes[at + 1])) << 16) |
                                (static_cast<quint32>(static_cast<quint8>(bytes[at + 2])) << 8) |
                                static_cast<quint32>(static_cast<quint8>(bytes[at + 3])));
    };
    return std::pair{be32(16), be32(20)};
}

// Width and height from a JPEG's first start-of-frame segment.
std::optional<std::pair<int, int>> jpeg_size(const QByteArray& bytes) {
    const auto byte = [&](qsizetype at) { return static_cast<quint8>(bytes[at]); };
    const auto be16 = [&](qsizetype at) { return (byte(at) << 8) | byte(at + 1); };
    if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
        return std::nullopt;
    qsizetype at = 2;
    // Each pass starts at a marker's FF prefix. A segment with a length is skipped whole, as its
    // length counts its own two bytes but not the marker.
    while (at + 1 < bytes.size()) {
        if (byte(at) != 0xFF)
            return std::nullopt;
        const quint8 marker = byte(at + 1);
        at += 2;
        if (marker == 0xFF) { // fill byte
            // Step back one so this FF is read again as the prefix: FF FF C0 is thus read as
            // marker C0.
            --at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // segments without a length
        if (marker == 0xD9 || marker == 0xDA || at + 2 > bytes.size())
            return std::nullopt; // image data or the end before any frame header
        const int length = be16(at);
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (length < 7 || at + 7 > bytes.size())
                return std::nullopt;
            // Counting from the length bytes at `at`, one byte follows them, then the height at at
            // + 3 and the width at at + 5, so the pair comes back width first.
            return std::pair{be16(at + 5), be16(at + 3)};
        }
        if (length < 2)
            return std::nullopt;
        at += length;
    }
    return std::nullopt;
}

} // namespace

// Checks run in this order, so a frame with several faults gets the error of the first: JSON,
// object, apiName, apiVersion, requestID, messageType. For example {"requestID":"r1"} with no
// apiName answers error 3 with requestID "r1", while a bad requestID is only reported once apiName
// and apiVersion pass.
std::variant<Request, RequestError> parse_request(std::string_view text) {
    Json message;
    try {
        message = Json::parse(text);
    } catch (const Json::parse_error&) {
        return RequestError{error_id::JSONInvalid, "The message is not valid JSON.", ""};
    }
    if (!message.is_object())
        return RequestError{error_id::APINameInvalid, "The message must be a JSON object.", ""};

    // Echo a valid requestID even in errors about other members.
    std::string requestID;
    bool requestIDValid = true;
    // A missing or null requestID is accepted and leaves requestID empty, so the replies get a
    // fresh UUID from make_message.
    if (const auto it = message.find("requestID"); it != message.end() && !it->is_null()) {
        requestIDValid = it->is_string() && is_valid_request_id(it->get<std::string>());
        if (requestIDValid)
            requestID = it->get<std::string>();
    }

    const auto apiName = message.find("apiName");
    if (apiName == message.end() || !apiName->is_string() || apiName->get<std::string>() != API_NAME)
        return RequestError{error_id::APINameInvalid, "apiName must be \"VTubeStudioPublicAPI\".", requestID};
    const auto apiVersion = message.find("apiVersion");
    if (apiVersion == message.end() || !apiVersion->is_string() ||
        apiVersion->get<std::string>() != API_VERSION)
        return RequestError{error_id::APIVersionInvalid, "apiVersion must be \"1.0\".", requestID};
    if (!requestIDValid)
        return RequestError{error_id::RequestIDInvalid,
                            "requestID must be a string of 1 to 64 ASCII characters.", ""};
    const auto type = message.find("messageType");
    if (type == message.end() || !type->is_string() || type->get<std::string>().empty())
        return RequestError{error_id::RequestTypeMissingOrEmpty, "messageType is missing or empty.",
                            requestID};

    // data that is present but not an object, such as a string or an array, is dropped too,
    // leaving the empty object.
    Request request{type->get<std::string>(), requestID, Json::object()};
    // Requests that need no data may send it as null, or leave it out.
    if (const auto data = message.find("data"); data != message.end() && data->is_object())
        request.data = *data;
    return request;
}

std::string make_message(std::string_view messageType, const std::string& requestID, const Json& data) {
    Json message;
    message["apiName"] = API_NAME;
    message["apiVersion"] = API_VERSION;
    message["timestamp"] = QDateTime::currentMSecsSinceEpoch();
    message["messageType"] = std::string(messageType);
    message["requestID"] = requestID.empty() ? new_uuid() : requestID;
    // Non-object data goes out as {}, so clients can always read data as an object.
    message["data"] = data.is_object() ? data : Json::object();
    // Compact output; invalid UTF-8 in any string is replaced instead of making dump throw.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string make_error(int errorID, std::string_view message, const std::string& requestID) {
    return make_message("APIError", requestID, Json{{"errorID", errorID}, {"message", std::string(message)}});
}

std::string new_uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::string new_token() {
    // Eight 32-bit words are 32 random bytes, which toHex turns into 64 lowercase hex digits.
    std::array<quint32, 8> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()), sizeof words).toHex().toStdString();
}

size_t character_count(std::string_view utf8) {
    // Counts every byte that is not a continuation byte (10xxxxxx), so each code point counts
    // once: "é" is C3 A9 and counts 1.
    return static_cast<size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_valid_icon(std::string_view base64) {
    // A character outside the base64 alphabet rejects the whole value instead of being skipped.
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray(base64.data(), static_cast<qsizetype>(base64.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return false;
    auto size = png_size(decoded.decoded);
    if (!size)
        size = jpeg_size(decoded.decoded);
    return size && size->first == 128 && size->second == 128;
}

} // namespace vtsim
