// Internal to the simulated host: what the files of Host's implementation share (host.cpp, the
// session and dispatch core, and one host_*.cpp file per request family). Not part of its
// interface, which is host.h.
#pragma once

#include <QtGlobal>
#include <cmath>
#include <string>

#include "protocol.h"

namespace vtsim {

// The VTube Studio version the host says it is.
constexpr const char* VTS_VERSION = "1.28.15";

inline qint64 nanoseconds(double seconds) {
    return std::llround(seconds * 1e9);
}

// Where every model stands: nothing in the simulated host moves it.
constexpr struct {
    double x = 0.05;
    double y = -0.32;
    double rotation = 2.5;
    double size = -48.2;
} MODEL_POSITION;

// A member the client may leave out, or send with the wrong type: both read as absent.
inline const std::string* text_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

inline bool flag(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

} // namespace vtsim
