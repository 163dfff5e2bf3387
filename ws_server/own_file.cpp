#include "own_file.h"

#include <QFileDevice>
#include <cerrno>
#include <cstdio>
#include <cstring>

// Windows has no file modes: who may change a file there is its access control list. The file is
// read when it is a regular file of at most the bound, owned by the user (or the system or the
// administrators), and its list lets no one else write it, as OpenSSH for Windows judges its key
// files; a save gives the new file a protected list that grants the user alone, before anything is
// written to it. POSIX systems (Linux, macOS) judge the file as ssh judges its own: owner, mode and
// kind, through lstat and fstat. A folder is judged the same way, where writing includes removing
// what it holds (on Windows its list's FILE_DELETE_CHILD too); the log is judged as the file is read.
#if defined(_WIN32)
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <vector>
#include <windows.h>
// These build on windows.h.
#include <aclapi.h>
#include <io.h>
#include <sddl.h>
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

// Windows: what QFileInfo tells of the file, and its access control list (see the top of this file);
// POSIX: owner, mode and kind.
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

// The system's text for an error code, without its line break.
std::string error_text(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length > 0 ? QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed()
                                 : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return message.toStdString();
}

// Memory that the security functions allocate, freed with LocalFree.
struct LocalMemory {
    void* memory = nullptr;
    ~LocalMemory() { LocalFree(memory); }
};

// The security identifier of the user `process` runs as; empty when it cannot be read.
std::vector<unsigned char> user_of(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool read = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!read) {
        return {};
    }
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<unsigned char> copy(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

// The user this process runs as.
std::vector<unsigned char> current_user() {
    return user_of(GetCurrentProcess());
}

// The user, the system and the administrators may change any file of the user's: as OpenSSH for
// Windows judges its key files, only others' write access makes a file untrustworthy.
bool trusted(PSID sid, PSID user) {
    return EqualSid(sid, user) || IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// A security identifier as the access control list shows it: the account's name, or S-1-….
std::string name_of(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
        return QString::fromWCharArray(name, static_cast<qsizetype>(name_size)).toStdString();
    }
    LocalMemory text;
    if (ConvertSidToStringSidW(sid, reinterpret_cast<wchar_t**>(&text.memory))) {
        return QString::fromWCharArray(static_cast<const wchar_t*>(text.memory)).toStdString();
    }
    return "another account";
}

// Why others could change the file, by its owner and access control list, or nothing. `also` is
// what else counts as writing (a folder's: removing what it holds).
std::string writable_by_others(const char* path, ACCESS_MASK also = 0) {
    const std::wstring name = QString::fromUtf8(path).toStdWString();
    PSID owner = nullptr;
    PACL dacl = nullptr;
    LocalMemory descriptor;
    const DWORD read = GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                             nullptr, &dacl, nullptr, &descriptor.memory);
    if (read != ERROR_SUCCESS) {
        return "its permissions cannot be read (" + error_text(read) + ")";
    }
    std::vector<unsigned char> user = current_user();
    if (user.empty()) {
        return "this user's account cannot be read (" + error_text(GetLastError()) + ")";
    }
    const std::string remedy = std::string("; icacls ") + path + " /inheritance:r /grant:r %USERNAME%:F";
    if (owner && !trusted(owner, user.data())) {
        return "it belongs to another user (" + name_of(owner) + ")";
    }
    if (!dacl) {
        return "it may be written by others (it has no access control list" + remedy + ")";
    }
    const ACCESS_MASK write_access =
        FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | also;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        // An entry that is only inherited (by what a folder will hold) grants nothing on the object itself.
        if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & write_access) != 0 && !trusted(sid, user.data())) {
            return "it may be written by others (its access control list lets " + name_of(sid) + " write it" +
                   remedy + ")";
        }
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
    if (error.empty()) {
        error = writable_by_others(path);
    }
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

bool open_own_file_to_append(const char* path, QFile& file, std::string& error) {
    // Judged as it is read, then opened; a new file gets the owner-only list below.
    const QString name = QString::fromUtf8(path);
    const QFileInfo info(name);
    if (info.exists() || info.isSymLink()) {
        error = not_regular(info);
        if (error.empty()) {
            error = writable_by_others(path);
        }
        if (!error.empty()) {
            return false;
        }
    }
    file.setFileName(name);
    if (!file.open(QIODevice::Append | QIODevice::Text, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        error = file.errorString().toStdString();
        return false;
    }
    if (!make_owner_only(file, error)) {
        file.close();
        return false;
    }
    return true;
}

bool rename_over(const char* from, const char* to, std::string& error) {
    const std::wstring source = QString::fromUtf8(from).toStdWString();
    const std::wstring target = QString::fromUtf8(to).toStdWString();
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = error_text(GetLastError());
        return false;
    }
    return true;
}

