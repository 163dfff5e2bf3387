// The process-wide logger. With LOGGING_ENABLED on, every line of level info and above goes to
// standard error as "2026-12-15 17:50:03,123 - INFO - message"; with it off, info lines are
// dropped and warnings and errors go to standard error as the bare message. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace ws_server {

// Reads LOGGING_ENABLED once; called when the client is initialised.
void init_logging();

// Whether info lines are written at all: lets callers skip formatting a line nobody sees.
bool info_enabled();

void log_info(std::string_view message);
void log_warning(std::string_view message);
void log_error(std::string_view message);

// The message of the last error line that the calling thread wrote, or empty.
std::string last_error_line();

} // namespace ws_server
