/*
 * Reads the host's JSON for every reaction: the parse step rewrites numbers too large for a double
 * before a second try, and the typed readers pull members by name, throwing Dropped with a reason
 * built from a Path chain when one is missing or of another type. Record readers walk lists with a
 * child Path per element, so an error names the exact element. A Dropped thrown anywhere leaves
 * the record unreturned and ends the reaction at the catch in the message dispatch.
 */
#include "host_data.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <type_traits>

namespace ws_server::host_data {
namespace {

using nlohmann::json;

// The container is checked before the name, so a list element that is a number gives a "not an
// object" reason for that element; path.str() already ends in a dot, so "data." and "modelID" read
// "data.modelID".
const json& member(const json& object, const char* name, const Path& path) {
    if (!object.is_object()) {
        throw Dropped{"'" + path.str() + "' is not an object"};
    }
    const auto it = object.find(name);
    if (it == object.end()) {
        throw Dropped{"'" + path.str() + name + "' is missing"};
    }
    return *it;
}

// is_type is a member-function pointer such as &json::is_string, so one check serves every reader;
// type_name completes the reason, as in "'data.name' is not a string".
const json& typed_member(const json& object, const char* name, const Path& path,
                         bool (json::*is_type)() const noexcept, const char* type_name) {
    const auto& value = member(object, name, path);
    if (!(value.*is_type)()) {
        throw Dropped{"'" + path.str() + name + "' is not " + type_name};
    }
    return value;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The power of ten of a number's first significant digit (1e999: 999; 12: 1; 0.05: -2), from its
// JSON text; LLONG_MIN for zero. Exponents are capped far beyond any double's.
long long decimal_exponent(std::string_view number) {
    size_t i = number.starts_with('-') ? 1 : 0;
    long long integer_digits = 0; // from the first one that is not zero
    for (; i < number.size() && is_digit(number[i]); ++i) {
        // Leading zeros are not counted: "0012" gives 2 integer digits.
        integer_digits += integer_digits > 0 || number[i] != '0';
    }
    long long fraction_zeros = 0; // before the first significant digit, when the integer part is zero
    bool significant = integer_digits > 0;
    if (i < number.size() && number[i] == '.') {
        for (++i; i < number.size() && is_digit(number[i]); ++i) {
            if (!significant) {
                significant = number[i] != '0';
                // Zeros are counted only until the first nonzero digit: for "0.05" one zero, so
                // the result below is -(1 + 1) = -2.
                fraction_zeros += !significant;
            }
        }
    }
    if (!significant) {
        return LLONG_MIN;
    }
    long long exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        const bool negative = ++i < number.size() && number[i] == '-';
        // Skips the exponent's sign, whose minus was noted just above.
        i += i < number.size() && (number[i] == '-' || number[i] == '+');
        for (; i < number.size() && is_digit(number[i]); ++i) {
            // The cap keeps exponent * 10 from overflowing long long however many digits the
            // exponent has.
            exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000'000LL);
        }
        exponent = negative ? -exponent : exponent;
    }
    // "12e3": 2 integer digits give 1, plus 3, so 4 (12000 is 1.2e4); "0.05e1": -2 + 1 = -1 (0.5).
    return (integer_digits > 0 ? integer_digits - 1 : -(fraction_zeros + 1)) + exponent;
}

// Whether the library refuses this number as too large for a double: every one from 1e309 up,
// and of those with 308 as their exponent, the ones it says so of.
bool too_large(std::string_view number) {
    const long long exponent = decimal_exponent(number);
    // Below 308 a number always fits and above it never does; at 308 the digits decide (1.7e308
    // fits, 1.8e308 does not), so only that case is parsed on its own.
    if (exponent != 308) {
        return exponent > 308;
    }
    try {
        return !json::parse(number).is_number();
    } catch (const json::out_of_range&) {
        return true;
    } catch (const json::exception&) {
        return false; // no number: the parse of the whole text says so
    }
}

// The text with each number too large for a double written as the largest double of its sign.
// Numbers are what starts with a minus or a digit outside a string.
std::string largest_doubles_for_overflows(std::string_view text) {
    std::string written;
    written.reserve(text.size());
    size_t copied = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = string_end(text, i);
            continue;
        }
        // Only a minus or a digit outside a string starts a number, so the letters of true, false
        // and null are passed over.
        if (c != '-' && !is_digit(c)) {
            continue;
        }
        size_t end = i + 1;
        // The run takes every character a JSON number can hold, so the sign and exponent stay with
        // the number.
        while (end < text.size() &&
               (is_digit(text[end]) || std::string_view("+-.eE").find(text[end]) != std::string_view::npos)) {
            ++end;
        }
        // Only an overflowing number is spliced: the text since `copied` is appended unchanged,
        // then the largest double, and `copied` moves past the number.
        if (too_large(text.substr(i, end - i))) {
            written.append(text.substr(copied, i - copied));
            written.append(c == '-' ? "-1.7976931348623157e308" : "1.7976931348623157e308");
            copied = end;
        }
        // Resumes at the number's last character, since the loop's increment moves past it.
        i = end - 1;
    }
    written.append(text.substr(copied));
    return written;
}

} // namespace

