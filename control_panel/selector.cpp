#include "selector.h"

#include "client_state.h"
#include "host_text.h"
#include "panel.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QSignalBlocker>

namespace control_panel {

namespace {

QString loading_text; // UI thread; empty while no load runs

// On the closed selector, the keys and the wheel that would show another entry without loading
// it (the arrows, Home, End, the pages, a letter that finds an entry) do nothing. Alt+Down, F4 and
// Space still open the list, where the arrows move and Return picks.
class ClosedSelectorKeys : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != model_dropdown || model_dropdown->view()->isVisible()) {
            return false;
        }
        if (event->type() == QEvent::Wheel) {
            return true;
        }
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & Qt::AltModifier) {
            return false;
        }
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            return true;
        default:
            // A letter would find an entry and show it.
            return !key->text().isEmpty() && key->text().at(0).isPrint() && key->key() != Qt::Key_Space;
        }
    }
};

} // namespace

void make_selector_a_drop_down() {
    if (!model_dropdown->isEditable()) {
        return;
    }
    const QSignalBlocker blocker(model_dropdown);
    const int current = model_dropdown->currentIndex();
    model_dropdown->setEditable(false);
    model_dropdown->setCurrentIndex(current);
    model_dropdown->setAccessibleName(QStringLiteral("Model"));
    model_dropdown->setContextMenuPolicy(Qt::NoContextMenu); // a right click opens the window's menu
    model_dropdown->installEventFilter(new ClosedSelectorKeys(model_dropdown));
}

void show_selector_loading(const QString& text) {
    loading_text = text;
    show_loaded_model_in_selector();
}

void end_selector_loading() {
    loading_text.clear();
}

void show_loaded_model_in_selector() {
    std::string name;
    int index = -1;
    {
        ws_server::StateLock lock;
        name = ws_server::MODEL_NAME;
        for (size_t i = 0; i < ws_server::MODEL_LIST_VAR.size(); ++i) {
            if (ws_server::MODEL_LIST_VAR[i].modelID == ws_server::MODEL_ID) {
                index = static_cast<int>(i);
                break;
            }
        }
    }
    const QSignalBlocker blocker(model_dropdown); // showing the model is not a pick
    if (loading_text.isEmpty() && index >= 0 && index < model_dropdown->count()) {
        model_dropdown->setCurrentIndex(index);
        return;
    }
    // Not in the list (yet), or loading: its text in place of an entry.
    model_dropdown->setCurrentIndex(-1);
    model_dropdown->setPlaceholderText(loading_text.isEmpty() ? plain_host_text(name, HostText::line)
                                                              : loading_text);
}

} // namespace control_panel
