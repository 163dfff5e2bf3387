// The live layout's window on the screen: its first size, with or without VTube Studio; the size,
// place and screen the streamer gives it, kept in the file across starts; never larger than its
// screen; and its frame on the screen whatever its flags.
#include "live_layer.h"
#include "live_widgets.h"
#include "log.h"
#include "panel.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

namespace control_panel {

namespace {

// The member of plugin_config.json: {"screen": name, "x", "y": the frame's top left corner,
// "width", "height": the window's size inside its frame}.
constexpr const char* WINDOW_MEMBER = "window";
// The board's height at the first start: as much as fits, up to this.
constexpr int FIRST_BOARD_HEIGHT = 640;
// Moves and resizes are kept this long after the last one.
constexpr int SAVE_AFTER_MS = 500;

struct Place {
    QString screen;
    QPoint frame;
    QSize size;
};

// UI thread.
bool placed = false;          // the window has its place: what moves or resizes it now is the streamer
QTimer* save_timer = nullptr; // the place kept once the streamer is done moving it
std::optional<Place> wanted;  // a place to give the window once the window system has mapped it

std::optional<Place> kept_place() {
    const std::string text = ws_server::kept_member(WINDOW_MEMBER);
    if (text.empty()) {
        return std::nullopt;
    }
    const auto place = nlohmann::json::parse(text, nullptr, false);
    const auto integer = [&](const char* name, int least, int most) -> std::optional<int> {
        const auto it = place.is_object() ? place.find(name) : place.end();
        if (it == place.end() || !it->is_number_integer() || *it < least || *it > most) {
            return std::nullopt;
        }
        return it->get<int>();
    };
    const auto x = integer("x", -100000, 100000), y = integer("y", -100000, 100000);
    const auto width = integer("width", 1, 100000), height = integer("height", 1, 100000);
    const auto screen = place.is_object() ? place.find("screen") : place.end();
    if (!x || !y || !width || !height || screen == place.end() || !screen->is_string()) {
        ws_server::log_warning("Ignoring \"window\" in plugin_config.json: it is not {\"screen\": a text, "
                               "\"x\", \"y\", \"width\", \"height\": integers}");
        return std::nullopt;
    }
    return Place{QString::fromStdString(screen->get<std::string>()), {*x, *y}, {*width, *height}};
}

void keep_place() {
    const QScreen* screen = root->screen();
    if (!screen) {
        return;
    }
    const nlohmann::json place = {{"screen", screen->name().toStdString()},
                                  {"x", root->x()},
                                  {"y", root->y()},
                                  {"width", root->width()},
                                  {"height", root->height()}};
    ws_server::save_member(WINDOW_MEMBER, place.dump());
}

// The room the window has on `screen`: its available area less the frame.
QSize room_on(const QScreen& screen) {
    const QSize frame = root->frameGeometry().size() - root->size();
    return (screen.availableGeometry().size() - frame).expandedTo(QSize(1, 1));
}

// Never larger than the screen the window is on, whatever its contents measure.
void bound_to_screen() {
    if (const QScreen* screen = root->screen()) {
        root->setMaximumSize(room_on(*screen));
    }
}

// The kept place, where its screen still is: the size and the frame within that screen.
std::optional<Place> restorable(const Place& place) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() != place.screen) {
            continue;
        }
        const QRect area = screen->availableGeometry();
        const QSize frame = root->frameGeometry().size() - root->size();
        const QSize size = place.size.boundedTo(room_on(*screen));
        const QPoint most = area.bottomRight() -
                            QPoint(size.width() + frame.width(), size.height() + frame.height()) +
                            QPoint(1, 1);
        const QPoint frame_at(std::clamp(place.frame.x(), area.left(), std::max(area.left(), most.x())),
                              std::clamp(place.frame.y(), area.top(), std::max(area.top(), most.y())));
        return Place{place.screen, frame_at, size};
    }
    return std::nullopt;
}

// The first start's size: four columns, and a board as tall as fits up to FIRST_BOARD_HEIGHT,
// whatever the board holds yet, so that the window keeps it once VTube Studio answers. Once the
// window is mapped: from the sizes its parts have, and the frame the window system gave it.
QSize first_size() {
    const QScreen* screen = root->screen();
    const QSize room = screen ? room_on(*screen) : QSize(1024, 768);
    QScrollArea* scroll = live_scroll();
    const int scroll_bar = scroll->verticalScrollBar()->sizeHint().width();
    const QSize others = root->size() - scroll->size();
    const int board_width = DEFAULT_COLUMNS * (cell_width() + SPACING) + 2 * SPACING + scroll_bar;
    const int board_height = std::clamp(room.height() - others.height() - 40, 200, FIRST_BOARD_HEIGHT);
    return (others + QSize(board_width, board_height)).boundedTo(room);
}

void give_wanted_place() {
    QWindow* window = root->windowHandle();
    if (!wanted || !window || !window->isExposed()) {
        return;
    }
    const Place place = *wanted;
    wanted.reset();
    bound_to_screen(); // now with the frame the window system gave it
    if (place.screen.isEmpty()) {
        // Placed by the window system for its size before: moved up and left as far as it grew
        // past the screen's edge.
        root->resize(first_size());
        if (const QScreen* screen = root->screen()) {
            const QRect area = screen->availableGeometry();
            const QRect frame(root->pos(), root->frameGeometry().size());
            root->move(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())),
                       std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
        }
    } else {
        root->resize(place.size);
        root->move(place.frame);
    }
    // What the window system does with it from here on is the streamer's to keep.
    QTimer::singleShot(SAVE_AFTER_MS, root, [] { placed = true; });
}

} // namespace

void place_live_window() {
    placed = false;
    bound_to_screen();
    const auto kept = kept_place();
    const auto restored = kept ? restorable(*kept) : std::nullopt;
    wanted = restored ? *restored : Place{}; // no screen: the first size, once mapped
    save_timer = new QTimer(root);
    save_timer->setSingleShot(true);
    save_timer->setInterval(SAVE_AFTER_MS);
    QObject::connect(save_timer, &QTimer::timeout, root, keep_place);
    on_event(root, [](QEvent* event) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            if (placed) {
                save_timer->start();
            }
            break;
        case QEvent::Close:
            if (save_timer->isActive()) {
                save_timer->stop();
                keep_place();
            }
            break;
        default:
            break;
        }
    });
    if (QWindow* window = root->windowHandle()) {
        on_event(window, [](QEvent* event) {
            if (event->type() == QEvent::Expose) {
                QTimer::singleShot(0, root, give_wanted_place); // once the exposure is handled
            }
        });
        QObject::connect(window, &QWindow::screenChanged, root, [](QScreen*) { bound_to_screen(); });
    }
    give_wanted_place();
}

void reset_live_window_place() {
    placed = false;
    wanted.reset();
    save_timer = nullptr; // the window it belonged to is gone
}

} // namespace control_panel
