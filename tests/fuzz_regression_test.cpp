// Inputs found by the fuzz targets in fuzz/, each once a crash, kept here as ordinary tests.
#include "client_fixture.h"

#include <QFile>
#include <algorithm>
#include <limits>

using namespace test_support;
using namespace ws_server;
using nlohmann::ordered_json;

namespace {

size_t count_lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

using FuzzRegression = ClientFixture;

// A number past the range of a double is valid JSON to the grammar, but the library refuses it
// with out_of_range, not parse_error: that exception used to escape the dispatcher and end the
// program; then the whole message was ignored, so that an expression state with one such number
// left the board unbuilt. Such a number is read as the largest double of its sign, and the rest of
// the message as sent.
TEST_F(FuzzRegression, ANumberTooLargeForADoubleIsReadAsTheLargestDoubleOfItsSign) {
    capture_stderr();
    on_message(
        nullptr,
        R"({"messageType":"ModelAnimationEvent","data":{"animationEventType":"Start","animationName":"a","animationLength":1e400,"isIdleAnimation":false}})");
    ASSERT_EQ(locked(ANIMATION_STATE).size(), 1u);
    EXPECT_EQ(locked(ANIMATION_STATE)[0].animationLength, std::numeric_limits<double>::max());
    on_message(
        nullptr,
        R"({"messageType":"CurrentModelResponse","timestamp":-1e400,"data":{"modelName":"big","modelID":"x"}})");
    EXPECT_EQ(locked(MODEL_NAME), "big");
    on_message(nullptr,
               R"({"messageType":"APIError","data":{"errorID":8,"message":"x","n":[1,{"m":123e999}]}})");
    EXPECT_EQ(stderr_text(), "API Error: x\n");

    // Numbers the library can hold are read as ever.
    on_message(
        nullptr,
        R"({"messageType":"ModelAnimationEvent","data":{"animationEventType":"End","animationName":"a",)"
        R"("animationLength":-1e308,"isIdleAnimation":true,"errorID":18446744073709551616,"n":"1e999"}})");
    ASSERT_EQ(locked(ANIMATION_STATE).size(), 1u);
    EXPECT_EQ(locked(ANIMATION_STATE)[0].animationLength, -1e308);
    on_message(
        nullptr,
        R"({"messageType":"ModelAnimationEvent","data":{"animationEventType":"End","animationName":"a\"1e999",)"
        R"("animationLength":-1e999,"isIdleAnimation":true}})");
    ASSERT_EQ(locked(ANIMATION_STATE).size(), 1u);
    EXPECT_EQ(locked(ANIMATION_STATE)[0].name, "a\"1e999");
    EXPECT_EQ(locked(ANIMATION_STATE)[0].animationLength, -std::numeric_limits<double>::max());
}

TEST_F(FuzzRegression, ANumberTooLargeForADoubleFromTheHostLeavesTheConnectionOpen) {
    host->script = [](const ordered_json&) {};
    host->write_config("stored");
    run_in_background();
    ASSERT_TRUE(wait_until([&] { return host->has_client(); }, first_connection_ms));
    capture_stderr();
    host->send_text(
        R"({"messageType":"CurrentModelResponse","data":{"modelName":"A","modelID":"a","n":1e400}})");
    ASSERT_TRUE(wait_until([&] { return locked(MODEL_NAME) == "A"; }));
    host->send("CurrentModelResponse", {{"modelName", "after"}, {"modelID", "b"}});
    ASSERT_TRUE(wait_until([&] { return locked(MODEL_NAME) == "after"; }));
    EXPECT_EQ(stderr_text(), "");
    EXPECT_EQ(client_phase(), ClientPhase::open);
}

// The same exception used to escape load_config.
TEST_F(FuzzRegression, AConfigurationFileWithANumberTooLargeForADoubleIsRefused) {
    QFile file(QString::fromUtf8(CONFIG_FILE));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"authenticationToken": "t", "n": 1e400})");
    file.close();
    capture_stderr();
    EXPECT_FALSE(load_config());
    const std::string err = stderr_text();
    EXPECT_EQ(count_lines(err), 1u) << err;
    EXPECT_NE(err.find("Cannot load plugin_config.json: it is not valid JSON"), std::string::npos) << err;
    EXPECT_NE(err.find("a number in it is too large"), std::string::npos) << err;
    EXPECT_FALSE(AUTH_TOKEN.has_value());
}
