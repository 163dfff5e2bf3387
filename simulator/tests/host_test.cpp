// The host itself: its statistics, its folders, and the requests it does not simulate.
#include "harness.h"

using namespace simtest;

// Four sessions: first and again authenticate as the same plugin, other only gets a token for a
// second plugin, and stranger never authenticates. So allowedPlugins is expected to count plugins
// holding a token (PLUGIN and Other Plugin), and connectedPlugins to count authenticated sessions
// (first and again).
TEST(Host, StatisticsCountAllowedAndConnectedPlugins) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client first;
    Client again;    // the same plugin in a second session, with a second token
    Client other;    // another plugin
    Client stranger; // connected, never authenticated
    for (Client* client : {&first, &again, &other, &stranger})
        ASSERT_TRUE(client->open(sim.port()));
    ASSERT_FALSE(first.authenticate().empty());
    ASSERT_FALSE(again.authenticate().empty());
    const Json token = other.request("AuthenticationTokenRequest",
                                     {{"pluginName", "Other Plugin"}, {"pluginDeveloper", DEVELOPER}});
    ASSERT_EQ(error_of(token), "AuthenticationTokenResponse");
    // A session that has not authenticated is refused with error 8; the same holds for
    // VTSFolderInfoRequest in the next test.
    EXPECT_EQ(error_of(stranger.request("StatisticsRequest")), "APIError 8");

    const Json stats = first.request("StatisticsRequest");
    ASSERT_EQ(error_of(stats), "StatisticsResponse");
    const Json& data = stats["data"];
    // Json is ordered_json, so member_names gives the members in the order the reply carried them,
    // and this checks their order as well as the set.
    EXPECT_EQ(member_names(data),
              (std::vector<std::string>{"uptime", "framerate", "vTubeStudioVersion", "allowedPlugins",
                                        "connectedPlugins", "startedWithSteam", "windowWidth", "windowHeight",
                                        "windowIsFullscreen"}));
    EXPECT_EQ(data["allowedPlugins"], 2);   // two plugins hold tokens
    EXPECT_EQ(data["connectedPlugins"], 2); // two sessions are authenticated
    EXPECT_EQ(data["framerate"], 60);
    EXPECT_EQ(data["vTubeStudioVersion"], first.request("APIStateRequest")["data"]["vTubeStudioVersion"]);
    EXPECT_TRUE(data["startedWithSteam"].is_boolean());
    EXPECT_GT(data["windowWidth"].get<int>(), 0);
    EXPECT_GT(data["windowHeight"].get<int>(), 0);
    EXPECT_EQ(data["windowIsFullscreen"], false);
    ASSERT_TRUE(data["uptime"].is_number_integer());

    // The other plugin authenticates; the first one leaves.
    ASSERT_EQ(other.request(
                  "AuthenticationRequest",
                  {{"pluginName", "Other Plugin"},
                   {"pluginDeveloper", DEVELOPER},
                   {"authenticationToken", token["data"]["authenticationToken"]}})["data"]["authenticated"],
              true);
    // Once other authenticates there are three authenticated sessions until the host sees first
    // close. The close reaches the host asynchronously, so the statistics are polled until the
    // count falls back to two (again and other).
    first.socket().close();
    ASSERT_TRUE(wait_for([&] { return first.socket().state() == QAbstractSocket::UnconnectedState; }));
    Json later;
    ASSERT_TRUE(wait_for([&] {
        later = again.request("StatisticsRequest");
        return later["data"]["connectedPlugins"] == 2;
    }));
    // Still two plugins with tokens: the session that closed belonged to PLUGIN, which again also
    // uses.
    EXPECT_EQ(later["data"]["allowedPlugins"], 2);
    // Uptime is a whole number and may not go backwards between the two replies.
    EXPECT_GE(later["data"]["uptime"].get<qint64>(), data["uptime"].get<qint64>());
}

TEST(Host, FolderInfoNamesTheDocumentedFolders) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client client;
    ASSERT_TRUE(client.open(sim.port()));
    // Before authentication the request is refused with error 8.
    EXPECT_EQ(error_of(client.request("VTSFolderInfoRequest")), "APIError 8");
    ASSERT_FALSE(client.authenticate().empty());
    const Json reply = client.request("VTSFolderInfoRequest");
    ASSERT_EQ(error_of(reply), "VTSFolderInfoResponse");
    EXPECT_EQ(reply["data"], (Json{{"models", "Live2DModels"},
                                   {"backgrounds", "Backgrounds"},
                                   {"items", "Items"},
                                   {"config", "Config"},
                                   {"logs", "Logs"},
                                   {"backup", "Backup"}}));
}

TEST(Host, RequestsItDoesNotSimulateAreUnknown) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));
    // Each of these request types is answered with error 7. The APIStateRequest after them shows
    // that the session still answers normally after the refusals.
    for (const char* type : {"MoveModelRequest", "ItemLoadRequest", "ItemUnloadRequest", "ColorTintRequest",
                             "ArtMeshListRequest", "InjectParameterDataRequest", "PermissionRequest"})
        EXPECT_EQ(error_of(client.request(type)), "APIError 7") << type;
    EXPECT_EQ(error_of(client.request("APIStateRequest")), "APIStateResponse");
}
