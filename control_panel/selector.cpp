#include "selector.h"

#include "client_state.h"
#include "host_text.h"
#include "panel.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <algorithm>

namespace control_panel {

namespace {

// UI thread. While a load runs: what the selector says, and the entry that says it, with its own
// text.
QString loading_text;
int loading_entry = -1;
QString loading_entry_text;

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

namespace {

int index_of(const std::string& model_id) {
    ws_server::StateLock lock;
    for (size_t i = 0; i < ws_server::MODEL_LIST_VAR.size(); ++i) {
        if (ws_server::MODEL_LIST_VAR[i].modelID == model_id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

void show_selector_loading(const QString& text, const std::string& model_id) {
    end_selector_loading();
    loading_text = text;
    loading_entry = index_of(model_id);
    if (loading_entry >= 0 && loading_entry < model_dropdown->count()) {
        const QSignalBlocker blocker(model_dropdown);
        loading_entry_text = model_dropdown->itemText(loading_entry);
        model_dropdown->setItemText(loading_entry, loading_text);
    } else {
        loading_entry = -1;
    }
    show_loaded_model_in_selector();
}

void end_selector_loading() {
    if (loading_entry >= 0 && loading_entry < model_dropdown->count() &&
        model_dropdown->itemText(loading_entry) == loading_text) {
        const QSignalBlocker blocker(model_dropdown);
        model_dropdown->setItemText(loading_entry, loading_entry_text);
    }
    loading_text.clear();
    loading_entry = -1;
}

void names_while_loading(QStringList& names) {
    if (loading_entry < 0 || loading_entry >= names.size()) {
        return;
    }
    if (names[loading_entry] != loading_text) {
        loading_entry_text = names[loading_entry];
        names[loading_entry] = loading_text;
    }
}

void show_loaded_model_in_selector() {
    const QSignalBlocker blocker(model_dropdown); // showing the model is not a pick
    if (!loading_text.isEmpty()) {
        // The entry of the model loading says so, so that a screen reader hears it too.
        if (loading_entry >= 0 && loading_entry < model_dropdown->count()) {
            model_dropdown->setCurrentIndex(loading_entry);
        } else {
            model_dropdown->setCurrentIndex(-1);
            model_dropdown->setPlaceholderText(loading_text);
        }
        return;
    }
    std::string name;
    std::string id;
    {
        ws_server::StateLock lock;
        name = ws_server::MODEL_NAME;
        id = ws_server::MODEL_ID;
    }
    const int index = index_of(id);
    if (index >= 0 && index < model_dropdown->count()) {
        model_dropdown->setCurrentIndex(index);
        return;
    }
    // Not in the list (yet): its name in place of an entry.
    model_dropdown->setCurrentIndex(-1);
    model_dropdown->setPlaceholderText(plain_host_text(name, HostText::line));
}

} // namespace control_panel
