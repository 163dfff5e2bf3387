// The envelope, request checks, tokens and authentication.
#include "harness.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QImageWriter>
#include <QRegularExpression>

using namespace simtest;

namespace {

// The exact reason a successful AuthenticationRequest must carry; every refusal must give a
// different one.
const char* const VALID_REASON = "Token valid. The plugin is authenticated for the duration of this session.";

// Accepts only lowercase hex in 8-4-4-4-12 groups, so an uppercase UUID fails. The static regex is
// compiled once per run.
bool is_uuid(const std::string& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(QString::fromStdString(text)).hasMatch();
}

// Encodes a solid-colour image in the given Qt format and returns it as base64. A format Qt cannot
// write is reported as a non-fatal failure, and whatever bytes were written are still returned.
std::string image_base64(const char* format, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes.toBase64().toStdString();
}

} // namespace

// A requestID sent in a request is echoed back; a request without one gets a fresh UUID.
TEST(Envelope, EchoesTheRequestIdOrMakesUpAUuid) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client client;
    ASSERT_TRUE(client.open(sim.port()));

    // before and after bracket every reply, so each timestamp must be a millisecond epoch time
    // within that window.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    client.sendText(envelope("APIStateRequest", nullptr, "abc-1").dump());
    const Json echoed = client.waitForType("APIStateResponse");
    // Two raw requests with no requestID member, sent as literal text so the envelope helper
    // cannot add one.
    for (int i = 0; i < 2; ++i)
        client.sendText(
            R"({"apiName":"VTubeStudioPublicAPI","apiVersion":"1.0","messageType":"APIStateRequest"})");
    ASSERT_TRUE(wait_for([&] { return client.ofType("APIStateResponse").size() == 3; }));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const auto replies = client.ofType("APIStateResponse");

    EXPECT_EQ(echoed["requestID"], "abc-1");
    // replies[0] is the echoed reply; the other two must carry generated UUIDs that differ from
    // each other.
    const std::string first = replies[1]["requestID"];
    const std::string second = replies[2]["requestID"];
    EXPECT_TRUE(is_uuid(first)) << first;
    EXPECT_TRUE(is_uuid(second)) << second;
    EXPECT_NE(first, second);
    for (const Json& reply : replies) {
        // Every reply, refused or not, must have exactly these six envelope members.
        EXPECT_EQ(member_names(reply), (std::vector<std::string>{"apiName", "apiVersion", "timestamp",
                                                                 "messageType", "requestID", "data"}));
        EXPECT_EQ(reply["apiName"], "VTubeStudioPublicAPI");
        EXPECT_EQ(reply["apiVersion"], "1.0");
        ASSERT_TRUE(reply["timestamp"].is_number_integer());
        EXPECT_GE(reply["timestamp"].get<qint64>(), before);
        EXPECT_LE(reply["timestamp"].get<qint64>(), after);
        // The version is copied from the reply itself, so the equality pins the other two members;
        // its type is checked on the next line.
        EXPECT_EQ(reply["data"], (Json{{"active", true},
                                       {"vTubeStudioVersion", reply["data"]["vTubeStudioVersion"]},
                                       {"currentSessionAuthenticated", false}}));
        EXPECT_TRUE(reply["data"]["vTubeStudioVersion"].is_string());
    }
}

