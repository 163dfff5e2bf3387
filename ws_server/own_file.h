// The configuration file holds the token, so it is read only when it is this user's own and no one
// else can have changed it, and written owner-only. These are the calls that differ by platform;
// own_file.cpp says what each platform checks.
#pragma once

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

// Makes the opened, still empty file (a save file, or one just created) owner-only before anything
// is written to it. False: `error` says why.
bool make_owner_only(QFileDevice& file, std::string& error);

} // namespace ws_server
