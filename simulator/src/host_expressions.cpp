// Host: the expression requests, and the countdowns and let-go keys that turn expressions off.
#include "host.h"

#include <algorithm>

#include "host_internal.h"

namespace vtsim {

namespace {

// A suffix longer than the text gives false before compare can be asked for an out-of-range
// position.
bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

// The filename is checked before the model, so a bad name fails even with nothing loaded. A null
// or empty expressionFile means every expression. With no model loaded, a well-formed name is
// never looked up, and the answer has modelLoaded false and an empty list.
void Host::expressionState(Session& session, const Request& request) {
    const bool details = flag(request.data, "details");
    std::string file;
    if (const auto member = request.data.find("expressionFile");
        member != request.data.end() && !member->is_null()) {
        if (member->is_string())
            file = member->get<std::string>();
        if (!member->is_string() || (!file.empty() && !ends_with(file, ".exp3.json")))
            return fail(session, request, error_id::ExpressionStateRequestInvalidFilename,
                        "expressionFile must end in \".exp3.json\".");
    }
    const Model* model = loadedModel();
    Json expressions = Json::array();
    if (model) {
        // only is -1 to list every expression, otherwise the index of the one asked for.
        const int only = file.empty() ? -1 : model->expressionIndex(file);
        if (!file.empty() && only < 0)
            return fail(session, request, error_id::ExpressionStateRequestFileNotFound,
                        "No expression \"" + file + "\" in the current model.");
        const ModelState& state = modelStates_[static_cast<size_t>(loaded_)];
        for (size_t i = 0; i < model->expressions.size(); ++i) {
            if (only >= 0 && static_cast<size_t>(only) != i)
                continue;
            const Expression& expression = model->expressions[i];
            // Without details both lists are there, and empty.
            Json usedIn = Json::array();
            Json parameters = Json::array();
            if (details) {
                for (const Hotkey& hotkey : model->hotkeys)
                    if (hotkey.type == "ToggleExpression" && hotkey.file == expression.file)
                        usedIn.push_back(Json{{"name", hotkey.name}, {"id", hotkey.id}});
                for (const ExpressionParameter& parameter : expression.parameters)
                    parameters.push_back(Json{{"name", parameter.name}, {"value", parameter.value}});
            }
            // The time left, in seconds to the millisecond; 0 without a countdown.
            const ExpressionOff& off = state.expressionOff[i];
            Json remaining = 0;
            // The time left is rounded up to whole milliseconds, then turned into seconds.
            // Example: 1,234,500,000 ns left plus 999,999 is 1,235,499,999, which divides to 1235
            // ms, giving 1.235. A deadline already passed gives 0 through the max.
            if (off.deadlineNs > 0)
                remaining =
                    std::max<qint64>(0, (off.deadlineNs - uptime_.nsecsElapsed() + 999'999) / 1'000'000) /
                    1000.0;
            // The name is the file with its last ten characters, the length of ".exp3.json", cut
            // off.
            expressions.push_back(Json{
                {"name",
                 expression.file.substr(0, expression.file.size() - std::string_view(".exp3.json").size())},
                {"file", expression.file},
                {"active", static_cast<bool>(state.expressionActive[i])},
                {"deactivateWhenKeyIsLetGo", off.whenKeyIsLetGo},
                {"autoDeactivateAfterSeconds", off.deadlineNs > 0},
                {"secondsRemaining", remaining},
                {"usedInHotkeys", usedIn},
                {"parameters", parameters}});
        }
    }
    respond(session, request, "ExpressionStateResponse",
            Json{{"modelLoaded", model != nullptr},
                 {"modelName", model ? model->name : ""},
                 {"modelID", model ? model->id : ""},
                 {"expressions", expressions}});
}

// The checks run in order: the filename's form, then a loaded model, then the file in that model.
// Each one fails with its own error.
void Host::activateExpression(Session& session, const Request& request) {
    const std::string* file = text_member(request.data, "expressionFile");
    if (!file || !ends_with(*file, ".exp3.json"))
        return fail(session, request, error_id::ExpressionActivationRequestInvalidFilename,
                    "expressionFile must end in \".exp3.json\".");
    const Model* model = loadedModel();
    if (!model)
        return fail(session, request, error_id::ExpressionActivationRequestNoModelLoaded,
                    "No model is loaded, so no expression can be changed.");
    const int index = model->expressionIndex(*file);
    if (index < 0)
        return fail(session, request, error_id::ExpressionActivationRequestFileNotFound,
                    "No expression \"" + *file + "\" in the current model.");
    // fadeTime (0 to 2 s) only shapes the fade, which the API does not show. A missing "active"
    // reads as false, as a missing "subscribe" does.
    // Turning on one that is on already leaves it as it is, countdown included; the request is
    // no hotkey, so an expression it turns on has no countdown and no key to let go.
    const auto at = static_cast<size_t>(index);
    const bool on = flag(request.data, "active");
    // setExpression runs only on a real change. Turning on an active expression therefore keeps
    // its countdown and let-go key, and turning off an inactive one does nothing.
    if (on != modelStates_[static_cast<size_t>(loaded_)].expressionActive[at])
        setExpression(at, on, nullptr);
    respond(session, request, "ExpressionActivationResponse", Json::object());
}

// The record of how the expression goes off is always reset. Turning it off, or on without a
// hotkey, therefore drops any countdown and let-go key. With a hotkey, the deadline is now plus
// autoDeactivateAfterSeconds; a value of 0 or less leaves no countdown. The timer is re-armed
// because the earliest deadline may have changed.
void Host::setExpression(size_t index, bool on, const Hotkey* hotkey) {
    ModelState& state = modelStates_[static_cast<size_t>(loaded_)];
    state.expressionActive[index] = on;
    ExpressionOff& off = state.expressionOff[index];
    off = ExpressionOff{};
    if (on && hotkey) {
        off.hotkeyID = hotkey->id;
        off.whenKeyIsLetGo = hotkey->deactivateWhenKeyIsLetGo;
        if (hotkey->autoDeactivateAfterSeconds > 0)
            off.deadlineNs = uptime_.nsecsElapsed() + nanoseconds(hotkey->autoDeactivateAfterSeconds);
    }
    armExpressionTimer();
}

// Aims the timer at the earliest deadline of the loaded model. The wait is rounded up to whole
// milliseconds so it never fires before that deadline: 1.5 ms left gives 2 ms. With no countdown,
// the timer stays stopped.
void Host::armExpressionTimer() {
    expressionTimer_.stop();
    // With no model loaded there are no countdowns to watch; the stop above has already cancelled
    // any pending one.
    if (loaded_ < 0)
        return;
    qint64 next = 0;
    for (const ExpressionOff& off : modelStates_[static_cast<size_t>(loaded_)].expressionOff)
        if (off.deadlineNs > 0 && (next == 0 || off.deadlineNs < next))
            next = off.deadlineNs;
    if (next > 0)
        expressionTimer_.start(
            static_cast<int>(std::max<qint64>(0, next - uptime_.nsecsElapsed() + 999'999) / 1'000'000));
}

// Every expression whose deadline is at or before now goes off, so deadlines that fall together
// end in one pass. The timer is armed once at the end for the next deadline, rather than once per
// expression.
void Host::endExpressionCountdowns() {
    if (loaded_ < 0)
        return;
    // The sessions see it on their next ExpressionStateRequest: no event tells of expressions.
    ModelState& state = modelStates_[static_cast<size_t>(loaded_)];
    const qint64 now = uptime_.nsecsElapsed();
    for (size_t i = 0; i < state.expressionOff.size(); ++i)
        if (state.expressionOff[i].deadlineNs > 0 && state.expressionOff[i].deadlineNs <= now) {
            state.expressionActive[i] = false;
            state.expressionOff[i] = ExpressionOff{};
        }
    armExpressionTimer();
}

// usersHotkey finds the hotkey by ID or name and supplies the problem text when it cannot. Only
// active expressions that this same hotkey turned on, with deactivateWhenKeyIsLetGo, go off. The
// answer is "" even when none were on.
std::string Host::letGoOfHotkey(const std::string& key) {
    std::string problem;
    const Hotkey* hotkey = usersHotkey(key, &problem);
    if (!hotkey)
        return problem;
    const ModelState& state = modelStates_[static_cast<size_t>(loaded_)];
    for (size_t i = 0; i < state.expressionOff.size(); ++i)
        if (state.expressionActive[i] && state.expressionOff[i].whenKeyIsLetGo &&
            state.expressionOff[i].hotkeyID == hotkey->id)
            setExpression(i, false, nullptr);
    return {};
}

} // namespace vtsim