std::string not_own_folder(const char* path) {
    const QFileInfo info(QString::fromUtf8(path));
    if (info.isSymLink() || info.isJunction()) {
        return "it is a link, not a folder";
    }
    if (!info.isDir()) {
        return info.exists() ? "it is not a folder" : "it is not there";
    }
    return writable_by_others(path, FILE_DELETE_CHILD);
}

bool process_of_this_user(unsigned long pid, std::string& error) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    std::vector<unsigned char> user;
    if (process) {
        user = user_of(process);
        CloseHandle(process);
    }
    if (user.empty()) {
        error = "its user cannot be read (" + error_text(GetLastError()) + ")";
        return false;
    }
    std::vector<unsigned char> me = current_user();
    if (me.empty() || !EqualSid(user.data(), me.data())) {
        error = "it is another user's (" + name_of(user.data()) + ")";
        return false;
    }
    return true;
}

bool make_owner_only(QFileDevice& file, std::string& error) {
    // The file by its handle (a save's temporary file, which it renames over the old one): a protected access
    // control list (nothing inherited from the folder) with one entry, the user's full access.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    wchar_t path[32768];
    const DWORD length = GetFinalPathNameByHandleW(handle, path, 32768, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= 32768) {
        error = error_text(GetLastError());
        return false;
    }
    std::vector<unsigned char> user = current_user();
    if (user.empty()) {
        error = error_text(GetLastError());
        return false;
    }
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + static_cast<DWORD>(user.size());
    std::vector<unsigned char> acl(acl_size);
    const auto dacl = reinterpret_cast<PACL>(acl.data());
    if (!InitializeAcl(dacl, acl_size, ACL_REVISION) ||
        !AddAccessAllowedAce(dacl, ACL_REVISION, FILE_ALL_ACCESS, user.data())) {
        error = error_text(GetLastError());
        return false;
    }
    const DWORD set = SetNamedSecurityInfoW(path, SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, dacl, nullptr);
    if (set != ERROR_SUCCESS) {
        error = error_text(set);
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

// What a file that is not of the kind wanted is.
const char* kind_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return "a regular file";
    }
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

// Why the entry is not this user's own regular file, or folder (through this user's own link), or
// nothing.
std::optional<std::string> not_own(const Entry& entry, bool folder = false) {
    const uid_t me = ::geteuid();
    if (entry.link && entry.link_owner != me) {
        return "it is a symbolic link of another user (uid " + std::to_string(entry.link_owner) + ")";
    }
    const std::string it = entry.link ? "what its symbolic link names" : "it";
    const struct stat& st = entry.target;
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        return it + " is " + kind_of(st.st_mode) + (folder ? ", not a folder" : ", not a regular file");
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
bool open_judged(const char* path, const Entry& entry, Descriptor& file, std::string& error,
                 int access = O_RDONLY) {
    file.fd = ::open(path, access | O_NONBLOCK | O_CLOEXEC | (entry.link ? 0 : O_NOFOLLOW));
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

bool open_own_file_to_append(const char* path, QFile& file, std::string& error) {
    Entry entry;
    if (!look(path, entry, error)) {
        return false;
    }
    Descriptor opened;
    if (!entry.exists) {
        // Made here, owner-only; a file or link put there meanwhile fails the exclusive creation.
        opened.fd =
            ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (opened.fd < 0) {
            error = std::strerror(errno);
            return false;
        }
    } else {
        std::optional<std::string> why = not_own(entry);
        if (!why) {
            why = writable_by_others(path, entry);
        }
        if (why) {
            error = *why;
            return false;
        }
        if (!open_judged(path, entry, opened, error, O_WRONLY | O_APPEND)) {
            return false;
        }
    }
    if (::fchmod(opened.fd, S_IRUSR | S_IWUSR) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!file.open(opened.fd, QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        error = file.errorString().toStdString();
        return false;
    }
    opened.fd = -1; // the file's now
    return true;
}

bool rename_over(const char* from, const char* to, std::string& error) {
    // rename() replaces the name `to`, whatever stands there, and never follows a link.
    if (std::rename(from, to) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

std::string not_own_folder(const char* path) {
    Entry entry;
    std::string error;
    if (!look(path, entry, error)) {
        return error;
    }
    if (!entry.exists) {
        return "it is not there";
    }
    if (const auto why = not_own(entry, true)) {
        return *why;
    }
    if (const auto why = writable_by_others(path, entry)) {
        return *why;
    }
    return {};
}

bool make_owner_only(QFileDevice& file, std::string& error) {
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
