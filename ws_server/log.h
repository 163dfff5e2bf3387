// The process-wide logger. With info lines on (the built-in LOGGING_ENABLED, or the configuration
// file's `logging` setting: apply_logging), every line of level info and above goes to
// standard error as "2026-12-15 17:50:03,123 - INFO - message"; with them off, info lines are
// dropped and warnings and errors go to standard error as the bare message. Safe from any thread.
//
// Much of what a line shows comes from the host or from a file: a line never carries a control
// character (a line break would forge a line of its own, an escape sequence would drive the
// terminal). The logger writes those as escapes: \n, \r, \t, \xNN for other C0 controls, DEL and
// bytes that are not UTF-8, \uNNNN for C1 controls, line and paragraph separators and the
// bidirectional overrides. A backslash stands for itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ws_server {

// A text from the host or a file, quoted in a warning or error line, is cut to this many bytes.
inline constexpr size_t MAX_QUOTED_TEXT = 256;
// The "Received message" line shows this many bytes of the message.
inline constexpr size_t MAX_LOGGED_MESSAGE = 1024;

struct Settings;

// Switches info lines and the line format on or off.
void init_logging(bool enabled);
// The one rule for whether info lines are on: the built-in LOGGING_ENABLED, or the `logging`
// setting of `settings`. init_client applies it to no settings, load_config to the file's, and
// the menu's switch to the file's as it now stands.
void apply_logging(const Settings& settings);

// Whether info lines are written at all: lets callers skip formatting a line nobody sees.
bool info_enabled();

void log_info(std::string_view message);
void log_warning(std::string_view message);
void log_error(std::string_view message);

// From now on warnings and errors also go to the file at `path` (with their time and level),
// created readable and writable by the user only; the lines of this run written before it is set
// go there first. At MAX_LOG_FILE_BYTES it starts anew, keeping the earlier file as `path`.1.
// An empty path stops it. Lines that cannot be written there still go to standard error. The file
// is trusted as the configuration file is (open_own_file_to_append): one that is not the user's
// own, or that the earlier file's name cannot be given to, is never written, and one warning line
// says why.
void set_log_file(const std::string& path);
inline constexpr long long MAX_LOG_FILE_BYTES = 1024 * 1024;

// The message of the last error line that the calling thread wrote, or empty.
std::string last_error_line();

// `text` as it goes into a line: whole when it has at most `limit` bytes, otherwise its first
// `limit` bytes or fewer (never half a UTF-8 character) and "... (N bytes)".
std::string cut_text(std::string_view text, size_t limit = MAX_QUOTED_TEXT);

// The line as the logger writes it, without the time stamp and level: control characters escaped.
std::string escaped_line(std::string_view message);

} // namespace ws_server
