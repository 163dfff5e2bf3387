// The fixture of every end-to-end test: a temporary folder, a private runtime directory in it,
// and openbox in the test's display. A failed test keeps its folder (records, standard error), with
// a capture of the screen at its first failure.
#pragma once

#include "harness.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>

namespace e2e {

// At a test's first failure, a capture of the whole screen (the window, and any menu open over
// it) into its folder, as screen.png: what it showed when the check failed, not after.
class CaptureAtFailure : public testing::EmptyTestEventListener {
  public:
    static inline QString folder; // the running test's, while it runs
    void OnTestStart(const testing::TestInfo&) override { captured_ = false; }
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (result.failed() && !captured_ && !folder.isEmpty()) {
            captured_ = true;
            run_tool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                QDir(folder).filePath(QStringLiteral("screen.png"))});
        }
    }

  private:
    bool captured_ = false;
};

class DisplayTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(base_.isValid());
        CaptureAtFailure::folder = base();
        runtime_ = subdir(QStringLiteral("runtime"));
        QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        window_manager_ = std::make_unique<WindowManager>(base());
        ASSERT_TRUE(window_manager_->ready())
            << "openbox did not come up in the display: " << window_manager_->state().toStdString();
    }

    void TearDown() override {
        CaptureAtFailure::folder.clear();
        if (HasFailure()) {
            base_.setAutoRemove(false);
            std::cerr << "The test's files (record, standard error, screen.png) are kept in "
                      << base().toStdString() << "\n";
        }
    }

    QString base() const { return base_.path(); }
    QString subdir(const QString& name) const {
        QDir(base_.path()).mkpath(name);
        return QDir(base_.path()).filePath(name);
    }

    QString runtime_;

  private:
    QTemporaryDir base_;
    std::unique_ptr<WindowManager> window_manager_;
};

// The index-th panel session of the simulator, once it has begun; nullopt after `timeout`.
inline std::optional<int> wait_for_panel_session(const Simulator& simulator, size_t index,
                                                 std::chrono::milliseconds timeout) {
    std::optional<int> session;
    wait_until(
        [&] {
            const auto sessions = panel_sessions(simulator.record());
            if (sessions.size() > index) {
                session = sessions[index];
            }
            return session.has_value();
        },
        timeout);
    return session;
}

} // namespace e2e
