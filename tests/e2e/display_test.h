// The fixture of every end-to-end test: a temporary folder, a private runtime directory in it,
// and openbox in the test's display. A failed test keeps its folder (records, standard error).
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

class DisplayTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(base_.isValid());
        runtime_ = subdir(QStringLiteral("runtime"));
        QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        window_manager_ = std::make_unique<WindowManager>(base());
        ASSERT_TRUE(window_manager_->ready())
            << "openbox did not come up in the display: " << window_manager_->state().toStdString();
    }

    void TearDown() override {
        if (HasFailure()) {
            base_.setAutoRemove(false);
            std::cerr << "The test's files (record, standard error) are kept in " << base().toStdString()
                      << "\n";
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
