// The --record file: every frame the host receives and sends, and every session's start and end,
// one JSON object a line, flushed at once so a reader never waits for the host to exit.
#pragma once

#include <QFile>
#include <QString>
#include <string_view>

#include "protocol.h"

namespace vtsim {

class Recorder {
  public:
    // Without a successful open every call does nothing.
    bool open(const QString& path, QString* error);

    void frame(int session, bool incoming, bool binary, std::string_view text);
    void connected(int session);
    // closeFrame: whether the client sent a close frame; closeCode is the code it carried, or 1006
    // (closed without a close frame) when it sent none.
    void disconnected(int session, bool closeFrame, int closeCode, const QString& closeReason, bool byHost);

  private:
    void write(const Json& line);

    QFile file_;
};

} // namespace vtsim
