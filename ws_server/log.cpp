#include "log.h"

#include "client_state.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace ws_server {
namespace {

std::atomic<bool> formatted{false};
std::mutex output_mutex; // one line at a time, whole

std::string timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ",%03d", static_cast<int>(millis));
    return text;
}

void write_line(const char* level, std::string_view message) {
    std::string line;
    if (formatted) {
        line = timestamp() + " - " + level + " - ";
    }
    line.append(message);
    line += '\n';
    std::lock_guard lock(output_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

void init_logging() {
    formatted = LOGGING_ENABLED;
}

bool info_enabled() {
    return formatted;
}

void log_info(std::string_view message) {
    if (formatted) {
        write_line("INFO", message);
    }
}

void log_warning(std::string_view message) {
    write_line("WARNING", message);
}

namespace {
thread_local std::string last_error;
}

void log_error(std::string_view message) {
    last_error = message;
    write_line("ERROR", message);
}

std::string last_error_line() {
    return last_error;
}

} // namespace ws_server
