// xAP message handling: parsing and item lookup of typical BSC messages, the whole dispatch with
// 20 message filters, and datagrams per second taken off a loopback socket and dispatched by the
// node, beside a minimal receive loop on the same socket setup (the physical limit here).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/ini_access.h"
#include "core/file_system.h"
#include "core/node.h"
#include "core/paths.h"
#include "core/udp.h"
#include "core/xap_send.h"
#include "xap/bsc.h"
#include "xap/interest.h"
#include "xap/transport.h"
#include "xap/xap_message.h"

namespace {

using namespace tessamon;

// A BSC event whose source and class match filter 13 of InstallFilters; the datagram of both
// receive benchmarks.
const std::string kEvent =
    "xap-header\n{\nv=13\nhop=1\nuid=FF.1234:0001\nclass=xAPBSC.event\n"
    "source=acme.meter.house:garage.door\n}\ninput.state\n{\nState=ON\n"
    "DisplayText=<img src=\"/images/distance.gif\"> 52.5 cm\nText=52.5\n}\n";
// A BSC command with a wildcard target, giving BM_FromXapGetItem a second message shape with an
// output.state.1 block.
const std::string kCommand =
    "xap-header\n{\nv=13\nhop=1\nuid=FF.1234:00\nclass=xAPBSC.cmd\nsource=acme.panel.hall\n"
    "target=vornik.Sonar.bench:garage.>\n}\noutput.state.1\n{\nID=1\nState=toggle\n}\n";

// Datagrams sent per iteration; the rates printed by main divide this by the time per iteration.
constexpr int kBurst = 100;
constexpr auto kStallLimit = std::chrono::milliseconds(500);

void InstallFilters() {
  ResetInterest();
  // Twenty filters keyed by source and class, each naming a tag with a device of that tag; only
  // index 13 uses kEvent's source, the other nineteen name sources kEvent never carries.
  for (int i = 0; i < 20; ++i) {
    std::string source =
        i == 13 ? "acme.meter.house:garage.door" : "acme.other" + std::to_string(i) + ".house";
    std::string tag = "Tag" + std::to_string(i);
    FilterDictionary().Add(source + "~xAPBSC.event", tag + ";");
    auto device = std::make_shared<DeviceClass>();
    device->Tag = tag;
    DeviceDictionary().Add(tag, device);
  }
}

void BM_FromXapGetItem(benchmark::State& state) {
  // Arg 0 parses the event, arg 1 the command; the same three lookups run on both, so each message
  // has items that are present and items that are not.
  const std::string& text = state.range(0) == 0 ? kEvent : kCommand;
  for (auto _ : state) {
    XapMessage message;
    message.FromXap(text);
    benchmark::DoNotOptimize(message.GetItem("input.state", "Text"));
    benchmark::DoNotOptimize(message.GetItem("output.state.1", "ID"));
    benchmark::DoNotOptimize(message.GetItem("output.state.1", "State"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FromXapGetItem)->Arg(0)->Arg(1);

void BM_ReadmessageWith20Filters(benchmark::State& state) {
  InstallFilters();
  for (auto _ : state) Readmessage(kEvent);
  state.SetItemsProcessed(state.iterations());
  ResetInterest();
}
BENCHMARK(BM_ReadmessageWith20Filters);

// Runs the io_context until `done` holds; false when nothing moved for a while (a lost datagram).
template <typename Done>
bool RunUntil(Done done) {
  asio::io_context& io = IoContext();
  auto last_progress = std::chrono::steady_clock::now();
  // Polls without blocking, so the thread spins while it waits for datagrams.
  while (!done()) {
    // poll leaves the io_context stopped once it runs out of ready work, and later polls would
    // return 0 at once unless it is restarted.
    io.restart();
    // Any handler run counts as progress and restarts the stall clock.
    if (io.poll() > 0) {
      last_progress = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last_progress > kStallLimit) {
      return false;
    }
  }
  return true;
}

void BM_RawReceiveLoop(benchmark::State& state) {
  auto receiver = CreateUdpSocket();
  auto sender = CreateUdpSocket();
  if (receiver->Bind("127.0.0.1", 0) || sender->Bind("127.0.0.1", 0)) {
    state.SkipWithError("bind failed");
    return;
  }
  size_t received = 0;
  receiver->on_datagram = [&](const std::string& datagram) {
    benchmark::DoNotOptimize(datagram.data());
    ++received;
  };
  const uint16_t port = receiver->LocalPort();
  for (auto _ : state) {
    // The target is taken before sending so the count stays right across iterations, e.g. 300
    // received after three bursts gives 400.
    const size_t target = received + kBurst;
    for (int i = 0; i < kBurst; ++i) sender->SendTo("127.0.0.1", port, kEvent);
    if (!RunUntil([&] { return received >= target; })) {
      state.SkipWithError("datagrams lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
// Real time because most of the time is spent waiting on the socket, and five repetitions so the
// reporter can keep the fastest.
BENCHMARK(BM_RawReceiveLoop)->UseRealTime()->Repetitions(5);

void BM_NodeReceiveAndDispatch(benchmark::State& state) {
  // Installed as the global clock, so time moves only when clock.Advance is called.
  ManualClock clock;
  SetClock(&clock);
  InstallFilters();
  XapTransport& xap = Xap();
  size_t dispatched = 0;
  // Drains the transport queue until GetMessage returns empty, dispatching and counting each
  // message.
  xap.RegisterNewMessageCallback([&] {
    for (std::string text = xap.GetMessage(); !text.empty(); text = xap.GetMessage()) {
      Readmessage(std::move(text));
      ++dispatched;
    }
  });
  xap.SetXapSource("vornik.Sonar.bench");
  xap.SetBroadcastAddress(
      GetIniSetting("Interface", "BroadcastAddress", "Default", "vornikXap.ini"));
  xap.SetInterfaceAddress(
      GetIniSetting("Interface", "InterfaceAddress", "Default", "vornikXap.ini"));
  auto sender = CreateUdpSocket();
  // Init runs only when vornikXap.ini routes broadcasts to loopback, as main's file does; its
  // result is the port to send to, and any other outcome skips the benchmark.
  const int port = xap.BroadcastAddress() == "127.0.0.1" ? xap.Init() : 0;
  if (port <= 0 || sender->Bind("127.0.0.1", 0)) {
    state.SkipWithError("transport not started on loopback");
  } else {
    for (auto _ : state) {
      const size_t target = dispatched + kBurst;
      for (int i = 0; i < kBurst; ++i)
        sender->SendTo("127.0.0.1", static_cast<uint16_t>(port), kEvent);
      // A burst is done when each of its datagrams is either still queued or already dispatched.
      if (!RunUntil([&] { return xap.QueuedMessages() + dispatched >= target; })) {
        state.SkipWithError("datagrams lost");
        break;
      }
      clock.Advance(Milliseconds(50));  // the receive timer hands the queue to the pump
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
  }
  // Teardown runs after a skip as well; the clock is unset last because it lives on this
  // function's stack.
  DestroyXapTransport();
  ResetXapSend();
  ResetInterest();
  SetClock(nullptr);
}
BENCHMARK(BM_NodeReceiveAndDispatch)->UseRealTime()->Repetitions(5);

// Passes everything to the console and keeps, per benchmark, the fastest repetition: the machine
// is shared, and the fastest run is the one least disturbed by other work.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Each of the five repetitions arrives as an iteration run; the mean, median and deviation
      // rows are aggregates and are skipped.
      if (run.run_type != Run::RT_Iteration) continue;
      Keep(real_, run.benchmark_name(), run.GetAdjustedRealTime());
      Keep(cpu_, run.benchmark_name(), run.GetAdjustedCPUTime());
    }
  }
  double Real(const std::string& name) const { return Find(real_, name); }
  double Cpu(const std::string& name) const { return Find(cpu_, name); }

 private:
  static void Keep(std::map<std::string, double>& times, const std::string& name, double time) {
    auto [it, added] = times.emplace(name, time);
    if (!added && time < it->second) it->second = time;
  }
  static double Find(const std::map<std::string, double>& times, const std::string& name) {
    auto found = times.find(name);
    // 0 means the benchmark did not run, and main then prints nothing.
    return found == times.end() ? 0 : found->second;
  }
  std::map<std::string, double> real_;
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  // The install root of this run: its vornikXap.ini keeps every datagram on loopback.
  std::string root =
      (std::filesystem::temp_directory_path() / "tessamon-xap-bench-XXXXXX").string();
  if (!mkdtemp(root.data())) return 1;
  std::filesystem::create_directories(root + "/Config");
  std::filesystem::create_directories(root + "/Data");
  tessamon::WriteWholeFile(
      root + "/Config/vornikXap.ini",
      "[Interface]\r\nBroadcastAddress=127.0.0.1\r\nInterfaceAddress=127.0.0.1\r\n");
  // The root is set before InitIniCache empties the cache, so the transport's GetIniSetting calls
  // find the loopback file written above.
  tessamon::SetInstallRoot(root);
  tessamon::InitIniCache();

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Google Benchmark gives repeated real-time runs these name suffixes; a mismatch leaves the time
  // 0 and skips the printout.
  const double raw = reporter.Real("BM_RawReceiveLoop/repeats:5/real_time");
  const double node = reporter.Real("BM_NodeReceiveAndDispatch/repeats:5/real_time");
  const double raw_cpu = reporter.Cpu("BM_RawReceiveLoop/repeats:5/real_time");
  const double node_cpu = reporter.Cpu("BM_NodeReceiveAndDispatch/repeats:5/real_time");
  if (raw > 0 && node > 0 && raw_cpu > 0 && node_cpu > 0) {
    std::printf("fastest of 5 repetitions each:\n");
    std::printf("datagrams/s taken off loopback and dispatched by the node: %.0f\n",
                kBurst / node * 1e9);
    std::printf("datagrams/s of the minimal receive loop:                   %.0f\n",
                kBurst / raw * 1e9);
    std::printf(
        "node / raw receive loop: %.2f by wall time, %.2f by CPU time (goal: at least 0.50)\n",
        raw / node, raw_cpu / node_cpu);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
