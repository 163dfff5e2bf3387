// Host text made safe to show: see host_text.h.
#include "host_text.h"

namespace control_panel {

namespace {

constexpr char16_t FIRST_STRONG_ISOLATE = 0x2068;
constexpr char16_t POP_DIRECTIONAL_ISOLATE = 0x2069;
constexpr char16_t WORD_JOINER = 0x2060;
constexpr char16_t ZERO_WIDTH_SPACE = 0x200B;
constexpr char16_t ZERO_WIDTH_JOINER = 0x200D;
constexpr int RUN_MOST = 20; // characters in a row without a chance to break

// The embeddings, overrides and isolates (U+202A–U+202E, U+2066–U+2069): each changes the order
// of what follows it, up to the end of the paragraph when it is not closed.
bool reorders(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool right_to_left(char32_t c) {
    const QChar::Direction direction = QChar::direction(c);
    return direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirAN;
}

// The code point at `i`, and how many UTF-16 units it takes.
std::pair<char32_t, int> code_point(const QString& text, qsizetype i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        return {QChar::surrogateToUcs4(c, text[i + 1]), 2};
    }
    return {c.unicode(), 1};
}

// A break may go before `c` without splitting a character or a cluster.
bool may_break_before(const QString& text, qsizetype i) {
    const QChar c = text[i];
    const auto category = c.category();
    return !c.isLowSurrogate() && category != QChar::Mark_NonSpacing &&
           category != QChar::Mark_SpacingCombining && category != QChar::Mark_Enclosing &&
           c != QChar(ZERO_WIDTH_JOINER) && text[i - 1] != QChar(ZERO_WIDTH_JOINER);
}

QString with_break_chances(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / RUN_MOST);
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isSpace()) {
            run = 0;
        } else if (run >= RUN_MOST && may_break_before(text, i)) {
            out += QChar(ZERO_WIDTH_SPACE);
            run = 0;
        }
        out += text[i];
        run += !text[i].isSpace();
    }
    return out;
}

// Qt shows a tooltip as rich text when Qt::mightBeRichText says it may be: when its first '<'
// opens something that reads as a tag, or an "&lt;" comes before it. A word joiner, which shows
// nothing, after every '<' and in every "&lt;" makes none of them read so.
QString never_rich(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == u'<' ||
            (text[i] == u'&' && QStringView(text).mid(i + 1, 3).compare(u"lt;", Qt::CaseInsensitive) == 0)) {
            out += QChar(WORD_JOINER);
        }
    }
    return out;
}

} // namespace

QString plain_host_text(const QString& text, HostText use, int most) {
    QString out;
    out.reserve(text.size() + 2);
    bool isolate = false;
    for (qsizetype i = 0; i < text.size();) {
        const auto [c, units] = code_point(text, i);
        const auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph) {
            out += QLatin1Char(' ');
        } else if (!reorders(c)) {
            out += QStringView(text).mid(i, units);
            isolate = isolate || right_to_left(c);
        }
        i += units;
    }
    if (use == HostText::tooltip && (most <= 0 || most > TOOLTIP_MOST)) {
        most = TOOLTIP_MOST;
    }
    if (most > 0 && out.size() > most) {
        qsizetype end = most - 1;
        if (out[end].isLowSurrogate()) {
            --end; // not half a character
        }
        out = out.left(end) + QChar(0x2026);
    }
    if (use == HostText::bare) {
        return out;
    }
    if (isolate) {
        out = QChar(FIRST_STRONG_ISOLATE) + out + QChar(POP_DIRECTIONAL_ISOLATE);
    }
    switch (use) {
    case HostText::caption:
        return out.replace(QLatin1Char('&'), QLatin1String("&&"));
    case HostText::wrapped:
        return with_break_chances(out);
    case HostText::tooltip:
        return never_rich(with_break_chances(out));
    default:
        return out;
    }
}

QString plain_host_text(const std::string& text, HostText use, int most) {
    return plain_host_text(QString::fromStdString(text), use, most);
}

} // namespace control_panel