TEST(Envelope, RefusesBadRequestsAndStaysOpen) {
    struct Case {
        const char* what;
        std::string text;
        int errorID;
        bool echoesID; // the request carries the valid requestID "r1"
    };
    // The shared apiName and apiVersion members that make an envelope valid, so each case below
    // varies only one thing.
    const std::string ok = R"("apiName":"VTubeStudioPublicAPI","apiVersion":"1.0")";
    // echoesID is false when no usable requestID reaches the check: unparseable text, an array, or
    // a bad requestID. A wrong apiName or apiVersion still echoes "r1", so the requestID is read
    // even when the request is refused.
    const std::vector<Case> cases = {
        {"not JSON", R"({"apiName":"VTubeStudioPublicAPI",)", 2, false},
        {"an array", R"([1, 2])", 3, false},
        {"wrong apiName",
         R"({"apiName":"VTS","apiVersion":"1.0","requestID":"r1","messageType":"APIStateRequest"})", 3, true},
        {"no apiName", R"({"apiVersion":"1.0","requestID":"r1","messageType":"APIStateRequest"})", 3, true},
        {"wrong apiVersion",
         R"({"apiName":"VTubeStudioPublicAPI","apiVersion":"2.0","requestID":"r1","messageType":"APIStateRequest"})",
         4, true},
        {"requestID too long",
         "{" + ok + R"(,"requestID":")" + std::string(65, 'x') + R"(","messageType":"APIStateRequest"})", 5,
         false},
        {"requestID empty", "{" + ok + R"(,"requestID":"","messageType":"APIStateRequest"})", 5, false},
        {"requestID not ASCII", "{" + ok + R"(,"requestID":"caf\u00e9","messageType":"APIStateRequest"})", 5,
         false},
        {"requestID a number", "{" + ok + R"(,"requestID":12,"messageType":"APIStateRequest"})", 5, false},
        {"no messageType", "{" + ok + R"(,"requestID":"r1"})", 6, true},
        {"empty messageType", "{" + ok + R"(,"requestID":"r1","messageType":""})", 6, true},
        {"unknown messageType", "{" + ok + R"(,"requestID":"r1","messageType":"HoverboardRequest"})", 7,
         true},
        {"not yet authenticated", "{" + ok + R"(,"requestID":"r1","messageType":"AvailableModelsRequest"})",
         8, true},
    };
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client client;
    ASSERT_TRUE(client.open(sim.port()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only messages after this index are searched, so an APIError from an earlier case cannot
        // satisfy this one.
        const size_t from = client.received();
        client.sendText(c.text);
        const Json reply = client.waitForType("APIError", from);
        ASSERT_TRUE(reply.is_object());
        EXPECT_EQ(reply["data"]["errorID"], c.errorID);
        EXPECT_TRUE(reply["data"]["message"].is_string() && !reply["data"]["message"].empty());
        if (c.echoesID) {
            EXPECT_EQ(reply["requestID"], "r1");
        } else {
            EXPECT_TRUE(is_uuid(reply["requestID"])) << reply["requestID"];
        }
        // Error 8 must carry this exact message, including the list of requests allowed before
        // authentication.
        if (c.errorID == 8) {
            EXPECT_EQ(
                reply["data"]["message"],
                "Current session is not authenticated. The only requests you can send without authenticating "
                "are: [APIStateRequest, AuthenticationTokenRequest, AuthenticationRequest]");
        }
    }
    // After every refusal the connection must still be open and still answer requests.
    EXPECT_EQ(error_of(client.request("APIStateRequest")), "APIStateResponse");
    EXPECT_EQ(client.socket().state(), QAbstractSocket::ConnectedState);
}

// A request in a binary frame is handled like a text one, but every reply goes out as a text
// frame.
TEST(Envelope, AnswersBinaryFramesWithText) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client client;
    ASSERT_TRUE(client.open(sim.port()));
    client.sendBinary(envelope("APIStateRequest", Json::object(), "bin-1").dump());
    const Json reply = client.waitForType("APIStateResponse");
    EXPECT_EQ(reply["requestID"], "bin-1");
    // Binary payloads must be UTF-8 (text frames are, by the WebSocket rules).
    client.sendBinary("{\"apiName\":\"\xff\xfe\"}");
    EXPECT_EQ(client.waitForType("APIError")["data"]["errorID"], 2);
    EXPECT_EQ(client.binaryFramesReceived(), 0);
}

// A token is tied to the plugin's name and developer, not to the session that asked for it, while
// being authenticated belongs to one session only.
TEST(Token, AGrantedTokenAuthenticatesEverySessionOfThatPlugin) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client first;
    ASSERT_TRUE(first.open(sim.port()));
    const Json granted =
        first.request("AuthenticationTokenRequest", {{"pluginName", PLUGIN}, {"pluginDeveloper", DEVELOPER}});
    ASSERT_EQ(error_of(granted), "AuthenticationTokenResponse");
    const std::string token = granted["data"]["authenticationToken"];
    // The token must be exactly 64 lowercase hex characters.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromStdString(token)).hasMatch())
        << token;
    // Being granted a token does not authenticate the session.
    EXPECT_EQ(first.request("APIStateRequest")["data"]["currentSessionAuthenticated"], false);
    EXPECT_EQ(error_of(first.request("AvailableModelsRequest")), "APIError 8");

    const Json credentials{
        {"pluginName", PLUGIN}, {"pluginDeveloper", DEVELOPER}, {"authenticationToken", token}};
    const Json accepted = first.request("AuthenticationRequest", credentials);
    ASSERT_EQ(error_of(accepted), "AuthenticationResponse");
    EXPECT_EQ(accepted["data"], (Json{{"authenticated", true}, {"reason", VALID_REASON}}));
    EXPECT_EQ(first.request("APIStateRequest")["data"]["currentSessionAuthenticated"], true);
    EXPECT_EQ(error_of(first.request("AvailableModelsRequest")), "AvailableModelsResponse");

    // Authentication belongs to the session; the token is good for any session.
    Client second;
    ASSERT_TRUE(second.open(sim.port()));
    EXPECT_EQ(second.request("APIStateRequest")["data"]["currentSessionAuthenticated"], false);
    EXPECT_EQ(error_of(second.request("CurrentModelRequest")), "APIError 8");
    EXPECT_EQ(second.request("AuthenticationRequest", credentials)["data"]["authenticated"], true);
    EXPECT_EQ(error_of(second.request("CurrentModelRequest")), "CurrentModelResponse");

    // A new token request gives a new token; the test does not check whether the earlier token
    // still works.
    const Json again = second.request("AuthenticationTokenRequest",
                                      {{"pluginName", PLUGIN}, {"pluginDeveloper", DEVELOPER}});
    EXPECT_NE(again["data"]["authenticationToken"], token);
}

