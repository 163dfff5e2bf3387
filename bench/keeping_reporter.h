// The console's report of Google Benchmark, which also keeps each run's figures by the run's
// name, for what a benchmark prints after its runs (ratios, differences).
#pragma once

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <vector>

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
};
