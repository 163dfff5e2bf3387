// The real program with "keep_in_sync": true against the simulated host, driven through the
// host's control channel: reconnecting, asking for access again, following the host's edits,
// and ending at once when the window closes while it waits to try again.
#include "harness.h"

#include <QDir>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>

using namespace e2e;

namespace {

constexpr auto window_timeout = 30s;
constexpr auto exchange_timeout = 30s;

void write_sync_config(const QString& dir, const QString& url) {
    QFile file(QDir(dir).filePath(QStringLiteral("plugin_config.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(
        QByteArray::fromStdString(Json{{"api_url", url.toStdString()}, {"keep_in_sync", true}}.dump()));
}

// The requests of a session, by message type.
size_t count_in(const Simulator& simulator, int session, const std::string& type) {
    size_t n = 0;
    for (const auto& line : session_lines(simulator.record(), session)) {
        n += line.direction == "in" && line.type() == type;
    }
    return n;
}

bool has_in(const Simulator& simulator, int session, const std::function<bool(const RecordLine&)>& match) {
    for (const auto& line : session_lines(simulator.record(), session)) {
        if (line.direction == "in" && match(line)) {
            return true;
        }
    }
    return false;
}

quint16 free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class SyncE2E : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(base_.isValid());
        runtime_ = subdir(QStringLiteral("runtime"));
        QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        window_manager_ = std::make_unique<WindowManager>(base_.path());
        ASSERT_TRUE(window_manager_->ready()) << window_manager_->state().toStdString();
        work_ = subdir(QStringLiteral("work"));
    }
    void TearDown() override {
        if (HasFailure()) {
            base_.setAutoRemove(false);
            std::cerr << "The test's files are kept in " << base_.path().toStdString() << "\n";
        }
    }
    QString subdir(const QString& name) const {
        QDir(base_.path()).mkpath(name);
        return QDir(base_.path()).filePath(name);
    }

    // The n-th panel session of the simulator, once its opening exchange is over.
    std::optional<int> settled_session(const Simulator& simulator, size_t index) {
        std::optional<int> session;
        wait_until(
            [&] {
                const auto sessions = panel_sessions(simulator.record());
                if (sessions.size() > index) {
                    session = sessions[index];
                }
                return session.has_value();
            },
            exchange_timeout);
        if (session && !wait_for_settled_session(simulator, *session, exchange_timeout)) {
            return std::nullopt;
        }
        return session;
    }

    QString runtime_;
    QString work_;
    QTemporaryDir base_;
    std::unique_ptr<WindowManager> window_manager_;
};

} // namespace

TEST_F(SyncE2E, StartedBeforeTheHostThenTheHostRestartsWithItsState) {
    const QString port = QString::number(free_port());
    const QString url = QStringLiteral("ws://127.0.0.1:") + port;
    write_sync_config(work_, url);
    Panel panel(work_, runtime_);
    panel.start();
    ASSERT_TRUE(panel.wait_for_window(window_timeout));
    const QString state = QDir(base_.path()).filePath(QStringLiteral("state.json"));

    std::string token;
    {
        Simulator simulator(subdir(QStringLiteral("first")), {"--port", port, "--state", state});
        ASSERT_TRUE(simulator.started());
        const auto session = settled_session(simulator, 0);
        ASSERT_TRUE(session.has_value()) << "the panel did not connect to a host that came later";
        EXPECT_EQ(count_in(simulator, *session, "AuthenticationTokenRequest"), 1u);
        EXPECT_TRUE(has_in(simulator, *session, [](const RecordLine& line) {
            return line.type() == "EventSubscriptionRequest" &&
                   line.data().value("eventName", "") == "ModelConfigChangedEvent";
        }));
        token = Json::parse(read_file(QDir(work_).filePath(QStringLiteral("plugin_config.json"))))
                    .value("authenticationToken", "");
        EXPECT_FALSE(token.empty());
    } // the host quits

    Simulator simulator(subdir(QStringLiteral("second")), {"--port", port, "--state", state});
    ASSERT_TRUE(simulator.started());
    const auto session = settled_session(simulator, 0);
    ASSERT_TRUE(session.has_value()) << "the panel did not reconnect to the restarted host";
    EXPECT_EQ(count_in(simulator, *session, "AuthenticationTokenRequest"), 0u);
    EXPECT_TRUE(has_in(simulator, *session, [&](const RecordLine& line) {
        return line.type() == "AuthenticationRequest" &&
               line.data().value("authenticationToken", "") == token;
    }));
    EXPECT_TRUE(panel.running());
}