TEST(Token, ChecksNamesAndIcon) {
    const std::string png = image_base64("PNG", 128, 128);
    struct Case {
        const char* what;
        Json data;
        std::string expected;
    };
    // Starts from valid names; a null value removes that member, and any other value replaces or
    // adds it.
    const auto with = [](Json changes) {
        Json data{{"pluginName", PLUGIN}, {"pluginDeveloper", DEVELOPER}};
        for (const auto& item : changes.items())
            if (item.value().is_null())
                data.erase(item.key());
            else
                data[item.key()] = item.value();
        return data;
    };
    const std::string granted = "AuthenticationTokenResponse";
    // 32 characters of two bytes each, 64 bytes in UTF-8. Names are limited to 3..32 characters,
    // not bytes: "Läü" is three characters in five bytes and passes, while this string plus "a"
    // has 33 characters and fails.
    std::string umlauts32;
    for (int i = 0; i < 32; ++i)
        umlauts32 += "ä";
    // Name faults give 52 and developer faults give 53. Every icon that is not a decodable 128x128
    // PNG gives 54: wrong size, BMP, invalid base64, base64 of non-image bytes, a truncated PNG,
    // or a non-string.
    const std::vector<Case> cases = {
        {"plain names", with({}), granted},
        {"three characters, five bytes", with({{"pluginName", "Läü"}}), granted},
        {"32 two-byte characters", with({{"pluginDeveloper", umlauts32}}), granted},
        {"32 characters", with({{"pluginName", std::string(32, 'n')}}), granted},
        {"name of two characters", with({{"pluginName", "ab"}}), "APIError 52"},
        {"name of 33 characters", with({{"pluginName", std::string(33, 'n')}}), "APIError 52"},
        {"name missing", with({{"pluginName", nullptr}}), "APIError 52"},
        {"name not a string", with({{"pluginName", 1234}}), "APIError 52"},
        {"developer of two characters", with({{"pluginDeveloper", "xy"}}), "APIError 53"},
        {"developer of 33 characters", with({{"pluginDeveloper", umlauts32 + "a"}}), "APIError 53"},
        {"developer missing", with({{"pluginDeveloper", nullptr}}), "APIError 53"},
        {"PNG icon 128x128", with({{"pluginIcon", png}}), granted},
        {"PNG icon 64x64", with({{"pluginIcon", image_base64("PNG", 64, 64)}}), "APIError 54"},
        {"PNG icon 128x64", with({{"pluginIcon", image_base64("PNG", 128, 64)}}), "APIError 54"},
        {"BMP icon 128x128", with({{"pluginIcon", image_base64("BMP", 128, 128)}}), "APIError 54"},
        {"icon not base64", with({{"pluginIcon", "@@not base64@@"}}), "APIError 54"},
        {"icon base64 of text", with({{"pluginIcon", "aGVsbG8gd29ybGQ="}}), "APIError 54"},
        {"icon PNG cut short", with({{"pluginIcon", png.substr(0, 20)}}), "APIError 54"},
        {"icon not a string", with({{"pluginIcon", 7}}), "APIError 54"},
    };
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client client;
    ASSERT_TRUE(client.open(sim.port()));
    for (const Case& c : cases)
        EXPECT_EQ(error_of(client.request("AuthenticationTokenRequest", c.data)), c.expected) << c.what;
}

