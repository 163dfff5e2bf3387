// The theme's colours read: captions on every colour role, as on its pressed and hovered looks,
// and the focus ring against each of those. The ratios are WCAG 2's contrast ratios, computed
// from the colours that the stylesheet names; the widgets are then drawn to see that those are
// the colours they show.
#include "panel.h"

#include <QApplication>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const roles[] = {"primary", "secondary", "success", "warning", "danger", "light"};

QString stylesheet() {
    QFile file(QStringLiteral(":/quorvex/theme.qss"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// Selector → property → value, for every selector of a comma list; a later rule overrides.
using Rules = std::map<std::string, std::map<std::string, std::string>>;

Rules parse(QString text) {
    text.remove(
        QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    Rules rules;
    qsizetype at = 0;
    for (;;) {
        const qsizetype open = text.indexOf(QLatin1Char('{'), at);
        if (open < 0) {
            break;
        }
        const qsizetype close = text.indexOf(QLatin1Char('}'), open);
        EXPECT_GT(close, open) << "a rule without its end";
        if (close < 0) {
            break;
        }
        const QStringList selectors = text.mid(at, open - at).split(QLatin1Char(','));
        const QStringList declarations = text.mid(open + 1, close - open - 1).split(QLatin1Char(';'));
        for (const QString& selector : selectors) {
            auto& properties = rules[selector.simplified().toStdString()];
            for (const QString& declaration : declarations) {
                const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
                if (colon > 0) {
                    properties[declaration.left(colon).trimmed().toStdString()] =
                        declaration.mid(colon + 1).trimmed().toStdString();
                }
            }
        }
        at = close + 1;
    }
    return rules;
}

std::optional<std::string> value(const Rules& rules, const std::string& selector,
                                 const std::string& property) {
    const auto rule = rules.find(selector);
    if (rule == rules.end()) {
        return std::nullopt;
    }
    const auto found = rule->second.find(property);
    return found == rule->second.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// The #rrggbb colour in a value such as "2px solid #ffffff".
std::optional<QColor> colour_in(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const auto match =
        QRegularExpression(QStringLiteral("#[0-9a-fA-F]{6}\\b")).match(QString::fromStdString(*text));
    return match.hasMatch() ? std::optional<QColor>(QColor(match.captured())) : std::nullopt;
}

double luminance(const QColor& colour) {
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// One role of the hotkey buttons, as the stylesheet gives it.
struct ButtonLook {
    QColor background, pressed, caption, ring;
    std::optional<QColor> hover;
};

ButtonLook button_look(const Rules& rules, const std::string& role) {
    const std::string own = "QPushButton[role=\"" + role + "\"]";
    const auto pick = [&](const std::string& state, const std::string& property) {
        auto colour = colour_in(value(rules, own + state, property));
        return colour ? colour : colour_in(value(rules, "QPushButton" + state, property));
    };
    ButtonLook look;
    const auto background = colour_in(value(rules, own, "background-color"));
    const auto pressed = colour_in(value(rules, own + ":pressed", "background-color"));
    const auto caption = pick("", "color");
    const auto ring = pick(":focus", "border-color");
    EXPECT_TRUE(background && pressed && caption && ring) << role << ": a colour is missing";
    look.background = background.value_or(QColor());
    look.pressed = pressed.value_or(QColor());
    look.caption = caption.value_or(QColor());
    look.ring = ring.value_or(QColor());
    look.hover = colour_in(value(rules, own + ":hover", "background-color"));
    return look;
}

} // namespace

TEST(Theme, CaptionsAndFocusRingsContrastOnEveryRole) {
    const Rules rules = parse(stylesheet());
    std::set<QRgb> backgrounds;
    std::cout << std::fixed << std::setprecision(2);
    for (const char* role : roles) {
        SCOPED_TRACE(role);
        const ButtonLook look = button_look(rules, role);
        EXPECT_TRUE(backgrounds.insert(look.background.rgb()).second) << "a colour of its own";
        EXPECT_NE(look.pressed, look.background) << "a pressed look";
        std::vector<std::pair<const char*, QColor>> looks = {{"plain", look.background},
                                                             {"pressed", look.pressed}};
        if (look.hover) {
            looks.emplace_back("hover", *look.hover);
        }
        for (const auto& [what, background] : looks) {
            const double caption = contrast(look.caption, background);
            const double ring = contrast(look.ring, background);
            std::cout << role << " " << what << " " << background.name().toStdString() << ": caption "
                      << look.caption.name().toStdString() << " " << caption << ":1, focus ring "
                      << look.ring.name().toStdString() << " " << ring << ":1\n";
            EXPECT_GE(caption, 4.5) << what;
            EXPECT_GE(ring, 3.0) << what;
        }
    }
    // The ring is drawn in a border that every button has, so a focused button keeps its size.
    const auto border = value(rules, "QPushButton", "border");
    ASSERT_TRUE(border.has_value());
    EXPECT_TRUE(QString::fromStdString(*border).contains(QLatin1String("2px solid transparent"))) << *border;
    // Labels in a role colour read on the window's background, each role in a colour of its own.
    const auto window = colour_in(value(rules, "QWidget#root", "background-color"));
    ASSERT_TRUE(window.has_value());
    std::set<QRgb> texts;
    for (const char* role : roles) {
        if (const auto text =
                colour_in(value(rules, std::string("QLabel[role=\"") + role + "\"]", "color"))) {
            const double ratio = contrast(*text, *window);
            std::cout << "label " << role << " " << text->name().toStdString() << " on "
                      << window->name().toStdString() << ": " << ratio << ":1\n";
            EXPECT_GE(ratio, 4.5) << role;
            EXPECT_TRUE(texts.insert(text->rgb()).second) << role << ": a colour of its own";
        }
    }
    EXPECT_GE(texts.size(), 5u);
}

// Drawn, the buttons show the colours the stylesheet names: the background, the pressed look and
// the focus ring of each role.
TEST(Theme, ButtonsShowTheirRolesPressedLookAndFocusRing) {
    const Rules rules = parse(stylesheet());
    QWidget window;
    window.setObjectName(QStringLiteral("root"));
    window.setStyleSheet(stylesheet());
    auto* grid = new QGridLayout(&window);
    std::map<std::string, QPushButton*> buttons;
    int column = 0;
    for (const char* role : roles) {
        auto* button = new QPushButton(QStringLiteral("Caption"), &window);
        control_panel::set_role(button, role);
        grid->addWidget(button, 0, column++);
        buttons[role] = button;
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A pixel of the button's padding (background) and one of its border (the ring, or the
    // background through the transparent border), at the middle of its top edge.
    const auto pixels = [](QPushButton* button) {
        const QImage image = button->grab().toImage();
        const int x = image.width() / 2;
        return std::pair(QColor(image.pixel(x, 3)).rgb() & 0xffffff,
                         QColor(image.pixel(x, 0)).rgb() & 0xffffff);
    };
    if (QWidget* focus = QApplication::focusWidget()) {
        focus->clearFocus(); // a window shown gives the first button the focus
    }
    for (const char* role : roles) {
        const QRgb background = button_look(rules, role).background.rgb() & 0xffffff;
        EXPECT_EQ(pixels(buttons[role]), std::pair(background, background)) << role;
    }
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const char* role : roles) {
        SCOPED_TRACE(role);
        const ButtonLook look = button_look(rules, role);
        QPushButton* button = buttons[role];
        const QRgb background = look.background.rgb() & 0xffffff;
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(button->width() - 3, button->height() / 2));
        ASSERT_TRUE(button->isDown());
        EXPECT_EQ(pixels(button).first, look.pressed.rgb() & 0xffffff) << "pressed";
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(button->width() - 3, button->height() / 2));
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        EXPECT_EQ(pixels(button), std::pair(background, look.ring.rgb() & 0xffffff)) << "focused";
    }
}
