#include "panel.h"

#include <QPushButton>
#include <QStyle>
#include <QVariant>
#include <cstring>

namespace control_panel {

void set_role(QWidget* widget, const char* role) {
    const QVariant current = widget->property("role");
    if (current.isValid() && current.toByteArray() == role) {
        return; // re-polishing is what costs; skip it when nothing changes
    }
    widget->setProperty("role", QByteArray(role));
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        show_button_state(button);
    }
    if (!widget->testAttribute(Qt::WA_WState_Polished)) {
        return; // its first polish reads the role
    }
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

const char* role_of(const QWidget* widget) {
    static const char* const roles[] = {"primary", "secondary", "success", "warning", "danger", "light"};
    const QByteArray current = widget->property("role").toByteArray();
    for (const char* role : roles) {
        if (current == role) {
            return role;
        }
    }
    return "";
}

void shrinks_below_its_text(QWidget* widget) {
    widget->setMinimumWidth(1); // a layout then reads this, not the text's width, as its least
}

} // namespace control_panel
