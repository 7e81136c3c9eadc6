// The benchmarks' own table, and after it each figure beside the reference measured in the same
// run with the ratio between them: on a shared machine a figure alone says little, and a ratio
// is what a results entry quotes. A program names each benchmark's references by a function of
// its name ("Scene/quaven/1920/1080/4", the time type left out, the threads kept as
// "threads:N"); a benchmark's figure is its median where repetitions gave one, else the mean of
// its runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ratio_report {

using ReferencesOf = std::function<std::vector<std::string>(const std::string& name)>;

inline std::string FigureName(const benchmark::BenchmarkReporter::Run& run) {
    std::string name = run.run_name.function_name;
    if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
    if (!run.run_name.threads.empty()) name += "/" + run.run_name.threads;
    return name;
}

// "1.23 ms", "456 us", "78.9 ns": three significant digits in the unit that suits the time.
inline std::string Duration(double seconds) {
    const char* unit = "s";
    double value = seconds;
    if (seconds < 1e-6) {
        unit = "ns";
        value = seconds * 1e9;
    } else if (seconds < 1e-3) {
        unit = "us";
        value = seconds * 1e6;
    } else if (seconds < 1) {
        unit = "ms";
        value = seconds * 1e3;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3g %s", value, unit);
    return text;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            // A benchmark split over threads reports whole frames a second in "frames": its
            // time per frame is that rate's inverse, not one thread's share of the real time.
            auto frames = run.counters.find("frames");
            if (frames != run.counters.end() && frames->second.value > 0) seconds = 1.0 / frames->second.value;
            const std::string name = FigureName(run);
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") medians_[name] = seconds;
            } else {
                runs_[name].push_back(seconds);
            }
            if (order_.empty() || order_.back() != name) order_.push_back(name);
        }
    }

    // Seconds of a figure, or a negative number when it did not run.
    double Seconds(const std::string& name) const {
        auto median = medians_.find(name);
        if (median != medians_.end()) return median->second;
        auto all = runs_.find(name);
        if (all == runs_.end() || all->second.empty()) return -1;
        double sum = 0;
        for (double s : all->second) sum += s;
        return sum / static_cast<double>(all->second.size());
    }

    void PrintRatios(const ReferencesOf& referencesOf) const {
        bool header = false;
        std::vector<std::string> seen;
        for (const std::string& name : order_) {
            bool repeated = false;
            for (const std::string& s : seen) repeated = repeated || s == name;
            if (repeated) continue;
            seen.push_back(name);
            const double figure = Seconds(name);
            if (figure < 0) continue;
            for (const std::string& reference : referencesOf(name)) {
                const double ref = Seconds(reference);
                if (ref <= 0) continue;
                if (!header) {
                    std::printf("\nratios to the reference measured in the same run (real time):\n");
                    header = true;
                }
                std::printf("  %-50s %12s  /  %-44s %12s  = %.3f\n", name.c_str(), Duration(figure).c_str(),
                            reference.c_str(), Duration(ref).c_str(), figure / ref);
            }
        }
    }

private:
    std::map<std::string, double> medians_;
    std::map<std::string, std::vector<double>> runs_;
    std::vector<std::string> order_;
};

// What BENCHMARK_MAIN does, with the ratios printed after the table.
inline int RunWithRatios(int argc, char** argv, const ReferencesOf& referencesOf) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios(referencesOf);
    benchmark::Shutdown();
    return 0;
}

}  // namespace ratio_report
