/*
 * Builds NTRIP request text into the caller's buffer with snprintf and no allocation. The
 * mount-point request formats its head first, then streams "login:password" through a Base64
 * writer that continues at the head's end. Each builder returns the length written, or 0 when the
 * text does not fit. The two requests that carry a secret wipe the whole buffer when they fail.
 */
#include "net/NtripRequest.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends text at *at; false when it does not fit (with room for the NUL).
bool Append(char* out, size_t size, size_t* at, const char* text) {
  const size_t n = std::strlen(text);
  // The +1 keeps room for the NUL: with size 10, at 5 and a 5-byte text, 11 > 10 and nothing is
  // copied.
  if (*at + n + 1 > size) return false;
  std::memcpy(out + *at, text, n);
  *at += n;
  out[*at] = '\0';
  return true;
}

// Base64 of a byte sequence given in two parts joined by a separator byte.
class Base64Writer {
 public:
  Base64Writer(char* out, size_t size, size_t at) : m_out(out), m_size(size), m_at(at) {}
  void Put(uint8_t b) {
    m_group[m_held++] = b;
    if (m_held == 3) Flush();
  }
  void PutText(const char* text) {
    for (; *text != '\0'; ++text) Put(static_cast<uint8_t>(*text));
  }
  // Ends the encoding: the position after it, or 0 when it did not fit.
  size_t Finish() {
    if (m_held > 0) Flush();
    if (m_failed || m_at >= m_size) return 0;
    m_out[m_at] = '\0';
    return m_at;
  }

 private:
  void Flush() {
    // A group needs four characters plus a NUL. Once this fails, m_at no longer moves, so every
    // later group fails too and Finish returns 0.
    if (m_at + 4 + 1 > m_size) {
      m_failed = true;
      m_held = 0;
      return;
    }
    // A short last group is padded with zeros. For the single byte 'M' (0x4D), word is 0x4D0000,
    // which gives indices 19 and 16, so the output is "TQ==".
    const uint32_t word = (static_cast<uint32_t>(m_group[0]) << 16) |
                          (m_held > 1 ? static_cast<uint32_t>(m_group[1]) << 8 : 0) | (m_held > 2 ? m_group[2] : 0);
    m_out[m_at + 0] = kAlphabet[(word >> 18) & 63];
    m_out[m_at + 1] = kAlphabet[(word >> 12) & 63];
    m_out[m_at + 2] = m_held > 1 ? kAlphabet[(word >> 6) & 63] : '=';
    m_out[m_at + 3] = m_held > 2 ? kAlphabet[word & 63] : '=';
    m_at += 4;
    m_held = 0;
    m_group[0] = m_group[1] = m_group[2] = 0;
  }

  char* m_out;
  size_t m_size;
  size_t m_at;
  uint8_t m_group[3] = {};
  uint32_t m_held = 0;
  bool m_failed = false;
};

// snprintf returns the length it wanted: a negative value, or one at or above size (truncated
// output), both become 0.
size_t Formatted(int n, size_t size) { return n > 0 && static_cast<size_t>(n) < size ? static_cast<size_t>(n) : 0; }

}  // namespace

size_t Base64Encode(const uint8_t* data, size_t length, char* out, size_t size) {
  if (size == 0) return 0;
  Base64Writer writer(out, size, 0);
  for (size_t i = 0; i < length; ++i) writer.Put(data[i]);
  const size_t n = writer.Finish();
  // A failed encoding may leave partial groups in out, so the result is cut to an empty string.
  if (n == 0) out[0] = '\0';
  return n;
}

size_t BuildSourceTableRequest(char* out, size_t size) {
  return Formatted(std::snprintf(out, size, "GET / HTTP/1.0\r\nUser-Agent: %s/%s\r\nAccept: */*\r\nConnection: close\r\n\r\n",
                                 kNtripClientAgent, kNtripAgentVersion),
                   size);
}

size_t BuildMountPointRequest(const char* mountPoint, const char* login, const char* password, char* out,
                              size_t size) {
  // The cap keeps any request within kNtripRequestMax, even when the caller's buffer is larger.
  size = size < kNtripRequestMax ? size : kNtripRequestMax;
  size_t at = Formatted(
      std::snprintf(out, size,
                    "GET /%s HTTP/1.0\r\nUser-Agent: %s/%s\r\nAccept: */*\r\nConnection: close\r\nAuthorization: Basic ",
                    mountPoint, kNtripClientAgent, kNtripAgentVersion),
      size);
  if (at == 0) return 0;
  Base64Writer writer(out, size, at);
  writer.PutText(login);
  writer.Put(':');
  writer.PutText(password);
  at = writer.Finish();
  // Append must also fit the blank line that ends the headers.
  if (at == 0 || !Append(out, size, &at, "\r\n\r\n")) {
    ClearSecret(out, size);
    return 0;
  }
  return at;
}

size_t BuildServerRequest(const char* password, const char* mountPoint, char* out, size_t size) {
  size = size < kNtripRequestMax ? size : kNtripRequestMax;
  const size_t n = Formatted(std::snprintf(out, size, "SOURCE %s /%s\r\nSource-Agent: %s/%s\r\n\r\n", password,
                                           mountPoint, kNtripServerAgent, kNtripAgentVersion),
                             size);
  // The password is written in plain text, so a truncated request is wiped as well.
  if (n == 0) ClearSecret(out, size);
  return n;
}

void ClearSecret(void* buffer, size_t size) {
  volatile auto* p = static_cast<volatile uint8_t*>(buffer);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}
