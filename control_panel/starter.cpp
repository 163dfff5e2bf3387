#include "starter.h"

#include "config.h"
#include "own_file.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

// Linux: the desktop entry starts quorvex-launch, which changes into ~/.local/share/quorvex first,
// so the program itself never moves. Windows: a console program started from Explorer gets a
// console of its own, which no shell shares; it then moves into %LOCALAPPDATA%\Quorvex. macOS: an
// app started from the Finder runs in "/", where it cannot write its file; it then moves into
// ~/Library/Application Support/Quorvex (compiled nowhere here: see .github/workflows/build.yml).
#if defined(_WIN32)
#include <windows.h>
// These build on windows.h.
#include <knownfolders.h>
#include <shlobj.h>
#endif

namespace control_panel {

namespace {

[[maybe_unused]] void enter(const std::filesystem::path& folder) {
    const QByteArray name = QString::fromStdWString(folder.wstring()).toUtf8();
    std::error_code error;
    if (std::filesystem::create_directories(folder, error)) {
        // The user's alone, as quorvex-launch makes its folder (Windows: the folder inherits the
        // user's profile's permissions, and the file gets an owner-only list of its own).
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
        error.clear();
    }
    if (!error) {
        // A folder that is there already is used only when it is the user's alone: another user
        // who made it, or who may write in it, could take plugin_config.json away or put one there.
        if (const std::string why = ws_server::not_own_folder(name.constData()); !why.empty()) {
            std::fprintf(stderr, "Cannot use the folder %s: %s\n", name.constData(), why.c_str());
            std::exit(1);
        }
        std::filesystem::current_path(folder, error);
    }
    if (error) {
        std::fprintf(stderr, "Cannot use the folder %s: %s\n", name.constData(), error.message().c_str());
        return;
    }
    // The first start there: the streamer's settings, as quorvex-launch writes them on Linux.
    const QFileInfo config(QString::fromUtf8(ws_server::CONFIG_FILE));
    std::string why;
    if (!config.exists() && !config.isSymLink() &&
        !ws_server::create_config(ws_server::FIRST_START_CONFIG, why)) {
        std::fprintf(stderr, "Cannot write %s: %s\n", ws_server::CONFIG_FILE, why.c_str());
    }
}

} // namespace

void enter_users_folder() {
    // Windows and macOS, as the top of this file says; Linux: nothing (quorvex-launch did it).
#if defined(_WIN32)
    // The console's processes: this one alone when Explorer made the console for it; a terminal's
    // shell shares it; none when there is no console (a program's child with redirected output).
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) {
        return;
    }
    PWSTR local = nullptr;
    const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local);
    const std::filesystem::path base =
        SUCCEEDED(found) ? std::filesystem::path(local) : std::filesystem::path();
    CoTaskMemFree(local);
    if (base.empty()) {
        std::fputs("Cannot find the folder LOCALAPPDATA: staying in the working directory\n", stderr);
        return;
    }
    enter(base / L"Quorvex");
#elif defined(__APPLE__)
    std::error_code error;
    const char* home = std::getenv("HOME");
    if (std::filesystem::current_path(error) == "/" && home && *home == '/') {
        enter(std::filesystem::path(home) / "Library" / "Application Support" / "Quorvex");
    }
#endif
}

} // namespace control_panel
