// Host text: whatever VTube Studio (or something posing as it) sends that the panel shows: model,
// hotkey and item names, hotkey types, files, its own words in an error. One helper makes it safe
// to show wherever it goes, so that such a text is only ever read as the letters it has.
#pragma once

#include <QString>
#include <string>

namespace control_panel {

enum class HostText {
    // As assistive tools read it, and as it is measured before it is cut to a width: the controls
    // that would reorder what stands beside it removed, nothing added.
    bare,
    // One line in a label or a title: and isolated (U+2068 … U+2069) where it holds right-to-left
    // letters, so that it cannot reorder the words around it.
    line,
    // A button's or a heading's caption: a line whose '&' is shown, never made a keyboard mnemonic.
    caption,
    // A line on the status line, which wraps: runs of letters without a break get chances to break.
    wrapped,
    // A tooltip: never taken for rich text (Qt reads a tooltip that looks like HTML as HTML), cut
    // at TOOLTIP_MOST characters, and wrapped as above.
    tooltip,
};

inline constexpr int TOOLTIP_MOST = 1000;

// `text` as the panel shows it in `use`; cut first to `most` characters with "…" when `most` > 0.
// Control characters and line breaks read as spaces.
QString plain_host_text(const QString& text, HostText use, int most = 0);
QString plain_host_text(const std::string& text, HostText use, int most = 0);

} // namespace control_panel
