/*
 * Writes the record file as one JSON object a line. Each line starts with "time" in milliseconds
 * since the epoch, then "direction" ("in", "out" or "event") and "session", so readers can sort
 * and filter lines by those members.
 */
#include "recorder.h"

#include <QDateTime>

namespace vtsim {

namespace {
Json stamped() {
    return Json{{"time", QDateTime::currentMSecsSinceEpoch()}};
}
} // namespace

bool Recorder::open(const QString& path, QString* error) {
    file_.setFileName(path);
    // Truncate empties an existing record; Text mode changes line endings only on Windows, where
    // each "\n" is written as "\r\n".
    if (file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return true;
    *error = file_.errorString();
    return false;
}

void Recorder::frame(int session, bool incoming, bool binary, std::string_view text) {
    Json line = stamped();
    line["direction"] = incoming ? "in" : "out";
    line["session"] = session;
    line["kind"] = binary ? "binary" : "text";
    line["frame"] = std::string(text);
    write(line);
}

void Recorder::connected(int session) {
    Json line = stamped();
    line["direction"] = "event";
    line["session"] = session;
    line["event"] = "connected";
    write(line);
}

void Recorder::disconnected(int session, bool closeFrame, int closeCode, const QString& closeReason,
                            bool byHost) {
    Json line = stamped();
    line["direction"] = "event";
    line["session"] = session;
    line["event"] = "disconnected";
    line["closeFrame"] = closeFrame;
    line["closeCode"] = closeCode;
    line["closeReason"] = closeReason.toStdString();
    line["closedByHost"] = byHost;
    write(line);
}

void Recorder::write(const Json& line) {
    if (!file_.isOpen())
        return;
    // Frames may hold invalid UTF-8, which the replace handler turns into replacement characters
    // instead of letting dump throw.
    file_.write(QByteArray::fromStdString(line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"));
    file_.flush();
}

} // namespace vtsim
