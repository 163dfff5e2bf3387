// The configuration file holds the token, so it is read only when it is this user's own and no one
// else can have changed it, and written owner-only. These are the calls that differ by platform;
// own_file.cpp says what each platform checks.
#pragma once

#include <QFile>
#include <QFileDevice>
#include <cstdint>
#include <string>

namespace ws_server {

enum class OwnFileRead { absent, read, refused };

// Reads the file at `path` into `bytes` once it is judged this user's own regular file (through a
// symbolic link only when the link is this user's too), not writable by others, and of at most
// `max_bytes`. `refused`: `error` says why, as a reason that follows "Cannot load <file>: ".
OwnFileRead read_own_file(const char* path, std::int64_t max_bytes, std::string& bytes, std::string& error);

// Whether the file at `path`, if there is one, may be replaced by this user: it is this user's own
// by the same judgement. False: `error` says why.
bool may_replace_own_file(const char* path, std::string& error);

// Opens the file at `path` to append to it (a log): only this user's own regular file, judged as
// read_own_file judges it, or one created here where nothing stands, owner-only from its first byte
// (never through a link that appeared meanwhile); a file that is there becomes owner-only before
// anything is written. False: `error` says why, as a reason that follows "Cannot write <file>: ".
bool open_own_file_to_append(const char* path, QFile& file, std::string& error);

// Renames `from` to `to` in the same folder, replacing what stands at `to`: a link there is
// replaced, never followed. False: `error` says why.
bool rename_over(const char* from, const char* to, std::string& error);

// Why the folder at `path` is not this user's own (through a symbolic link only when the link is
// this user's too) or others may write in it, and so add, remove or rename what it holds; empty
// when it is the user's alone. As a reason that follows "Cannot use <folder>: ".
std::string not_own_folder(const char* path);

// Windows: whether the process `pid` runs as this user (its token's user), which is how the other end
// of a named pipe is known; false, with `error` saying whose it is. Other systems know a socket's
// peer by its user id, which needs no such call.
#if defined(_WIN32)
bool process_of_this_user(unsigned long pid, std::string& error);
#endif

// Makes the opened, still empty file (a save file, or one just created) owner-only before anything
// is written to it. False: `error` says why.
bool make_owner_only(QFileDevice& file, std::string& error);

} // namespace ws_server
