// Each input is one UDP datagram on the broadcast port, which any process on this machine can
// send, read by the listener's own parser (control_panel::parse_broadcast, which
// InstanceListener::take uses). What it takes must be what the datagram says, within the rules of
// instances.h; what it refuses must be no usable broadcast. Both are read again here from the
// rules, not from the parser's code:
// - a datagram of more than 4096 bytes is refused, whatever it holds;
// - a taken one is a JSON object whose messageType is "VTubeStudioAPIStateBroadcast" and whose
//   `data` has an integer port of 1 to 65535, an instance ID of 1 to 64 bytes, a window title
//   (text) and an active flag (a boolean); and every such datagram is taken;
// - the title is the window title's first 80 UTF-16 units, one fewer when the 80th is the first
//   half of a character: never half a character, so it is whole UTF-16 and reads back as UTF-8.
#include "fuzz_support.h"

#include "instances.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

constexpr size_t LARGEST_DATAGRAM = 4096;
constexpr size_t TITLE_UNITS = 80;
constexpr size_t LONGEST_ID = 64;

struct Broadcast {
    std::string id;
    uint64_t port;
    std::string title; // cut as the listener must cut it
    bool active;
};

// The length in bytes of the UTF-8 sequence that starts with `lead`. The parser behind both
// readings only gives text of whole, valid UTF-8.
size_t sequence_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The longest start of `text` (valid UTF-8) of at most TITLE_UNITS UTF-16 units that ends between
// two characters: a character of four bytes takes two units, every other one.
std::string cut_title(const std::string& text) {
    size_t units = 0;
    size_t end = 0;
    while (end < text.size()) {
        const size_t length = sequence_length(static_cast<unsigned char>(text[end]));
        const size_t needed = length == 4 ? 2 : 1;
        if (units + needed > TITLE_UNITS) {
            break;
        }
        units += needed;
        end += length;
    }
    return text.substr(0, end);
}

// What the listener must take from the datagram, read from the rules above.
std::optional<Broadcast> expected(const uint8_t* bytes, size_t size) {
    using nlohmann::json;
    if (size > LARGEST_DATAGRAM) {
        return std::nullopt;
    }
    const json message = json::parse(bytes, bytes + size, nullptr, false);
    if (!message.is_object() || !message.contains("messageType") ||
        message.at("messageType") != "VTubeStudioAPIStateBroadcast" || !message.contains("data")) {
        return std::nullopt;
    }
    const json& data = message.at("data");
    if (!data.is_object()) {
        return std::nullopt;
    }
    const auto port = data.find("port");
    const auto id = data.find("instanceID");
    const auto title = data.find("windowTitle");
    const auto active = data.find("active");
    // A port of 1 or more is written without a sign, which the parser keeps as an unsigned number.
    if (port == data.end() || !port->is_number_unsigned() || id == data.end() || !id->is_string() ||
        title == data.end() || !title->is_string() || active == data.end() || !active->is_boolean()) {
        return std::nullopt;
    }
    const auto number = port->get<uint64_t>();
    const auto& id_text = id->get_ref<const std::string&>();
    if (number < 1 || number > 65535 || id_text.empty() || id_text.size() > LONGEST_ID) {
        return std::nullopt;
    }
    return Broadcast{id_text, number, cut_title(title->get<std::string>()), active->get<bool>()};
}

// Whether every surrogate of `text` is half of a pair, in its place.
bool whole_characters(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isLowSurrogate()) {
            return false; // a second half with no first before it
        }
        if (text.at(i).isHighSurrogate() && (++i == text.size() || !text.at(i).isLowSurrogate())) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_support::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray datagram =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<control_panel::Instance> taken = control_panel::parse_broadcast(datagram);
    const std::optional<Broadcast> should = expected(data, size);
    if (!taken) {
        if (should) {
            fuzz_support::fail("a usable broadcast was refused");
        }
        return 0;
    }
    if (size > LARGEST_DATAGRAM) {
        fuzz_support::fail("a datagram of more than 4096 bytes was taken");
    }
    if (!should) {
        fuzz_support::fail("a datagram that is no usable broadcast was taken");
    }
    if (taken->port < 1 || taken->port != should->port) {
        fuzz_support::fail("the port taken is not the broadcast's");
    }
    if (taken->id.isEmpty() || taken->id.toStdString() != should->id) {
        fuzz_support::fail("the instance ID taken is not the broadcast's");
    }
    if (taken->active != should->active) {
        fuzz_support::fail("the active flag taken is not the broadcast's");
    }
    if (taken->title.size() > static_cast<qsizetype>(TITLE_UNITS) || !whole_characters(taken->title)) {
        fuzz_support::fail("the title is longer than 80 UTF-16 units or cut inside a character");
    }
    if (taken->title.toStdString() != should->title) {
        fuzz_support::fail("the title is not the window title's start, cut between characters");
    }
    return 0;
}
