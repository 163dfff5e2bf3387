// The model selector as the opt-in layers show it: a drop-down, not a text field. It shows the
// model loaded, or the one loading, and nothing else: a key or the wheel on the closed selector
// changes nothing, so that it never shows a model that is not loaded. A pick is made in its list.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

namespace control_panel {

// Once, as a layer is enabled; a second call changes nothing.
void make_selector_a_drop_down();
// While a load runs: `text` in the selector ("Loading Aria…"), as the entry of the model loading
// (so that a screen reader hears it too), until end_selector_loading.
void show_selector_loading(const QString& text, const std::string& model_id);
void end_selector_loading();
// The selector's entries while a load runs (a layer's model_names): the entry of the model
// loading keeps saying so.
void names_while_loading(QStringList& names);
// The loaded model's entry (found by its ID), or while a load runs, its text.
void show_loaded_model_in_selector();

} // namespace control_panel
