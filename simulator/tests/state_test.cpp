// Restarts: the port is free again at once, and --state FILE keeps tokens and the loaded model.
#include "harness.h"

#include <QFile>
#include <QSignalSpy>
#include <optional>

using namespace simtest;

namespace {

Json read_json(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return Json::parse(file.readAll().toStdString(), nullptr, false);
}

// Ends a simulator as SIGTERM does, and waits until it has. On Windows QProcess::terminate() posts
// WM_CLOSE to the program's windows, and the simulator, a console program, has none: there the
// quit command ends it, which ends it the same way (Control.QuitEndsTheHostAsSigtermDoes).
::testing::AssertionResult stop(Simulator& sim) {
    QSignalSpy finished(&sim.process(), &QProcess::finished);
    // Windows: the quit command; POSIX systems: SIGTERM.
#if defined(_WIN32)
    sim.process().write("quit\n");
#else
    sim.process().terminate();
#endif
    if (finished.count() == 0 && !finished.wait(5000))
        return ::testing::AssertionFailure() << "the simulator did not stop";
    if (sim.process().exitCode() != 0)
        return ::testing::AssertionFailure() << "exit code " << sim.process().exitCode();
    return ::testing::AssertionSuccess();
}

Json credentials(const std::string& token) {
    return Json{{"pluginName", PLUGIN}, {"pluginDeveloper", DEVELOPER}, {"authenticationToken", token}};
}

} // namespace

TEST(State, ARestartOnTheSamePortKeepsTokensAndTheLoadedModel) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = dir.filePath("state.json");
    const QStringList options{"--state", state, "--load-time", "0"};

    quint16 port = 0;
    std::string token;
    std::string revoked;
    {
        Simulator first;
        ASSERT_TRUE(first.start(options));
        port = first.port();
        // A fresh state file is written at once.
        EXPECT_EQ(read_json(state), (Json{{"loadedModel", MODEL_A}, {"tokens", Json::array()}}));
        Client client;
        ASSERT_TRUE(client.open(port));
        revoked = client.authenticate();
        ASSERT_FALSE(revoked.empty());
        ASSERT_EQ(first.command("revoke-tokens"), "ok");
        token = client.authenticate();
        ASSERT_FALSE(token.empty());
        ASSERT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", MODEL_B}})), "ModelLoadResponse");
        EXPECT_EQ(read_json(state), (Json{{"loadedModel", MODEL_B},
                                          {"tokens", Json::array({Json{{"authenticationToken", token},
                                                                       {"pluginName", PLUGIN},
                                                                       {"pluginDeveloper", DEVELOPER}}})}}));
        // The host cuts the connection itself, so its side of it lingers (TIME_WAIT) on the port.
        ASSERT_EQ(first.command("drop"), "ok");
        ASSERT_TRUE(wait_for([&] { return client.socket().state() == QAbstractSocket::UnconnectedState; }));
        ASSERT_TRUE(stop(first));
    }

    // Started again at once on the same port, it knows the token but not the revoked one.
    Simulator second;
    ASSERT_TRUE(second.start(options + QStringList{"--port", QString::number(port)}));
    EXPECT_EQ(second.port(), port);
    Client client;
    ASSERT_TRUE(client.open(port));
    EXPECT_EQ(client.request("AuthenticationRequest", credentials(revoked))["data"]["authenticated"], false);
    EXPECT_EQ(client.request("AuthenticationRequest", credentials(token))["data"]["authenticated"], true);
    EXPECT_EQ(client.request("CurrentModelRequest")["data"]["modelID"], MODEL_B);
    ASSERT_EQ(error_of(client.request("ModelLoadRequest", {{"modelID", ""}})), "ModelLoadResponse");
    EXPECT_EQ(read_json(state)["loadedModel"], "");
    ASSERT_TRUE(stop(second));

    // Without --state a restart starts afresh: the scene's model, no tokens.
    Simulator third;
    ASSERT_TRUE(third.start({"--port", QString::number(port)}));
    Client fresh;
    ASSERT_TRUE(fresh.open(port));
    EXPECT_EQ(fresh.request("AuthenticationRequest", credentials(token))["data"]["authenticated"], false);
    // And with it again, nothing is loaded, as the state says.
    Simulator fourth;
    ASSERT_TRUE(fourth.start({"--state", state}));
    Client last;
    ASSERT_TRUE(last.open(fourth.port()));
    EXPECT_EQ(last.request("AuthenticationRequest", credentials(token))["data"]["authenticated"], true);
    EXPECT_EQ(last.request("CurrentModelRequest")["data"]["modelLoaded"], false);
}

TEST(State, AModelTheSceneLacksLeavesTheScenesOwnLoaded) {
    Simulator sim;
    QFile file(sim.path("state.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Json{{"loadedModel", UNKNOWN_MODEL}, {"tokens", Json::array()}}.dump().c_str());
    file.close();
    ASSERT_TRUE(sim.start({"--state", sim.path("state.json")}));
    Client client;
    ASSERT_TRUE(client.openAuthenticated(sim.port()));
    EXPECT_EQ(client.request("CurrentModelRequest")["data"]["modelID"], MODEL_A);
    EXPECT_EQ(read_json(sim.path("state.json"))["loadedModel"], MODEL_A);
}

TEST(State, BrokenStateFilesStopWithExitCode2AndSayWhy) {
    struct Case {
        const char* what;
        std::optional<std::string> text; // nothing: the path is in a folder that does not exist
        const char* problem;
    };
    const std::string token = R"({"authenticationToken":"t","pluginName":"p","pluginDeveloper":"d"})";
    const std::vector<Case> cases = {
        {"not JSON", "{\"tokens\": [", "not valid JSON"},
        {"an array", "[]", "must be a JSON object"},
        {"no tokens", R"({"loadedModel": ""})", "missing member \"tokens\""},
        {"tokens not a list", R"({"loadedModel": "", "tokens": {}})", "tokens: must be an array"},
        {"no loadedModel", R"({"tokens": []})", "missing member \"loadedModel\""},
        {"loadedModel a number", R"({"loadedModel": 1, "tokens": []})", "loadedModel: must be a string"},
        {"token not an object", R"({"loadedModel": "", "tokens": ["t"]})",
         "tokens[0]: must be a JSON object"},
        {"token without a developer",
         R"({"loadedModel": "", "tokens": [)" + token +
             R"(, {"authenticationToken": "u", "pluginName": "p"}]})",
         "tokens[1]: missing member \"pluginDeveloper\""},
        {"cannot be written", std::nullopt, "cannot be written"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString path = dir.filePath(QStringLiteral("state-%1.json").arg(++n));
        if (c.text) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(*c.text));
        } else {
            path = dir.filePath("missing-folder/state.json");
        }
        const Finished run = run_to_end({"--state", path});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(path)) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.problem))) << run.err.toStdString();
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
}
