// Messages dispatched per second through ws_server::on_message, for each message kind the host
// sends, against nlohmann's bare parse of the same text (json, which the dispatcher uses, and
// ordered_json, which it used before: its objects look each new member up among the earlier
// ones). A summary at the end gives, per kind, dispatch time / bare parse time. One more kind is
// one object of 100,000 members (1 MB), which ordered_json takes seconds to parse: it is parsed
// that way once only.
//
// The dispatch is the whole reaction: parse, read the members, update the client state, run the
// hooks (which return at once here). No connection is open, so a reaction that sends has its send
// dropped with one error line (the request itself is never built); fd 2 is sent to the null
// device around each timed loop so those kinds do not measure writes to a terminal (each line is
// still written, to the null device: that call is part of the cost). AuthenticationTokenResponse
// saves plugin_config.json (in a temporary working directory) on every message, so it measures a
// file write.
#include "client.h"
#include "client_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <iomanip>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// File descriptors: POSIX has dup, dup2, close and isatty in <unistd.h>, and the null device
// /dev/null; Windows has the same calls with a leading underscore in <io.h>, and the device NUL.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
namespace fd {
inline int duplicate(int descriptor) {
    return ::_dup(descriptor);
}
inline void move(int from, int to) {
    ::_dup2(from, to);
}
inline void close(int descriptor) {
    ::_close(descriptor);
}
inline int open_null() {
    return ::_open("NUL", _O_WRONLY);
}
inline bool is_terminal(int descriptor) {
    return ::_isatty(descriptor) != 0;
}
} // namespace fd
#else
#include <fcntl.h>
#include <unistd.h>
namespace fd {
inline int duplicate(int descriptor) {
    return ::dup(descriptor);
}
inline void move(int from, int to) {
    ::dup2(from, to);
}
inline void close(int descriptor) {
    ::close(descriptor);
}
inline int open_null() {
    return ::open("/dev/null", O_WRONLY);
}
inline bool is_terminal(int descriptor) {
    return ::isatty(descriptor) != 0;
}
} // namespace fd
#endif

