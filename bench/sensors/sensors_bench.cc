// Lines per second through ProcessCommData (buffering, parsing, bounds, echo to the monitor
// window) and the reduction of each window, against what a 9600-baud sensor link can carry.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/ini_access.h"
#include "config/settings_record.h"
#include "core/file_system.h"
#include "core/paths.h"
#include "sensors/sensors.h"

namespace {

// "R" + three digits + CR at 9600 baud, 8N1: 10 bits per character, 5 characters per line.
constexpr double kLinkLinesPerSecond = 9600.0 / 10.0 / 5.0;
// Readings per window: a sensor ranging for 500 ms sends about ten.
constexpr int kWindowLines = 10;

std::vector<std::string> Lines(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    char text[8];
    std::snprintf(text, sizeof text, "R%03d\r", 40 + (i * 7) % 50);
    lines.emplace_back(text);
  }
  return lines;
}

// One line per piece, as a serial port delivers a slow sensor; the window reduced by `selection`.
void BM_LinesAndSelection(benchmark::State& state) {
  const auto selection = static_cast<int32_t>(state.range(0));
  const std::vector<std::string> lines = Lines(kWindowLines);
  for (auto _ : state) {
    for (const std::string& line : lines) tessamon::ProcessCommData(line, 2);
    benchmark::DoNotOptimize(tessamon::SelectReading(tessamon::RangingReadings(), selection));
    tessamon::RangingReadings().clear();
  }
  state.SetItemsProcessed(state.iterations() * kWindowLines);
}
BENCHMARK(BM_LinesAndSelection)->Arg(0)->Arg(1)->Arg(2);

// A whole window as one piece (a bridge delivering a burst): only its last line is read.
void BM_BurstPieces(benchmark::State& state) {
  std::string piece;
  for (const std::string& line : Lines(kWindowLines)) piece += line;
  for (auto _ : state) {
    tessamon::ProcessCommData(piece, 2);
    benchmark::DoNotOptimize(tessamon::SelectReading(tessamon::RangingReadings(), 0));
    tessamon::RangingReadings().clear();
  }
  state.SetItemsProcessed(state.iterations() * kWindowLines);
}
BENCHMARK(BM_BurstPieces);

// The full window end: selection, registry check, filter and hysteresis (no change published).
void BM_LinesAndProcessReadings(benchmark::State& state) {
  const std::vector<std::string> lines(kWindowLines, "R050\r");
  for (auto _ : state) {
    for (const std::string& line : lines) tessamon::ProcessCommData(line, 2);
    tessamon::ProcessReadings();
  }
  state.SetItemsProcessed(state.iterations() * kWindowLines);
}
BENCHMARK(BM_LinesAndProcessReadings);

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      auto found = run.counters.find("items_per_second");
      if (found != run.counters.end()) rates_[run.benchmark_name()] = found->second.value;
    }
  }
  const std::map<std::string, double>& rates() const { return rates_; }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string folder = (std::filesystem::temp_directory_path() / "tessamon-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) return 1;
  std::filesystem::create_directories(folder + "/Config");
  std::filesystem::create_directories(folder + "/Data");
  tessamon::WriteWholeFile(folder + "/Config/vornikXap.ini",
                           "[Interface]\r\nBroadcastAddress=127.0.0.1\r\n");
  tessamon::SetInstallRoot(folder);
  tessamon::InitIniCache();
  tessamon::Settings().max_distance = 300;
  tessamon::Settings().serial_port = std::string(1, '3');
  tessamon::InitSensors();

  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nLines per second on one core, and the ratio to a 9600-baud link (%.0f lines/s):\n",
              kLinkLinesPerSecond);
  for (const auto& [name, rate] : reporter.rates()) {
    std::printf("  %-36s %12.0f lines/s  %8.0fx the link  (goal: 1000000 lines/s, 5000x)\n",
                name.c_str(), rate, rate / kLinkLinesPerSecond);
  }
  tessamon::UnloadCommAndTimer();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  benchmark::Shutdown();
  return 0;
}
