// The console's report of Google Benchmark, which also keeps each run's figures by the run's
// name, for what a benchmark prints after its runs (ratios, differences).
#pragma once

#include <algorithm>
#include <benchmark/benchmark.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The fastest of a benchmark's repetitions, as the statistic "min", where noise only adds time:
//   BENCHMARK(BM_Send)->ComputeStatistics("min", fastest_repetition);
inline double fastest_repetition(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

class KeepingReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> times;                     // real time per iteration
    std::map<std::string, benchmark::UserCounters> counters; // its counters
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
            counters[run.benchmark_name()] = run.counters;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The fastest repetition's time where the run had repetitions and the statistic "min"; the
    // one run's time otherwise; none when the benchmark did not run.
    std::optional<double> fastest(const std::string& name) const {
        for (const std::string& kept : {name + "_min", name}) {
            if (const auto time = times.find(kept); time != times.end()) {
                return time->second;
            }
        }
        return std::nullopt;
    }
};