namespace {

using nlohmann::ordered_json;

struct Kind {
    std::string name; // a label: the message type, with the case when one type has several
    std::string text; // the whole frame, as the host sends it
};

// The envelope in the host's member order (the host's API documentation), compact as on the wire.
std::string frame(const char* type, ordered_json data) {
    ordered_json message = ordered_json::object();
    message["apiName"] = "VTubeStudioPublicAPI";
    message["apiVersion"] = "1.0";
    message["timestamp"] = 1765821003123;
    message["messageType"] = type;
    message["requestID"] = "8f2d5c1e-3b7a-4e69-9c0d-2a6b8e4f1d37";
    message["data"] = std::move(data);
    return message.dump();
}

std::string hex_id(int n) {
    std::string id = "165131471d8a4e42aae01a9738f2" + std::to_string(1000 + n);
    return id.substr(0, 32);
}

// A current-model reply whose data has 100,000 members besides the two that are read.
std::string wide_current_model() {
    std::string text = R"({"messageType": "CurrentModelResponse", "data": {)";
    for (int i = 0; i < 100'000; ++i) {
        text += "\"member" + std::to_string(99'999 - i) + "\": " + std::to_string(i) + ", ";
    }
    return text + R"("modelName": "Wide", "modelID": "w"}})";
}

std::vector<Kind> make_kinds() {
    ordered_json models = ordered_json::array();
    for (int i = 0; i < 5; ++i) {
        models.push_back({{"modelLoaded", i == 0},
                          {"modelName", "Model number " + std::to_string(i)},
                          {"modelID", hex_id(i)},
                          {"vtsModelName", "Model_" + std::to_string(i) + ".vtube.json"},
                          {"vtsModelIconName", "ModelIcon_" + std::to_string(i) + ".png"}});
    }
    ordered_json hotkeys = ordered_json::array();
    const char* types[] = {"ToggleExpression", "TriggerAnimation", "ChangeIdleAnimation", "Unset",
                           "MoveModel"};
    for (int i = 0; i < 10; ++i) {
        hotkeys.push_back({{"name", "Hotkey " + std::to_string(i)},
                           {"type", types[i % 5]},
                           {"description", "Does what hotkey " + std::to_string(i) + " does"},
                           {"file", i % 5 == 3 ? "" : "file_" + std::to_string(i) + ".exp3.json"},
                           {"hotkeyID", hex_id(100 + i)},
                           {"keyCombination", ordered_json::array()},
                           {"onScreenButtonID", i < 8 ? i + 1 : -1}});
    }
    ordered_json expressions = ordered_json::array();
    for (int i = 0; i < 5; ++i) {
        expressions.push_back(
            {{"name", "expression_" + std::to_string(i)},
             {"file", "expression_" + std::to_string(i) + ".exp3.json"},
             {"active", i % 2 == 0},
             {"deactivateWhenKeyIsLetGo", false},
             {"autoDeactivateAfterSeconds", false},
             {"secondsRemaining", 0},
             {"usedInHotkeys", {{{"name", "Hotkey " + std::to_string(i)}, {"id", hex_id(100 + i)}}}},
             {"parameters", {{{"name", "ParamEyeLOpen"}, {"value", 0.5}}}}});
    }
    const auto animation = [](const char* type, const char* data, bool idle) {
        return frame("ModelAnimationEvent",
                     {{"animationEventType", type},
                      {"animationEventTime", 0.423317},
                      {"animationEventData", data},
                      {"animationName", idle ? "Idle.motion3.json" : "Wave.motion3.json"},
                      {"animationLength", 1.6670000553131104},
                      {"isIdleAnimation", idle},
                      {"modelID", hex_id(0)},
                      {"modelName", "Akari"},
                      {"isLive2DItem", false}});
    };
    return {
        {"AuthenticationTokenResponse",
         frame(
             "AuthenticationTokenResponse",
             {{"authenticationToken", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}})},
        {"AuthenticationResponse/true",
         frame("AuthenticationResponse",
               {{"authenticated", true},
                {"reason", "Token valid. The plugin is authenticated for the duration of this session."}})},
        {"AuthenticationResponse/false",
         frame("AuthenticationResponse", {{"authenticated", false}, {"reason", "Token invalid."}})},
        {"AvailableModelsResponse",
         frame("AvailableModelsResponse", {{"numberOfModels", 5}, {"availableModels", models}})},
        {"CurrentModelResponse",
         frame("CurrentModelResponse",
               {{"modelLoaded", true},
                {"modelName", "Model number 0"},
                {"modelID", hex_id(0)},
                {"vtsModelName", "Model_0.vtube.json"},
                {"vtsModelIconName", "ModelIcon_0.png"},
                {"live2DModelName", "Model.model3.json"},
                {"modelLoadTime", 3021},
                {"timeSinceModelLoaded", 419903},
                {"numberOfLive2DParameters", 29},
                {"numberOfLive2DArtmeshes", 136},
                {"hasPhysicsFile", true},
                {"numberOfTextures", 2},
                {"textureResolution", 4096},
                {"modelPosition",
                 {{"positionX", -0.1}, {"positionY", 0.4}, {"rotation", 9.33}, {"size", -61.9}}}})},
        {"HotkeysInCurrentModelResponse",
         frame("HotkeysInCurrentModelResponse", {{"modelLoaded", true},
                                                 {"modelName", "Model number 0"},
                                                 {"modelID", hex_id(0)},
                                                 {"availableHotkeys", hotkeys}})},
        {"ExpressionStateResponse", frame("ExpressionStateResponse", {{"modelLoaded", true},
                                                                      {"modelName", "Model number 0"},
                                                                      {"modelID", hex_id(0)},
                                                                      {"expressions", expressions}})},
        {"ModelAnimationEvent/Start", animation("Start", "Anim_Start", false)},
        {"ModelAnimationEvent/End/idle", animation("End", "Anim_End", true)},
        {"ModelAnimationEvent/Custom", animation("Custom", "My Test Event 123456789", false)},
        {"HotkeyTriggeredEvent", frame("HotkeyTriggeredEvent", {{"hotkeyID", hex_id(100)},
                                                                {"hotkeyName", "Eyes Cry"},
                                                                {"hotkeyAction", "ToggleExpression"},
                                                                {"hotkeyFile", "EyesCry.exp3.json"},
                                                                {"hotkeyTriggeredByAPI", false},
                                                                {"modelID", hex_id(0)},
                                                                {"modelName", "Akari"},
                                                                {"isLive2DItem", false}})},
        {"ModelLoadResponse", frame("ModelLoadResponse", {{"modelID", hex_id(1)}})},
        {"ModelLoadedEvent/true",
         frame("ModelLoadedEvent",
               {{"modelLoaded", true}, {"modelName", "Model number 1"}, {"modelID", hex_id(1)}})},
        {"ModelLoadedEvent/false",
         frame("ModelLoadedEvent",
               {{"modelLoaded", false}, {"modelName", "Model number 1"}, {"modelID", hex_id(1)}})},
        {"APIError",
         frame("APIError", {{"errorID", 50}, {"message", "User has denied API access for your plugin."}})},
        {"CurrentModelResponse/100000 members", wide_current_model()},
        {"EventSubscriptionResponse (ignored)",
         frame("EventSubscriptionResponse",
               {{"subscribedEventCount", 2},
                {"subscribedEvents", {"HotkeyTriggeredEvent", "ModelAnimationEvent"}}})},
    };
}

// Sends fd 2 to the null device for its lifetime.
class SilencedStderr {
  public:
    SilencedStderr() : saved(fd::duplicate(2)) {
        const int null = fd::open_null();
        fd::move(null, 2);
        fd::close(null);
    }
    ~SilencedStderr() {
        fd::move(saved, 2);
        fd::close(saved);
    }
    SilencedStderr(const SilencedStderr&) = delete;
    SilencedStderr& operator=(const SilencedStderr&) = delete;

  private:
    int saved;
};

void fresh_client() {
    ws_server::init_client();
    ws_server::update_expression_states = [](const std::vector<ws_server::ExpressionRecord>&) {};
    ws_server::update_animation_states = [](const ws_server::AnimationEvent&) {};
    ws_server::refresh_ui = [] {};
}

void count(benchmark::State& state, const Kind& kind) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kind.text.size()));
}

