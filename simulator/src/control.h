// The control channel: the host's user on standard input, one command a line, each answered on
// standard output with "ok" or one line "error: ...". The end of standard input ends the channel,
// not the host.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <string>
#include <string_view>

namespace vtsim {

class Host;

class Control : public QObject {
    Q_OBJECT

  public:
    explicit Control(Host& host, QObject* parent = nullptr);

    // Starts reading standard input; call it once the first line is out.
    void start();
    // Runs one command and returns its answer line, without the newline.
    std::string run(std::string_view line);

  signals:
    void quitRequested();

  private:
    // What standard input gave: every complete line in it is run.
    void take(std::string_view piece);
    // The end of standard input.
    void end();
    void answer(std::string_view line);

    Host& host_;
    std::unique_ptr<QSocketNotifier> notifier_; // (not on Windows)
    std::string pending_;                       // what came after the last complete line
};

} // namespace vtsim
