// Host: the requests about the host itself (its statistics and its folders).
#include "host.h"

#include <algorithm>
#include <set>

#include "host_internal.h"

namespace vtsim {

namespace {

// The frame rate reported in statistics. Nothing here runs at this rate.
constexpr int FRAME_RATE = 60;

} // namespace

// Reports StatisticsResponse. Window size, fullscreen and startedWithSteam are fixed values.
void Host::statistics(Session& session, const Request& request) {
    // A set of (pluginName, pluginDeveloper) pairs, so several tokens for the same plugin count as
    // one allowed plugin.
    std::set<std::pair<std::string, std::string>> allowed;
    for (const auto& [token, owner] : tokens_)
        allowed.emplace(owner.pluginName, owner.pluginDeveloper);
    // Counts only authenticated sessions, not every open connection.
    const auto connected = std::count_if(sessions_.begin(), sessions_.end(),
                                         [](const auto& entry) { return entry.second->authenticated; });
    respond(session, request, "StatisticsResponse",
            Json{{"uptime", uptime_.elapsed()},
                 {"framerate", FRAME_RATE},
                 {"vTubeStudioVersion", VTS_VERSION},
                 {"allowedPlugins", allowed.size()},
                 {"connectedPlugins", connected},
                 {"startedWithSteam", true},
                 {"windowWidth", 1920},
                 {"windowHeight", 1080},
                 {"windowIsFullscreen", false}});
}

// Answers with fixed folder names, the same on every call.
void Host::folderInfo(Session& session, const Request& request) {
    respond(session, request, "VTSFolderInfoResponse",
            Json{{"models", "Live2DModels"},
                 {"backgrounds", "Backgrounds"},
                 {"items", "Items"},
                 {"config", "Config"},
                 {"logs", "Logs"},
                 {"backup", "Backup"}});
}

} // namespace vtsim