void BM_Dispatch(benchmark::State& state, const Kind* kind) {
    fresh_client();
    SilencedStderr quiet;
    int64_t since_reset = 0;
    for (auto _ : state) {
        ws_server::on_message(nullptr, kind->text);
        // The hotkey catalogue only grows; start afresh now and then, off the clock.
        if (++since_reset == 4096) {
            state.PauseTiming();
            fresh_client();
            since_reset = 0;
            state.ResumeTiming();
        }
    }
    count(state, *kind);
}

template <typename Json> void BM_Parse(benchmark::State& state, const Kind* kind) {
    for (auto _ : state) {
        Json parsed = Json::parse(kind->text);
        benchmark::DoNotOptimize(parsed);
    }
    count(state, *kind);
}

// The console output, then the ratios per kind. The ratios use CPU time, which other processes
// on the machine disturb less than wall time (AuthenticationTokenResponse also waits for the
// file system: its wall time is in the table above).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(fd::is_terminal(1) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // With repetitions, the median stands for the kind; otherwise the one run does.
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")) {
                continue;
            }
            const std::string name = run.run_name.function_name; // family/kind, without suffixes
            const auto slash = name.find('/');
            const std::string kind = name.substr(slash + 1);
            ns[kind][name.substr(0, slash)] = run.GetAdjustedCPUTime();
            if (std::find(order.begin(), order.end(), kind) == order.end()) {
                order.push_back(kind);
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        auto& out = GetOutputStream();
        out << "\nCPU ns per message, and dispatch / bare parse (target: within 1.5 x json::parse)\n"
            << std::left << std::setw(38) << "kind" << std::right << std::setw(13) << "dispatch"
            << std::setw(13) << "ordered" << std::setw(13) << "json" << std::setw(12) << "/ordered"
            << std::setw(10) << "/json"
            << "\n";
        for (const auto& kind : order) {
            auto& t = ns[kind];
            if (!t.count("dispatch") || !t.count("ordered_json::parse") || !t.count("json::parse")) {
                continue;
            }
            const double ratio = t["dispatch"] / t["json::parse"];
            out << std::left << std::setw(38) << kind << std::right << std::fixed << std::setprecision(0)
                << std::setw(13) << t["dispatch"] << std::setw(13) << t["ordered_json::parse"]
                << std::setw(13) << t["json::parse"] << std::setprecision(2) << std::setw(12)
                << t["dispatch"] / t["ordered_json::parse"] << std::setw(10) << ratio
                << (ratio > 1.5 ? "   over 1.5" : "") << "\n";
        }
    }

  private:
    std::map<std::string, std::map<std::string, double>> ns; // kind -> family -> time per message
    std::vector<std::string> order;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir dir; // AuthenticationTokenResponse writes plugin_config.json here
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());

    static const std::vector<Kind> kinds = make_kinds();
    for (const auto& kind : kinds) {
        benchmark::RegisterBenchmark(("dispatch/" + kind.name).c_str(), BM_Dispatch, &kind);
        auto* ordered = benchmark::RegisterBenchmark(("ordered_json::parse/" + kind.name).c_str(),
                                                     BM_Parse<ordered_json>, &kind);
        if (kind.text.size() > 1'000'000) {
            ordered->Iterations(1);
        }
        benchmark::RegisterBenchmark(("json::parse/" + kind.name).c_str(), BM_Parse<nlohmann::json>, &kind);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    QDir::setCurrent(previous);
    return 0;
}
