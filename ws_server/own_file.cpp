#include "own_file.h"

#include <QFileDevice>
#include <cerrno>
#include <cstring>

// Windows has no file modes or owner IDs of this kind: who may change a file there is its folder's
// access control list, and the configuration file lives in the working directory, which for a
// desktop user is a folder of their own profile. There the file is read when it is a regular file
// of at most the bound, and its save asks only for the read-write attribute. POSIX systems (Linux,
// macOS) judge the file as ssh judges its own: owner, mode and kind, through lstat and fstat.
#if defined(_WIN32)
#include <QFile>
#include <QFileInfo>
#else
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ws_server {

namespace {

std::string size_refusal(std::int64_t size, std::int64_t max_bytes) {
    return "it has " + std::to_string(size) + " bytes, more than the " + std::to_string(max_bytes) +
           " a configuration may have";
}

std::string growth_refusal(std::int64_t max_bytes) {
    return "it has grown past the " + std::to_string(max_bytes) + " bytes a configuration may have";
}

} // namespace

// Windows: what QFileInfo tells of the file (see the top of this file); POSIX: owner, mode and kind.
#if defined(_WIN32)

namespace {

// Why the file is not a regular one, or nothing.
std::string not_regular(const QFileInfo& info) {
    if (info.isSymLink() || info.isJunction()) {
        return "it is a link, not a regular file";
    }
    if (!info.isFile()) {
        return "it is not a regular file";
    }
    return {};
}

} // namespace

OwnFileRead read_own_file(const char* path, std::int64_t max_bytes, std::string& bytes, std::string& error) {
    const QString name = QString::fromUtf8(path);
    const QFileInfo info(name);
    if (!info.exists() && !info.isSymLink()) {
        return OwnFileRead::absent;
    }
    error = not_regular(info);
    if (!error.empty()) {
        return OwnFileRead::refused;
    }
    if (info.size() > max_bytes) {
        error = size_refusal(info.size(), max_bytes);
        return OwnFileRead::refused;
    }
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString().toStdString();
        return OwnFileRead::refused;
    }
    // One byte more than the bound tells a file that has grown since it was judged.
    const QByteArray read = file.read(max_bytes + 1);
    if (read.size() > max_bytes) {
        error = growth_refusal(max_bytes);
        return OwnFileRead::refused;
    }
    bytes = read.toStdString();
    return OwnFileRead::read;
}

bool may_replace_own_file(const char* path, std::string& error) {
    const QFileInfo info(QString::fromUtf8(path));
    if (!info.exists() && !info.isSymLink()) {
        return true;
    }
    error = not_regular(info);
    return error.empty();
}

bool make_owner_only(QSaveFile& file, std::string& error) {
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        error = file.errorString().toStdString();
        return false;
    }
    return true;
}

#else

namespace {

// A file descriptor that closes itself.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What a file that is not a regular one is.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "something else";
}

// What stands at the path: whether anything does, whether it is a link and whose, and the
// file itself (through the link).
struct Entry {
    bool exists = false;
    bool link = false;
    uid_t link_owner = 0;
    struct stat target {};
};

// Why the entry is not this user's own regular file (through this user's own link), or nothing.
std::optional<std::string> not_own(const Entry& entry) {
    const uid_t me = ::geteuid();
    if (entry.link && entry.link_owner != me) {
        return "it is a symbolic link of another user (uid " + std::to_string(entry.link_owner) + ")";
    }
    const std::string it = entry.link ? "what its symbolic link names" : "it";
    const struct stat& st = entry.target;
    if (!S_ISREG(st.st_mode)) {
        return it + " is " + kind_of(st.st_mode) + ", not a regular file";
    }
    if (st.st_uid != me) {
        return it + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    }
    return std::nullopt;
}

// Why others could have changed the file, or nothing.
std::optional<std::string> writable_by_others(const char* path, const Entry& entry) {
    const mode_t mode = entry.target.st_mode;
    if ((mode & (S_IWGRP | S_IWOTH)) == 0) {
        return std::nullopt;
    }
    return std::string(entry.link ? "what its symbolic link names" : "it") +
           " may be written by others (mode " + mode_text(mode) + "; chmod go-w " + path + ")";
}

// Looks at `path` without opening it. False, with `error` set, when it cannot be looked at.
bool look(const char* path, Entry& entry, std::string& error) {
    struct stat st {};
    if (::lstat(path, &st) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = std::strerror(errno);
        return false;
    }
    entry.exists = true;
    entry.link = S_ISLNK(st.st_mode);
    entry.link_owner = st.st_uid;
    entry.target = st;
    if (entry.link && ::stat(path, &entry.target) != 0) {
        error = errno == ENOENT ? std::string("it is a symbolic link to nothing")
                                : std::string("its symbolic link: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Opens what was looked at, without waiting (a named pipe put there since must not hang us) and
// without following a link that was not there when it was looked at; then makes sure that the
// file opened is the one that was judged.
bool open_judged(const char* path, const Entry& entry, Descriptor& file, std::string& error) {
    file.fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (entry.link ? 0 : O_NOFOLLOW));
    if (file.fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0 || opened.st_dev != entry.target.st_dev ||
        opened.st_ino != entry.target.st_ino) {
        error = "it was replaced while it was opened";
        return false;
    }
    return true;
}

} // namespace

OwnFileRead read_own_file(const char* path, std::int64_t max_bytes, std::string& bytes, std::string& error) {
    Entry entry;
    if (!look(path, entry, error)) {
        return OwnFileRead::refused;
    }
    if (!entry.exists) {
        return OwnFileRead::absent;
    }
    if (const auto why = not_own(entry)) {
        error = *why;
        return OwnFileRead::refused;
    }
    if (const auto why = writable_by_others(path, entry)) {
        error = *why;
        return OwnFileRead::refused;
    }
    if (entry.target.st_size > max_bytes) {
        error = size_refusal(entry.target.st_size, max_bytes);
        return OwnFileRead::refused;
    }
    Descriptor file;
    if (!open_judged(path, entry, file, error)) {
        return OwnFileRead::refused;
    }
    // One byte more than the bound may hold tells a file that has grown since it was judged.
    bytes.assign(static_cast<size_t>(max_bytes) + 1, '\0');
    size_t size = 0;
    while (size < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + size, bytes.size() - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = std::strerror(errno);
            return OwnFileRead::refused;
        }
        if (n == 0) {
            break;
        }
        size += static_cast<size_t>(n);
    }
    if (size > static_cast<size_t>(max_bytes)) {
        error = growth_refusal(max_bytes);
        return OwnFileRead::refused;
    }
    bytes.resize(size);
    return OwnFileRead::read;
}

bool may_replace_own_file(const char* path, std::string& error) {
    // QSaveFile follows links, and would create the file a dangling one names: only this user's
    // own file is replaced, through a link only when the link is this user's too.
    Entry entry;
    if (!look(path, entry, error)) {
        return false;
    }
    if (!entry.exists) {
        return true;
    }
    if (const auto why = not_own(entry)) {
        error = *why;
        return false;
    }
    Descriptor old;
    return open_judged(path, entry, old, error);
}

bool make_owner_only(QSaveFile& file, std::string& error) {
    // The process umask is left alone, so files that other threads create meanwhile keep their
    // mode, and the old file is untouched until the rename replaces it.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

#endif

} // namespace ws_server
