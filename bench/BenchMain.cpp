// The benchmark program's main: the benchmarks' report (console, JSON or CSV)
// keeps the standard output to itself. The service code the benchmarks run
// prints its messages on the standard output ("Init Ethernet" and the like);
// here the process's standard output goes to the standard error before any
// benchmark runs, and the report is written to the original standard output
// through a descriptor of its own, so that `--benchmark_format=json > file`
// gives a file that holds the report alone.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <ostream>
#include <streambuf>

namespace {

// An output buffer over a file descriptor, written out when full, on flush
// and at its end.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int descriptor) : m_descriptor(descriptor) { setp(m_data, m_data + sizeof m_data); }
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;
  ~DescriptorBuffer() override { (void)WriteOut(); }

 protected:
  int_type overflow(int_type c) override {
    if (!WriteOut()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return WriteOut() ? 0 : -1; }

 private:
  bool WriteOut() {
    const char* next = pbase();
    while (next < pptr()) {
      const ssize_t written = ::write(m_descriptor, next, static_cast<size_t>(pptr() - next));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      next += written;
    }
    setp(m_data, m_data + sizeof m_data);
    return true;
  }

  int m_descriptor;
  char m_data[4096];
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Made while the standard output is still the report's: the console
  // report's colours follow whether that is a terminal.
  benchmark::BenchmarkReporter* display = benchmark::CreateDefaultDisplayReporter();
  std::fflush(stdout);
  // Closed on exec: the programs the benchmarks start print to the standard error too.
  const int report = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (report < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("ostrel_benchmarks: standard output");
    return 1;
  }
  DescriptorBuffer buffer(report);
  std::ostream out(&buffer);
  display->SetOutputStream(&out);
  display->SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(display);
  benchmark::Shutdown();
  out.flush();
  return 0;
}