size_t string_end(std::string_view text, size_t open) {
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            // A backslash skips the next character, so in "a\"b" the escaped quote does not end
            // the string.
            ++i;
        } else if (text[i] == '"') {
            return i;
        }
    }
    // An unclosed string ends at the text's size, which ends the callers' loops too.
    return text.size();
}

json parse(std::string_view text) {
    try {
        // The text is parsed as sent first, so a message with no oversized number is parsed once.
        return json::parse(text);
    } catch (const json::out_of_range& e) {
        // Only 406, a number the library cannot hold, is retried; any other out_of_range is
        // rethrown.
        if (e.id != 406) {
            throw;
        }
    }
    // A rewritten text can still fail for another reason, and that exception goes to the caller.
    return json::parse(largest_doubles_for_overflows(text));
}

std::string Path::str() const {
    // Path{&data_path, "expressions", 2} gives "data.expressions[2]."; one below it,
    // "data.expressions[2].usedInHotkeys[0].".
    if (!parent) {
        return "data.";
    }
    return parent->str() + list + "[" + std::to_string(index) + "].";
}

std::string text(const json& object, const char* name, const Path& path) {
    return typed_member(object, name, path, &json::is_string, "a string").get<std::string>();
}

bool boolean(const json& object, const char* name, const Path& path) {
    return typed_member(object, name, path, &json::is_boolean, "a boolean").get<bool>();
}

double number(const json& object, const char* name, const Path& path) {
    return typed_member(object, name, path, &json::is_number, "a number").get<double>();
}

const json& list(const json& object, const char* name, const Path& path) {
    return typed_member(object, name, path, &json::is_array, "a list");
}

std::optional<long long> optional_integer(const json& object, const char* name, const Path& path) {
    // Absence counts only for an object; a non-object goes on to typed_member and is dropped as
    // "not an object".
    if (object.is_object() && !object.contains(name)) {
        return std::nullopt;
    }
    // A present member must be an integer: 2.5 drops the reaction rather than being rounded.
    return typed_member(object, name, path, &json::is_number_integer, "an integer").get<long long>();
}

std::vector<ModelRecord> read_models(const json& data) {
    std::vector<ModelRecord> models;
    // Any entry lacking modelName or modelID drops the whole list, not just that entry.
    const auto& entries = list(data, "availableModels");
    models.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Path path{&data_path, "availableModels", i};
        ModelRecord& model = models.emplace_back(
            ModelRecord{text(entries[i], "modelName", path), text(entries[i], "modelID", path)});
        // Read where it is a text, and never a reason to refuse the list.
        if (const auto file = entries[i].find("vtsModelName");
            file != entries[i].end() && file->is_string()) {
            model.vtsModelName = file->get<std::string>();
        }
    }
    return models;
}

