// The configuration file, plugin_config.json in the working directory: the one module that reads
// and writes it. It keeps the access token and the endpoint between runs, the tokens of the other
// endpoints (each kept for the endpoint that granted it) and of the instances of VTube Studio
// picked (each kept for the instance that granted it), and the opt-in settings declared below. The file is
// read once, on the network thread, right before the client connects; it is written when a new token has
// arrived, and when the front end switches a setting, picks an endpoint or keeps a member of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ws_server {

inline constexpr const char* CONFIG_FILE = "plugin_config.json"; // relative to the working directory

// The configuration holds the token and names the host that gets it, so it is trusted as ssh
// trusts its own files: only a regular file of this user that no one else may write, or a
// symbolic link of this user to one. A configuration is small: a larger file is refused before
// it is read.
inline constexpr long long MAX_CONFIG_BYTES = 64 * 1024;

// What is written stays within what is read: a save whose text would pass MAX_CONFIG_BYTES is
// refused, and what goes into the file is bounded first. A token is at most as long as VTube
// Studio makes one (an ASCII text of at most 64 characters); a text that a front end keeps in a
// list (a folded group's hotkey type) is left out past MAX_KEPT_TEXT_BYTES; the tokens of at most
// MAX_KEPT_TOKENS endpoints are kept, and of as many instances, the one used longest ago going
// first. An instance's ID is as long as its broadcast may make it.
inline constexpr size_t MAX_TOKEN_BYTES = 64;
inline constexpr size_t MAX_KEPT_TEXT_BYTES = 1024;
inline constexpr size_t MAX_KEPT_TOKENS = 16;
inline constexpr size_t MAX_INSTANCE_ID_BYTES = 64;

// The opt-in settings, each a boolean member of the file. Absent, or anything but true, is off:
// with every one off the client behaves as it did before they existed, and a save writes the
// token and the endpoint alone.
struct Settings {
    bool keep_in_sync = false;
    bool logging = false;
    bool live_layout = false;
    bool compact = false;
    bool always_on_top = false;
};

// When a setting switched from the menu takes effect.
enum class Applies { at_once, at_next_start };

// One declaration per setting: its member of the file, what it does, and how the menu shows it.
// The menu lists them in this order.
struct SettingDeclaration {
    const char* name; // the member of the file
    bool Settings::*value;
    const char* what;
    const char* menu_text;
    Applies applies;
};

inline constexpr SettingDeclaration SETTINGS[] = {
    {.name = "keep_in_sync",
     .value = &Settings::keep_in_sync,
     .what = "reconnect after a connection that failed or was lost, say on a status line what the connection "
             "is doing, and follow what the host's user changes (hotkeys edited, models added, loaded or "
             "unloaded)",
     .menu_text = "Keep in sync with VTube Studio",
     .applies = Applies::at_next_start},
    {.name = "live_layout",
     .value = &Settings::live_layout,
     .what = "lay the board out for a live show: groups in words and in a fixed order, as many equal columns "
             "as the window is wide, every hotkey a button of its own, a search field and keys 1 to 9, the "
             "model and the connection in the title, a settings menu, and one panel at a time",
     .menu_text = "Live layout",
     .applies = Applies::at_next_start},
    {.name = "compact",
     .value = &Settings::compact,
     .what = "with the live layout: smaller buttons, and neither the large model label nor the footer",
     .menu_text = "Compact",
     .applies = Applies::at_once},
    {.name = "always_on_top",
     .value = &Settings::always_on_top,
     .what = "with the live layout: the window stays above other windows",
     .menu_text = "Always on top",
     .applies = Applies::at_once},
    {.name = "logging",
     .value = &Settings::logging,
     .what = "write the info lines (each message received and sent) to standard error",
     .menu_text = "Logging (each message, to standard error)",
     .applies = Applies::at_once},
};

// Reads CONFIG_FILE if it exists: the token, the endpoint, the tokens kept for other endpoints,
// the settings and every other member. False, with one error line, when it cannot be trusted or
// read or is not a JSON object; then the client must not connect. The line never quotes the file:
// it holds the token.
//
// A token is sent only to the endpoint that granted it. `tokens` maps endpoints to the tokens they
// granted; AUTH_TOKEN becomes the one it has for api_url, or else `authenticationToken`, unless
// `tokens` says another endpoint granted that one (then there is none: a new one is asked for). A
// file without `tokens` has its token taken as api_url's. `instance_tokens` maps instanceIDs to the
// tokens they granted, for the connections that a pick sends to an instance (save_endpoint); an
// entry of it that is no such pair is ignored, with one warning line.
bool load_config();

