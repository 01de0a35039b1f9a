// Feeds arbitrary bytes, in pieces, to port I's filter before login and
// checks every line it lets through: a whole "$PQRVS,TCP,UID" line with one
// CR LF at its end, within the line limit; and that it takes every byte
// until a line logs the client in.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/LoginGate.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool OnLine(void* context, const char* line, size_t length) {
  Check(length < CGNSSLoginGate::kLineMax && std::strlen(line) == length);
  Check(std::strncmp(line, CGNSSLoginGate::kPrefix, std::strlen(CGNSSLoginGate::kPrefix)) == 0);
  Check(length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n');
  for (size_t i = 0; i + 2 < length; ++i) Check(line[i] != '\r' && line[i] != '\n');
  // A line whose last field is "ok" logs the client in.
  auto* logins = static_cast<size_t*>(context);
  const bool in = length >= 4 && std::memcmp(line + length - 4, "ok", 2) == 0;
  if (in) ++*logins;
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  CGNSSLoginGate gate;
  const size_t piece = 1 + data[0] % 32;
  size_t logins = 0;
  for (size_t at = 1; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    const size_t before = logins;
    const size_t taken = gate.Feed(data + at, n, OnLine, &logins);
    Check(taken <= n);
    Check(taken == n || logins == before + 1);
  }
  return 0;
}
