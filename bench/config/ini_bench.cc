// IniTool load and save on a generated 10,000-line file, side by side with inih parsing the same
// file, and the throughput ratio of the load against inih.
#include <benchmark/benchmark.h>
#include <ini.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/ini_tool.h"
#include "core/file_system.h"

namespace {

// Counts every generated line, comments and section headers included; the benchmarks report it as
// items, so items per second here are lines per second.
constexpr int kLines = 10000;
// Set once by main before any benchmark runs: the temporary folder and the generated file inside
// it.
std::string bench_folder;
std::string bench_file;

// Sections of 49 keys each, with a comment, some blank lines and mixed letter case, as a large
// hand-kept settings file would look.
std::string GenerateIni() {
  std::string text;
  int lines = 0;
  // Each section takes a comment, a header and 48 keys, 50 lines in all, so 10,000 lines make
  // exactly 200 sections.
  for (int section = 0; lines < kLines; ++section) {
    text += "; settings of group " + std::to_string(section) + "\r\n";
    // Odd sections get "[Group" and even ones "[GROUP", e.g. "[GROUP0]" then "[Group1]", so the
    // load meets mixed letter case.
    text += (section % 2 ? "[Group" : "[GROUP") + std::to_string(section) + "]\r\n";
    lines += 2;
    for (int key = 0; key < 48 && lines < kLines; ++key, ++lines) {
      text += "Key" + std::to_string(key) + "_" + std::to_string(section) + "=value " +
              std::to_string(section * 100 + key) + " of some length\r\n";
    }
  }
  return text;
}

int CountPair(void* user, const char*, const char*, const char*) {
  ++*static_cast<long*>(user);
  return 1;
}

void BM_IniToolLoad(benchmark::State& state) {
  for (auto _ : state) {
    tessamon::IniTool ini;
    ini.Load(bench_file);
    benchmark::DoNotOptimize(ini);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_IniToolLoad)->Unit(benchmark::kMicrosecond);

void BM_InihParse(benchmark::State& state) {
  for (auto _ : state) {
    long pairs = 0;
    ini_parse(bench_file.c_str(), CountPair, &pairs);
    benchmark::DoNotOptimize(pairs);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_InihParse)->Unit(benchmark::kMicrosecond);

// Sorting and writing only: the backup copy, the synced temporary file and the rename included.
void BM_IniToolSave(benchmark::State& state) {
  tessamon::IniTool ini;
  ini.Load(bench_file);
  // Load clears the tool and points its path at saved.ini, so Save writes there and the generated
  // file stays the input of the load benchmarks; the keys are then copied in from a separate load.
  ini.Load(bench_folder + "/saved.ini");
  tessamon::IniTool source;
  source.Load(bench_file);
  for (const std::string& header : source.Headers()) {
    for (const std::string& key : source.Keys(header)) {
      ini.WriteKey(header, key, source.Read(header, key, ""));
    }
  }
  // Only Save is timed, on the same store every iteration.
  for (auto _ : state) benchmark::DoNotOptimize(ini.Save());
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_IniToolSave)->Unit(benchmark::kMicrosecond);

// Passes everything to the console and keeps each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregate rows such as means are skipped; a later run of the same name overwrites an
      // earlier one.
      if (run.run_type != Run::RT_Iteration) continue;
      real_[run.benchmark_name()] = run.GetAdjustedRealTime();
      cpu_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
  }
  double Real(const std::string& name) const { return Find(real_, name); }
  double Cpu(const std::string& name) const { return Find(cpu_, name); }

 private:
  static double Find(const std::map<std::string, double>& times, const std::string& name) {
    const auto found = times.find(name);
    // 0 stands for a benchmark that did not run, e.g. one left out by a filter, and main's checks
    // then skip its ratio.
    return found == times.end() ? 0 : found->second;
  }
  std::map<std::string, double> real_;
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string folder = (std::filesystem::temp_directory_path() / "tessamon-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place through data() and returns null on failure.
  if (!mkdtemp(folder.data())) return 1;
  bench_folder = folder;
  bench_file = folder + "/bench.ini";
  tessamon::WriteWholeFile(bench_file, GenerateIni());

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double load_cpu = reporter.Cpu("BM_IniToolLoad");
  const double inih_cpu = reporter.Cpu("BM_InihParse");
  const double load_real = reporter.Real("BM_IniToolLoad");
  const double inih_real = reporter.Real("BM_InihParse");
  const double save_real = reporter.Real("BM_IniToolSave");
  // Throughput is the inverse of time per iteration and both count kLines items, so the ratio is
  // inih's time over IniTool's: e.g. 800 µs against 1000 µs gives 0.80.
  if (load_cpu > 0 && inih_cpu > 0 && load_real > 0 && inih_real > 0) {
    std::printf(
        "IniTool load throughput / inih parse throughput: %.2f by CPU time, %.2f by wall time "
        "(goal: at least 0.70)\n",
        inih_cpu / load_cpu, inih_real / load_real);
  }
  // Wall time only, so the time spent waiting on the disk sync is counted.
  if (save_real > 0 && inih_real > 0) {
    std::printf("IniTool save (synced to disk) throughput / inih parse throughput: %.2f\n",
                inih_real / save_real);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  benchmark::Shutdown();
  return 0;
}