TEST_F(SyncE2E, DropCloseAndRevokedTokens) {
    Simulator simulator(subdir(QStringLiteral("host")));
    ASSERT_TRUE(simulator.started());
    write_sync_config(work_, simulator.url());
    Panel panel(work_, runtime_);
    panel.start();
    ASSERT_TRUE(panel.wait_for_window(window_timeout));
    ASSERT_TRUE(settled_session(simulator, 0).has_value());

    ASSERT_TRUE(simulator.command(QStringLiteral("drop")));
    const auto second = settled_session(simulator, 1);
    ASSERT_TRUE(second.has_value()) << "no new session after a drop";
    EXPECT_EQ(count_in(simulator, *second, "AuthenticationTokenRequest"), 0u);

    ASSERT_TRUE(simulator.command(QStringLiteral("close")));
    const auto third = settled_session(simulator, 2);
    ASSERT_TRUE(third.has_value()) << "no new session after a close";

    // Revoked: the stored token is refused at the next connection, and one new token is asked for.
    ASSERT_TRUE(simulator.command(QStringLiteral("revoke-tokens")));
    ASSERT_TRUE(simulator.command(QStringLiteral("close")));
    const auto fourth = settled_session(simulator, 3);
    ASSERT_TRUE(fourth.has_value());
    EXPECT_EQ(count_in(simulator, *fourth, "AuthenticationTokenRequest"), 1u);
}

TEST_F(SyncE2E, FollowsHotkeyEditsNewModelsAndUnloads) {
    Simulator simulator(subdir(QStringLiteral("host")));
    ASSERT_TRUE(simulator.started());
    write_sync_config(work_, simulator.url());
    Panel panel(work_, runtime_);
    panel.start();
    ASSERT_TRUE(panel.wait_for_window(window_timeout));
    const auto session = settled_session(simulator, 0);
    ASSERT_TRUE(session.has_value());
    const std::string mira = "95b18c3a30b760203afe59d496ed631e";

    const size_t hotkey_requests = count_in(simulator, *session, "HotkeysInCurrentModelRequest");
    ASSERT_TRUE(simulator.command(QString::fromStdString(
        "set-hotkeys " + mira +
        R"( [{"name": "Blink", "type": "TriggerAnimation", "file": "Wave.motion3.json", "hotkeyID": "b1000000000000000000000000000001"}])")));
    EXPECT_TRUE(wait_until(
        [&] {
            return has_in(simulator, *session, [&](const RecordLine& line) {
                return line.type() == "HotkeysInCurrentModelRequest" &&
                       line.data().value("modelID", "") == mira &&
                       count_in(simulator, *session, "HotkeysInCurrentModelRequest") > hotkey_requests;
            });
        },
        exchange_timeout))
        << "the hotkey edit was not fetched";

    const size_t lists = count_in(simulator, *session, "AvailableModelsRequest");
    const std::string nova = "ab000000000000000000000000000001";
    ASSERT_TRUE(simulator.command(QString::fromStdString(R"(add-model {"modelName": "Nova", "modelID": ")" +
                                                         nova + R"(", "vtsModelName": "Nova.vtube.json"})")));
    ASSERT_TRUE(simulator.command(QString::fromStdString("load " + nova)));
    EXPECT_TRUE(wait_until([&] { return count_in(simulator, *session, "AvailableModelsRequest") > lists; },
                           exchange_timeout))
        << "the new model did not bring the model list again";

    ASSERT_TRUE(simulator.command(QStringLiteral("unload")));
    EXPECT_TRUE(wait_for_settled_session(simulator, *session, exchange_timeout));
    EXPECT_TRUE(panel.running());
}

TEST_F(SyncE2E, ClosingTheWindowWhileWaitingToTryAgainEndsAtOnce) {
    write_sync_config(work_, QStringLiteral("ws://127.0.0.1:") + QString::number(free_port()));
    Panel panel(work_, runtime_);
    panel.start();
    ASSERT_TRUE(panel.wait_for_window(window_timeout));
    pause(1500ms); // it has failed to connect and waits to try again
    const auto requested = panel.request_close();
    ASSERT_TRUE(requested.has_value());
    ASSERT_TRUE(panel.wait_for_exit_by(*requested + 500));
    EXPECT_EQ(panel.exit_status(), QProcess::NormalExit);
    EXPECT_EQ(panel.exit_code(), 0);
}