// JPEG icons as Qt's own encoder writes them: the Qt for Windows that this machine cross-builds
// with has no JPEG image plugin, so there the cases cannot be made (a Windows Qt from the Qt
// installer, or MSYS2's, has it).
TEST(Token, ChecksJpegIcons) {
    // Without a JPEG writer in this Qt the test is skipped rather than failed.
    if (!QImageWriter::supportedImageFormats().contains("jpeg")) {
        GTEST_SKIP() << "this Qt has no JPEG image plugin to write the icons with";
    }
    // Only exactly 128x128 is accepted: each refused case is off in width or in height.
    const struct {
        const char* what;
        int width, height;
        std::string expected;
    } cases[] = {
        {"JPEG icon 128x128", 128, 128, "AuthenticationTokenResponse"},
        {"JPEG icon 100x128", 100, 128, "APIError 54"},
        {"JPEG icon 128x127", 128, 127, "APIError 54"},
    };
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client client;
    ASSERT_TRUE(client.open(sim.port()));
    for (const auto& c : cases) {
        const Json data{{"pluginName", PLUGIN},
                        {"pluginDeveloper", DEVELOPER},
                        {"pluginIcon", image_base64("JPG", c.width, c.height)}};
        EXPECT_EQ(error_of(client.request("AuthenticationTokenRequest", data)), c.expected) << c.what;
    }
}

// With --deny-token every well-formed token request is refused with error 50.
TEST(Token, DenyTokenRefusesEveryTokenRequest) {
    Simulator sim;
    ASSERT_TRUE(sim.start({"--deny-token"}));
    Client client;
    ASSERT_TRUE(client.open(sim.port()));
    const Json reply = client.request("AuthenticationTokenRequest",
                                      {{"pluginName", PLUGIN}, {"pluginDeveloper", DEVELOPER}});
    ASSERT_EQ(error_of(reply), "APIError 50");
    EXPECT_EQ(reply["data"]["message"], "User has denied API access for your plugin.");
    // Bad names are still reported as such.
    EXPECT_EQ(error_of(client.request("AuthenticationTokenRequest",
                                      {{"pluginName", "x"}, {"pluginDeveloper", DEVELOPER}})),
              "APIError 52");
}

// A wrong token, or a right token with another plugin name or developer, is answered with
// authenticated false rather than an APIError.
TEST(Authentication, RefusesOtherTokensAndOtherPlugins) {
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client client;
    ASSERT_TRUE(client.open(sim.port()));
    const std::string token = client.request(
        "AuthenticationTokenRequest",
        {{"pluginName", PLUGIN}, {"pluginDeveloper", DEVELOPER}})["data"]["authenticationToken"];
    // Ensures a real token came back before its uppercase copy is made.
    ASSERT_EQ(token.size(), 64u);
    // Uppercasing the token tests that tokens are compared case-sensitively.
    std::string upper = token;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    const std::vector<std::pair<const char*, Json>> cases = {
        {"made-up token",
         {{"pluginName", PLUGIN},
          {"pluginDeveloper", DEVELOPER},
          {"authenticationToken", std::string(64, 'a')}}},
        {"token in upper case",
         {{"pluginName", PLUGIN}, {"pluginDeveloper", DEVELOPER}, {"authenticationToken", upper}}},
        {"other plugin name",
         {{"pluginName", "Other Plugin"}, {"pluginDeveloper", DEVELOPER}, {"authenticationToken", token}}},
        {"other developer",
         {{"pluginName", PLUGIN}, {"pluginDeveloper", "Other Team"}, {"authenticationToken", token}}},
    };
    for (const auto& [what, data] : cases) {
        SCOPED_TRACE(what);
        const Json reply = client.request("AuthenticationRequest", data);
        ASSERT_EQ(error_of(reply), "AuthenticationResponse");
        EXPECT_EQ(reply["data"]["authenticated"], false);
        EXPECT_TRUE(reply["data"]["reason"].is_string());
        EXPECT_NE(reply["data"]["reason"], VALID_REASON);
        // After each refusal the session must still be unauthenticated.
        EXPECT_EQ(error_of(client.request("AvailableModelsRequest")), "APIError 8");
    }
}

TEST(Authentication, MissingMembersAreErrors) {
    // A token that is missing or not a string gives 100, a missing name 101 and a missing
    // developer 102. The cases with token "abc" show that the member checks come before the token
    // is verified.
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"pluginName", PLUGIN}, {"pluginDeveloper", DEVELOPER}}, "APIError 100"},
        {{{"pluginName", PLUGIN}, {"pluginDeveloper", DEVELOPER}, {"authenticationToken", 5}},
         "APIError 100"},
        {{{"pluginDeveloper", DEVELOPER}, {"authenticationToken", "abc"}}, "APIError 101"},
        {{{"pluginName", PLUGIN}, {"authenticationToken", "abc"}}, "APIError 102"},
    };
    Simulator sim;
    ASSERT_TRUE(sim.start());
    Client client;
    ASSERT_TRUE(client.open(sim.port()));
    for (const auto& [data, expected] : cases)
        EXPECT_EQ(error_of(client.request("AuthenticationRequest", data)), expected) << data.dump();
}
