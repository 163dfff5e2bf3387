// One panel at a time, with the live layout: a later start of the program for the same
// configuration file asks the running panel to raise its window and ends, before it connects.
// The running panel listens on a local server (a Unix socket in the user's runtime folder, a named
// pipe on Windows) that only this user can reach; a peer there can only ask for that raise. Each
// end believes the other only when it runs as the same user: a server of another user at the name
// is never asked, and a peer of another user is never heard.
#pragma once

#include <QString>
#include <functional>
#include <string>

class QLocalServer;
class QObject;

namespace control_panel {

// What a later start sends, and what the running panel answers once it has raised its window.
inline constexpr char RAISE_REQUEST[] = "raise\n";
inline constexpr char RAISE_ANSWER[] = "raised\n";

// The server's name for this user and this configuration file (a hash of its full path): on Unix a
// full path in $XDG_RUNTIME_DIR (Qt's runtime folder when that is not set), on Windows a pipe's.
QString instance_server_name();

// Why the folder that the server `name` lives in must not be used: it is not this user's own, or
// others may write in it (and so put a server of theirs at the name, or take the name away). Empty
// when it may, and always on Windows, where a pipe lives in no folder.
std::string untrusted_server_folder(const QString& name);

// Asks the panel listening on `name` to raise its window, waiting at most `timeout_ms` for each
// step; true once it has answered that it did. A server there that runs as another user is never
// asked: false, with `refusal` saying whose it is. Any thread: needs no event loop.
bool hand_over_to_running_panel(const QString& name, int timeout_ms, std::string& refusal);

// Listens on `name` for later starts, for this user alone (a socket or pipe that a crashed panel
// left behind is removed first), and calls `raise` for each that asks; a peer that runs as another
// user is dropped unheard. The server is a child of
// `parent`. Null, with one warning line, when it cannot listen. UI thread.
QLocalServer* listen_for_later_starts(const QString& name, QObject* parent, std::function<void()> raise);

// Network thread, with the state's lock held (the live layout's `listen`): before the client
// connects, a panel running already for this file gets this start's raise, and this one ends;
// otherwise this one listens for later starts, which raise its window. In a folder that is not the
// user's alone it does neither, and a server of another user at the name is not asked: one warning
// line says why, and this panel runs.
void hand_over_later_starts();

} // namespace control_panel
