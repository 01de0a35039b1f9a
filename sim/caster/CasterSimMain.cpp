// ntrip-caster-sim: a test NTRIP caster on 127.0.0.1.
//   ntrip-caster-sim [--port N] [--mount MP1] [--login user] [--password pass]
//                    [--data FILE] [--pace-bytes B] [--pace-ms MS]
//                    [--fault silent|silent-table|cut-table|split-table|trickle|close-after-ok] [--keep-open]
// Prints "PORT <n>" on standard output once it listens; runs until SIGINT,
// SIGTERM or SIGHUP.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/caster/CasterSim.h"

namespace {

constexpr const char* kUsage =
    "usage: ntrip-caster-sim [--port N] [--mount MP1] [--login user] [--password pass]\n"
    "                        [--data FILE] [--pace-bytes B] [--pace-ms MS]\n"
    "                        [--fault silent|silent-table|cut-table|split-table|trickle|close-after-ok] [--keep-open]\n"
    "  prints \"PORT <n>\" once it listens on 127.0.0.1 (port 0: one the system gives);\n"
    "  runs until SIGINT, SIGTERM or SIGHUP; -h or --help prints this usage and does nothing else\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  sim::CasterOptions options;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--keep-open") {
      options.keepOpenAfterTable = true;
      continue;
    }
    if (v == nullptr) {
      std::fprintf(stderr, "ntrip-caster-sim: missing value after %s\n%s", a.c_str(), kUsage);
      return 2;
    }
    ++i;
    if (a == "--port") port = std::atoi(v);
    else if (a == "--mount") options.mount = v;
    else if (a == "--login") options.login = v;
    else if (a == "--password") options.password = v;
    else if (a == "--data") options.dataFile = v;
    else if (a == "--pace-bytes") options.paceBytes = static_cast<size_t>(std::atol(v));
    else if (a == "--pace-ms") options.paceMs = std::atoi(v);
    else if (a == "--fault") {
      const std::string f = v;
      if (f == "silent") options.fault = sim::CasterFault::kSilent;
      else if (f == "cut-table") options.fault = sim::CasterFault::kCutTable;
      else if (f == "split-table") options.fault = sim::CasterFault::kSplitTable;
      else if (f == "trickle") options.fault = sim::CasterFault::kTrickle;
      else if (f == "close-after-ok") options.fault = sim::CasterFault::kCloseAfterOk;
      else if (f == "silent-table") options.fault = sim::CasterFault::kSilentTable;
      else {
        std::fprintf(stderr, "ntrip-caster-sim: unknown fault %s\n%s", v, kUsage);
        return 2;
      }
    } else {
      std::fprintf(stderr, "ntrip-caster-sim: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  sim::CasterSim caster(options);
  if (port < 0 || port > 65535 || !caster.Start(static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("PORT %u\n", static_cast<unsigned>(caster.Port()));
  std::fflush(stdout);
  int signal = 0;
  sigwait(&set, &signal);
  caster.Stop();
  return 0;
}
