#include "log.h"

#include "client_state.h"
#include "config.h"
#include "own_file.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace ws_server {
namespace {

std::atomic<bool> FORMATTED{false};
std::mutex OUTPUT_MUTEX; // one line at a time, whole; guards the log file below too

// The log file, while one is set, and the warning and error lines written before it was set (a
// few: the configuration's come before the file is known).
QFile* LOG_FILE = nullptr;
QString LOG_PATH;
std::deque<std::string> EARLY_LINES;
constexpr size_t MAX_EARLY_LINES = 32;
// Why the file could not be opened or started anew: a warning line once OUTPUT_MUTEX is let go.
std::string LOG_REFUSAL;

// Under OUTPUT_MUTEX. Opened as the configuration file is read: only the user's own file (another
// user's, or their link, is refused), created owner-only.
void open_log_file() {
    auto file = std::make_unique<QFile>();
    std::string why;
    if (open_own_file_to_append(QFile::encodeName(LOG_PATH).constData(), *file, why)) {
        LOG_FILE = file.release();
    } else {
        LOG_REFUSAL = "Cannot write " + LOG_PATH.toStdString() + ": " + why;
    }
}

// Writes the line that says why the log file was refused, if one was, as the warnings are. With
// OUTPUT_MUTEX let go; the file is not opened again, so this is one line.
void tell_log_refusal(std::string refusal);

// Under OUTPUT_MUTEX.
void write_to_log_file(const std::string& line) {
    if (!LOG_FILE) {
        EARLY_LINES.push_back(line);
        if (EARLY_LINES.size() > MAX_EARLY_LINES) {
            EARLY_LINES.pop_front();
        }
        return;
    }
    if (LOG_FILE->size() + static_cast<qint64>(line.size()) > MAX_LOG_FILE_BYTES) {
        LOG_FILE->close();
        delete LOG_FILE;
        LOG_FILE = nullptr;
        // The earlier file's name is replaced, whatever stands there: a link planted there is
        // never followed.
        std::string why;
        if (!rename_over(QFile::encodeName(LOG_PATH).constData(),
                         QFile::encodeName(LOG_PATH + QStringLiteral(".1")).constData(), why)) {
            LOG_REFUSAL = "Cannot start " + LOG_PATH.toStdString() + " anew: " + why;
            return;
        }
        open_log_file();
        if (!LOG_FILE) {
            return;
        }
    }
    LOG_FILE->write(line.data(), static_cast<qint64>(line.size()));
    LOG_FILE->flush();
}

std::string timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // The thread-safe localtime: POSIX has localtime_r; Windows (MSVC, and MinGW-w64) has
    // localtime_s, which takes its arguments the other way round.
#if defined(_WIN32)
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ",%03d", static_cast<int>(millis));
    return text;
}

bool continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at the start of `text` and its code point, or
// 0 when the first byte does not begin one (overlong forms and surrogates included).
size_t utf8_character(std::string_view text, char32_t& code_point) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(0);
    size_t length;
    char32_t minimum;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2, minimum = 0x80, code_point = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3, minimum = 0x800, code_point = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4, minimum = 0x10000, code_point = first & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (!continuation(byte(i))) {
            return 0;
        }
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Characters beyond ASCII that move the cursor to a new line or reorder what a terminal shows.
bool disruptive(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

void append_hex(std::string& out, const char* prefix, unsigned value, int digits) {
    char text[12];
    std::snprintf(text, sizeof text, "%s%0*x", prefix, digits, value);
    out += text;
}

void write_line(const char* level, std::string_view message, bool to_file) {
    std::string line;
    if (FORMATTED) {
        line = timestamp() + " - " + level + " - ";
    }
    line += escaped_line(message);
    line += '\n';
    std::string refusal;
    {
        std::lock_guard lock(OUTPUT_MUTEX);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        if (to_file) {
            write_to_log_file(FORMATTED ? line : timestamp() + " - " + level + " - " + line);
        }
        refusal.swap(LOG_REFUSAL);
    }
    tell_log_refusal(std::move(refusal));
}

void tell_log_refusal(std::string refusal) {
    if (!refusal.empty()) {
        write_line("WARNING", refusal, true);
    }
}

} // namespace

std::string escaped_line(std::string_view message) {
    // Most lines are printable ASCII through and through: they are copied whole.
    size_t i = 0;
    while (i < message.size() && static_cast<unsigned char>(message[i]) >= 0x20 &&
           static_cast<unsigned char>(message[i]) < 0x7F) {
        ++i;
    }
    std::string out(message.substr(0, i));
    if (i == message.size()) {
        return out;
    }
    out.reserve(message.size() + 16);
    while (i < message.size()) {
        const auto byte = static_cast<unsigned char>(message[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        if (byte < 0x80) {
            switch (byte) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: // the other C0 controls (ESC among them) and DEL
                append_hex(out, "\\x", byte, 2);
            }
            ++i;
            continue;
        }
        char32_t code_point = 0;
        const size_t length = utf8_character(message.substr(i), code_point);
        if (length == 0) {
            append_hex(out, "\\x", byte, 2);
            ++i;
        } else if (disruptive(code_point)) {
            append_hex(out, "\\u", static_cast<unsigned>(code_point), 4);
            i += length;
        } else {
            out.append(message.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string cut_text(std::string_view text, size_t limit) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    size_t end = limit;
    // Back to the start of the character that the limit falls in (at most three bytes back).
    for (size_t back = 0; back < 3 && end > 0 && continuation(static_cast<unsigned char>(text[end]));
         ++back) {
        --end;
    }
    return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

void init_logging(bool enabled) {
    FORMATTED = enabled;
}

void apply_logging(const Settings& settings) {
    init_logging(LOGGING_ENABLED || settings.logging);
}

bool info_enabled() {
    return FORMATTED;
}

void log_info(std::string_view message) {
    if (FORMATTED) {
        write_line("INFO", message, false);
    }
}

void log_warning(std::string_view message) {
    write_line("WARNING", message, true);
}

namespace {
// The calling thread's last error message, in storage with no destructor: with MinGW-w64's
// emulated thread-local storage a thread that ends may free its thread_local variables before
// their destructors run (a std::string here crashed the network thread's end on Windows). A longer
// message keeps its first LAST_ERROR_BYTES bytes.
constexpr size_t LAST_ERROR_BYTES = 8192;
thread_local char last_error[LAST_ERROR_BYTES];
thread_local size_t last_error_size = 0;
} // namespace

void log_error(std::string_view message) {
    last_error_size = std::min(message.size(), LAST_ERROR_BYTES);
    if (last_error_size > 0) {
        std::memcpy(last_error, message.data(), last_error_size);
    }
    write_line("ERROR", message, true);
}

void set_log_file(const std::string& path) {
    std::string refusal;
    {
        std::lock_guard lock(OUTPUT_MUTEX);
        if (LOG_FILE) {
            LOG_FILE->close();
            delete LOG_FILE;
            LOG_FILE = nullptr;
        }
        LOG_PATH = QString::fromStdString(path);
        if (path.empty()) {
            EARLY_LINES.clear();
            return;
        }
        open_log_file();
        if (LOG_FILE) {
            std::deque<std::string> early;
            early.swap(EARLY_LINES);
            for (const auto& line : early) {
                write_to_log_file(line);
            }
        }
        refusal.swap(LOG_REFUSAL);
    }
    tell_log_refusal(std::move(refusal));
}

std::string last_error_line() {
    return std::string(last_error, last_error_size);
}

} // namespace ws_server