HotkeyCatalogueEntry read_hotkeys(const json& data) {
    // modelID is read first, so a reply without it drops before any hotkey is looked at.
    HotkeyCatalogueEntry entry{text(data, "modelID"), {}};
    const auto& hotkeys = list(data, "availableHotkeys");
    entry.availableHotkeys.reserve(hotkeys.size());
    for (size_t i = 0; i < hotkeys.size(); ++i) {
        const Path path{&data_path, "availableHotkeys", i};
        const auto& h = hotkeys[i];
        // Each hotkey needs all four members as strings; one gap drops the whole catalogue entry.
        entry.availableHotkeys.push_back(
            {text(h, "name", path), text(h, "type", path), text(h, "file", path), text(h, "hotkeyID", path)});
    }
    return entry;
}

// An active expression must name its hotkeys; of an inactive one, whatever names it has are kept.
std::vector<ExpressionRecord> read_expressions(const json& data) {
    std::vector<ExpressionRecord> records;
    const auto& expressions = list(data, "expressions");
    records.reserve(expressions.size());
    for (size_t i = 0; i < expressions.size(); ++i) {
        const Path path{&data_path, "expressions", i};
        ExpressionRecord record;
        record.active = boolean(expressions[i], "active", path);
        // An active expression needs usedInHotkeys as a list whose every element has a string
        // name; the inactive branch keeps only well-formed names and skips the rest.
        if (record.active) {
            const auto& used = list(expressions[i], "usedInHotkeys", path);
            for (size_t j = 0; j < used.size(); ++j) {
                record.usedInHotkeys.push_back(text(used[j], "name", Path{&path, "usedInHotkeys", j}));
            }
        } else if (const auto it = expressions[i].find("usedInHotkeys");
                   it != expressions[i].end() && it->is_array()) {
            for (const auto& reference : *it) {
                if (reference.is_object() && reference.contains("name") && reference["name"].is_string()) {
                    record.usedInHotkeys.push_back(reference["name"].get<std::string>());
                }
            }
        }
        const auto& expression = expressions[i];
        // Of the members below, one of another type is left as it was.
        const auto optional = [&](const char* member, auto& value) {
            using Value = std::decay_t<decltype(value)>;
            const auto it = expression.find(member);
            if (it == expression.end()) {
                return;
            }
            // if constexpr picks the check by the field's type; a field neither string nor bool is
            // taken as a number, read as a double.
            if constexpr (std::is_same_v<Value, std::string>) {
                if (it->is_string()) {
                    value = it->template get<std::string>();
                }
            } else if constexpr (std::is_same_v<Value, bool>) {
                if (it->is_boolean()) {
                    value = it->template get<bool>();
                }
            } else if (it->is_number()) {
                value = it->template get<double>();
            }
        };
        optional("name", record.name);
        optional("file", record.file);
        optional("autoDeactivateAfterSeconds", record.autoDeactivateAfterSeconds);
        // -1 stands for absent or not a number and fails the test below, leaving secondsRemaining
        // as the record starts; 90000 is cut to 86400.
        double seconds = -1;
        optional("secondsRemaining", seconds);
        if (seconds >= 0 && std::isfinite(seconds)) { // a NaN is neither
            record.secondsRemaining = std::min(seconds, MAX_SECONDS_REMAINING);
        }
        optional("deactivateWhenKeyIsLetGo", record.deactivateWhenKeyIsLetGo);
        // The record is stored only after every member is read, so a Dropped thrown mid-element
        // keeps it out.
        records.push_back(std::move(record));
    }
    return records;
}

AnimationEvent read_animation_event(const json& data) {
    // All four members are required; any one absent or of another type drops the event.
    return {text(data, "animationEventType"), text(data, "animationName"), number(data, "animationLength"),
            boolean(data, "isIdleAnimation")};
}

} // namespace ws_server::host_data
