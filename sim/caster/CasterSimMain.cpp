// ntrip-caster-sim: a test NTRIP caster on 127.0.0.1.
//   ntrip-caster-sim [--port N] [--mount MP1] [--login user] [--password pass]
//                    [--data FILE] [--pace-bytes B] [--pace-ms MS]
//                    [--fault silent|silent-table|cut-table|split-table|trickle|close-after-ok] [--keep-open]
// Prints "PORT <n>" on standard output once it listens; runs until SIGINT,
// SIGTERM or SIGHUP.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/caster/CasterSim.h"
#include "sim/pty/SimArgs.h"

namespace {

constexpr const char* kUsage =
    "usage: ntrip-caster-sim [--port N] [--mount MP1] [--login user] [--password pass]\n"
    "                        [--data FILE] [--pace-bytes B] [--pace-ms MS]\n"
    "                        [--fault silent|silent-table|cut-table|split-table|trickle|close-after-ok] [--keep-open]\n"
    "  prints \"PORT <n>\" once it listens on 127.0.0.1 (port 0: one the system gives);\n"
    "  runs until SIGINT, SIGTERM or SIGHUP; -h or --help prints this usage and does nothing else\n";

}  // namespace

int main(int argc, char** argv) {
  // Help is looked for everywhere first, so -h wins even beside arguments that would be refused.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  sim::CasterOptions options;
  int64_t port = 0;
  // A command line it does not take: what is wrong, then the usage.
  const auto refuse = [](const std::string& why) {
    std::fprintf(stderr, "ntrip-caster-sim: %s\n%s", why.c_str(), kUsage);
    return 2;
  };
  // A repeated option takes its last value, since each assignment overwrites the one before.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // --keep-open is the only option without a value.
    if (a == "--keep-open") {
      options.keepOpenAfterTable = true;
      continue;
    }
    const bool takesValue = a == "--port" || a == "--mount" || a == "--login" || a == "--password" || a == "--data" ||
                            a == "--pace-bytes" || a == "--pace-ms" || a == "--fault";
    if (!takesValue) return refuse("unknown argument " + a);
    // A value-taking option given as the last argument is refused.
    if (i + 1 >= argc) return refuse(a + " needs a value");
    const char* v = argv[++i];
    int64_t number = 0;
    if (a == "--port") {
      // Port 0 is accepted and lets the system choose one.
      if (!sim::ParseWholeArg(v, 0, 65535, port)) return refuse(sim::BadValue(a, "a TCP port from 0 to 65535", v));
    } else if (a == "--mount") options.mount = v;
    else if (a == "--login") options.login = v;
    else if (a == "--password") options.password = v;
    else if (a == "--data") options.dataFile = v;
    else if (a == "--pace-bytes") {
      if (!sim::ParseWholeArg(v, 1, 1 << 20, number)) return refuse(sim::BadValue(a, "a number of bytes from 1 to 1048576", v));
      options.paceBytes = static_cast<size_t>(number);
    } else if (a == "--pace-ms") {
      if (!sim::ParseWholeArg(v, 0, 60000, number)) return refuse(sim::BadValue(a, "a number of milliseconds from 0 to 60000", v));
      options.paceMs = static_cast<int>(number);
    } else if (a == "--fault") {
      const std::string f = v;
      if (f == "silent") options.fault = sim::CasterFault::kSilent;
      else if (f == "cut-table") options.fault = sim::CasterFault::kCutTable;
      else if (f == "split-table") options.fault = sim::CasterFault::kSplitTable;
      else if (f == "trickle") options.fault = sim::CasterFault::kTrickle;
      else if (f == "close-after-ok") options.fault = sim::CasterFault::kCloseAfterOk;
      else if (f == "silent-table") options.fault = sim::CasterFault::kSilentTable;
      else return refuse("unknown fault " + f);
    }
  }
  // The signals are blocked before the caster starts its threads, which inherit the mask; sigwait
  // below then receives them here instead of their default action ending the process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  sim::CasterSim caster(options);
  // A failed Start exits with status 1.
  if (!caster.Start(static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "ntrip-caster-sim: cannot listen on 127.0.0.1:%lld\n", static_cast<long long>(port));
    return 1;
  }
  std::printf("PORT %u\n", static_cast<unsigned>(caster.Port()));
  // Flushed at once so that a parent reading a pipe sees the port without waiting for more output.
  std::fflush(stdout);
  int signal = 0;
  // Blocks until SIGINT, SIGTERM or SIGHUP, then stops the caster and exits 0.
  sigwait(&set, &signal);
  caster.Stop();
  return 0;
}
