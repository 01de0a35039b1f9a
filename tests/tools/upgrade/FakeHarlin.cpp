// A stand-in for Harlin in Kavlo's tests: records its arguments in
// ./fake-harlin-args.txt (one per line) and writes ./Loading.txt with the
// content of ./fake-harlin-report.txt, or leaves no report when that file is
// missing. Its current folder is the device root, as Kavlo starts it.
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
  std::ofstream args("fake-harlin-args.txt");
  for (int i = 1; i < argc; ++i) args << argv[i] << "\n";
  std::ifstream report("fake-harlin-report.txt", std::ios::binary);
  if (!report) return 0;
  std::stringstream text;
  text << report.rdbuf();
  std::ofstream("Loading.txt", std::ios::binary) << text.str();
  return 0;
}