// Writes CONFIG_FILE atomically, owner-only: the token of the endpoint and the endpoint, then,
// while a setting is on, the tokens kept by endpoint (when there is one for another endpoint than
// api_url), those kept by instance (when there is one) and every other member that the file held,
// in its order, with its value. False, with
// one error line, when it cannot be written, when its text would pass MAX_CONFIG_BYTES, or when
// what stands there is not this user's regular file (or this user's link to one): another user's
// file is never replaced, nor written through a link. The old file is then left whole.
bool save_config();

// Network thread, as a connection to `endpoint` starts: from then on AUTH_TOKEN is the token that
// `endpoint` granted, none when it granted none, and the token of the endpoint before is kept for
// that one. When a pick made `endpoint` the one of an instance (save_endpoint), it is the token
// that instance granted instead, or none: never the endpoint's, which another may have granted.
// The file is not written.
void use_token_of(const std::string& endpoint);

// Network thread: the host authenticated the connection open now with AUTH_TOKEN (the live
// layout's note, for a pick that leaves the connection: save_endpoint).
void token_accepted();

// Network thread: the token that VTube Studio granted on the connection open now, kept as its
// endpoint's, and as its instance's when the connection goes to one (replacing those alone), and
// saved before we authenticate with it. False, with one error line, when the token is longer than
// MAX_TOKEN_BYTES (then it is neither kept nor saved) or when the file cannot be written.
bool save_token(std::string token);

// The settings that the last load_config found. For a file that was read but could not be used
// (not JSON, not an object), those that its text plainly sets to true: so that a streamer who
// asked for the status line sees there why the file cannot be used.
Settings current_settings();

// A member of the file beyond the token, the URL and the settings that a front end keeps there
// (the groups folded, say): its value as the file wrote it (JSON text), or empty when the file has
// none. Any thread.
std::string kept_member(std::string_view name);
// Sets that member to `value_json` (JSON text) and saves the file, keeping every other member.
// Only while a setting is on: with every one off the file holds the token and the URL alone,
// and this does nothing and returns false. A text of a list longer than MAX_KEPT_TEXT_BYTES is
// left out, with one warning line. False, with one error line, when `value_json` is no JSON or
// the save fails; the member is then as it was. Any thread; saves are one at a time.
bool save_member(const std::string& name, const std::string& value_json);

// Switches a setting from the front end's menu: sets its member to `on` and saves the file at
// once, keeping the token, the endpoint and every other member, also when this turns the last
// setting off. What the client decided at its start (the mode) stays as it was until the next
// start. False, with one error line, when the file cannot be written. Any thread.
bool save_setting(std::string_view name, bool on);

// What the program's first start in the user's own folder writes (quorvex-launch on Linux writes
// the same): the two settings a streamer wants, and nothing else.
inline constexpr const char* FIRST_START_CONFIG =
    "{\n    \"keep_in_sync\": true,\n    \"live_layout\": true\n}\n";

// Creates CONFIG_FILE holding `text`, owner-only from its first byte, only when nothing stands at
// its name (no file, no link, not even a dangling one): what is there is never replaced or
// written through. False, with `error` saying why, when it was not created; a file begun but not
// finished is removed.
bool create_config(std::string_view text, std::string& error);

// The front end's pick of an instance of VTube Studio heard broadcasting on this machine.
struct InstancePick {
    std::string url;         // the endpoint it broadcasts
    std::string instance_id; // its instanceID; empty: an endpoint alone, as if typed by hand
    // The endpoints where the front end hears one instance alone (no other ID there, and that ID
    // on no other port), each with that instance's ID.
    std::vector<std::pair<std::string, std::string>> heard_alone;
};

// Makes the pick's URL the endpoint and saves the file at once, keeping every other member. The
// connection open now keeps its token until it ends (connect_anew ends it); the connections to that
// endpoint from then on, in this run, go to the instance picked, with the token it granted, if any
// (use_token_of). A connection to an endpoint (not to a picked instance) that the host
// authenticated, where `heard_alone` names the one instance heard, gives that instance its token,
// unless it has one of its own: so that a pick of it asks for none. False, with one error line,
// when the file cannot be written (the endpoint and the tokens then stay as they were). Any thread.
bool save_endpoint(const InstancePick& pick);

// The file's full path, for the messages that tell the user where it is.
std::string config_path();

// Whether `text`, which need not be valid JSON, has the member `name` with the value true. A plain
// scan in one pass: a name inside a text (`"note": "\"keep_in_sync\": true"`) does not count.
bool text_sets_true(std::string_view text, std::string_view name);

// Forgets the settings and members of the last file read (init_client).
void reset_config();

} // namespace ws_server
