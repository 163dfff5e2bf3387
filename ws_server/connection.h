// How the client connects, sends and connects again. The connection lives on one background
// thread (the network thread), which runs the receive loop, every reaction and the hooks. Sends
// from any thread go through send_message: on the network thread the text goes out at once; from
// another thread it is queued to the network thread, so the caller never waits for the network.
#pragma once

#include "config.h"

#include <QtGlobal>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ws_server {

enum class ClientPhase { not_started, connecting, open, ended };

// Before Qt's application object is made, in the program and in every test process: the process
// settings that the network thread needs. Windows: Qt's regular expressions match without their
// JIT (see connection.cpp); elsewhere nothing.
void prepare_process();

// Starts the network thread running start_client and returns at once. The thread never keeps
// the process alive: the front end ends the process without joining it. Before the thread starts
// it switches the WebSocket library's own tracing (the qt.websockets categories) off for the
// process, with a category filter chained to any that was installed before, so no logging rule
// of the front end is lost.
void run_in_background();

// Network thread: load_config, decide the mode, then connect to VTS_URL and run the receive loop
// until the connection closes or fails to open. The mode says whether to connect again after
// that (keep_in_sync does, until the client shuts down); the specified mode connects once, and
// with the live layout over it waits for a pick (connect_anew).
void start_client();

// The one send path. Any thread. The message is built by `build` only once the connection can
// take it, so a send that is dropped costs no more than its line. False, with one error line
// naming message_type, when the connection is not open; false without a line once
// shutdown_client() has been called.
//
// `build` is called, if at all, before send_message returns, on the calling thread: callers may
// capture string_views and references to their locals. It runs under SEND_MUTEX and may take
// STATE_MUTEX, so the lock order is SEND_MUTEX, then STATE_MUTEX: no caller may hold STATE_MUTEX
// while it sends.
bool send_message(std::string_view message_type, const std::function<nlohmann::ordered_json()>& build);
// The same path for a caller that writes the text itself: `build` returns the message as
// json_line writes it.
bool send_text(std::string_view message_type, const std::function<std::string()>& build);

// From now on nothing more is sent: the program is on its way out. A wait for the next try, or
// for a connection asked for, ends.
void shutdown_client();

// The front end asks for a connection to VTS_URL now (the streamer picked another VTube Studio,
// VTS_URL already names it): the connection open or being made now ends on the network thread,
// with a close frame when it is open, and the next one is made at once, whatever the mode's policy,
// which holds again after it (the wait between tries ends too). Where the policy connects no more,
// a mode that takes such asks (Mode::connects_when_asked) waits for one. Any thread; never with the
// client state's lock held.
void connect_anew();
bool client_shutting_down();

ClientPhase client_phase();

// Joins the network thread once its connection has ended. For tests and tools: the program
// itself never waits for the network thread.
void wait_for_client_end();

// Back to a client that has not started (init_client): not shutting down, no connection, and the
// two hooks below back to their defaults.
void reset_connection();

// Called on the network thread with no lock held, once the settings of this run are known (after
// settings_decided) and before the first connection: false ends the client there, without a
// connection (a front end that hands over to one already running). True by default.
extern std::function<bool(const Settings&)> may_connect;
// Called on the network thread with no lock held when a connection opens (true) and when an open
// one ends (false). Does nothing by default.
extern std::function<void(bool open)> connection_changed;

// Debug builds: ends the process with one line naming `what` when it runs on a thread other than
// the network thread while that thread runs. (Tests and tools that drive the dispatcher without
// a network thread may call it from theirs.) Release builds: nothing.
void expect_network_thread(const char* what);

// The largest frame and message taken from the host. The largest replies the host sends are
// hotkey lists: 10,000 hotkeys make 1.5 MB, a model list of hundreds of models some 100 kB, so
// no reply comes near this; one above it would take memory many times its size to parse.
inline constexpr quint64 MAX_INCOMING_MESSAGE = 16 * 1024 * 1024;

// The read buffer once the connection is open: the largest frame and the largest header (14
// bytes) of a frame.
inline constexpr qint64 FRAME_READ_BUFFER = static_cast<qint64>(MAX_INCOMING_MESSAGE) + 14;

// Above this many bytes waiting to be written to the host, the connection is dropped with one
// error line: the host has stopped reading. Our largest request, the token request with its
// icon, has 17 kB, and the operating system takes some megabytes before anything waits here.
// It is checked after each send and after each turn of the network thread's loop; within one
// turn the library may add its answers to the pings of one read, at most three times
// FRAME_READ_BUFFER (an empty ping of 2 bytes is answered by a masked pong of 6).
inline constexpr qint64 MAX_BYTES_TO_WRITE = 4 * 1024 * 1024;

// The opening handshake (connection, TLS where wss://, the HTTP upgrade) must be done within
// this time; its answer is read through a buffer of this size.
inline constexpr int HANDSHAKE_TIMEOUT_MS = 10'000;
inline constexpr qint64 HANDSHAKE_READ_BUFFER = 64 * 1024;

} // namespace ws_server
