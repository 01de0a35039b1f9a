// The NTRIP requests and their Base64 login, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "net/NtripRequest.h"

namespace {

std::string Encode(const std::string& in, size_t size = 64) {
  char out[64];
  const size_t n = Base64Encode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out, size);
  return std::string(out, n);
}

TEST(NtripRequestTest, Base64FollowsTheRfcVectors) {
  // RFC 4648 section 10.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"user:pass", "dXNlcjpwYXNz"}};
  for (const auto& c : cases) EXPECT_EQ(Encode(c.in), c.out) << c.in;
  // No room for the text and its NUL: nothing.
  EXPECT_EQ(Encode("foobar", 8), "");
}

TEST(NtripRequestTest, RequestsAreTheProtocolsTexts) {
  char out[kNtripRequestMax];
  ASSERT_GT(BuildSourceTableRequest(out, sizeof out), 0u);
  EXPECT_STREQ(out, "GET / HTTP/1.0\r\nUser-Agent: NTRIP GNSSGSM/1.0\r\nAccept: */*\r\nConnection: close\r\n\r\n");

  ASSERT_GT(BuildMountPointRequest("MP1", "user", "s3cr3t", out, sizeof out), 0u);
  // "user:s3cr3t" in Base64 is "dXNlcjpzM2NyM3Q=".
  EXPECT_STREQ(out,
               "GET /MP1 HTTP/1.0\r\nUser-Agent: NTRIP GNSSGSM/1.0\r\nAccept: */*\r\nConnection: close\r\n"
               "Authorization: Basic dXNlcjpzM2NyM3Q=\r\n\r\n");

  // An empty password still sends the login followed by ":" ("bob:").
  ASSERT_GT(BuildMountPointRequest("MP1", "bob", "", out, sizeof out), 0u);
  EXPECT_NE(std::string(out).find("Authorization: Basic Ym9iOg==\r\n\r\n"), std::string::npos);

  ASSERT_GT(BuildServerRequest("pass", "MP1", out, sizeof out), 0u);
  EXPECT_STREQ(out, "SOURCE pass /MP1\r\nSource-Agent: NTRIP Server TQ500/1.0\r\n\r\n");
}

TEST(NtripRequestTest, ARequestThatWouldNotFitIsRefusedAndCleared) {
  char out[kNtripRequestMax];
  const std::string longLogin(700, 'x');
  EXPECT_EQ(BuildMountPointRequest("MP1", longLogin.c_str(), "secret", out, sizeof out), 0u);
  EXPECT_EQ(std::string(out, sizeof out).find("GET"), std::string::npos);
  // The longest fields the settings hold fit.
  const std::string login(32, 'l');
  const std::string mount(100, 'm');
  EXPECT_GT(BuildMountPointRequest(mount.c_str(), login.c_str(), login.c_str(), out, sizeof out), 0u);
}

}  // namespace
