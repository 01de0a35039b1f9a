// The web transport against a page generator that the test plays on mailbox
// 15: page files on their volumes, the page end (also split over chunks), the
// ACK and NAK replies, the pages asked for part by part.
#include "net/WebIO.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/Files.h"
#include "runtime/MailBox.h"
#include "tests/net/NetFixture.h"
#include "tests/support/WaitUntil.h"

namespace {

using nettest::Client;

const std::string kWebAck = "$PQRVR,ACK\r\n";
const std::string kWebNak = "$PQRVR,NAK\r\n";
const std::string kEnd = "\t}\r\n}\r\n";

bool s_volume4 = true;

bool TestVolumes(uint32_t volume, char* folder, size_t size) {
  if (volume == 0) {
    std::snprintf(folder, size, "/Storage Disk");
    return true;
  }
  if (volume == 4 && s_volume4) {
    std::snprintf(folder, size, "/Web");
    return true;
  }
  return false;
}

class WebTest : public nettest::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    s_volume4 = true;
    std::filesystem::create_directories(*platform::MapDevicePath("/Web"));
    std::filesystem::create_directories(*platform::MapDevicePath("/Storage Disk"));
    SetVolumeFolderLookup(TestVolumes);
    generator_ = std::make_unique<cMailBox>(kWebPageMailBoxId, 8, 16, "c_mb_web", 1);
    port_ = std::make_unique<CGNSSPortStream>('W', CGNSSStream::kPortBufferSize, 1);
    CGNSSWebPortConfig settings;
    settings.tcpPort = 0;
    ASSERT_EQ(port_->Open(settings), CGNSSStatusOk);
    auto* web = dynamic_cast<CGNSSStreamIOWeb*>(port_->Transport().get());
    ASSERT_NE(web, nullptr);
    ASSERT_TRUE(testsupport::WaitUntil([web] { return web->ListeningPort() != 0; }, std::chrono::seconds(5)));
    client_ = std::make_unique<Client>(web->ListeningPort());
    ASSERT_TRUE(client_->Connected());
    ASSERT_TRUE(testsupport::WaitUntil([web] { return web->HasClient(); }, std::chrono::seconds(5)));
  }
  void TearDown() override {
    client_.reset();
    port_.reset();
    generator_.reset();
    SetVolumeFolderLookup(nullptr);
    SetTransportFactory(kPortTypeWebServer, nullptr);
    NetFixture::TearDown();
  }

  void Request(uint32_t page) {
    CGNSSWebPageRequest request;
    request.port = 'W';
    request.page = page;
    port_->Transport()->PostControl(CGNSSWebControlPage, &request);
  }
  // The generator's next request: the page number, or 0 when none comes in time.
  uint32_t NextAsked(uint32_t timeoutMs = 5000) {
    CGNSSMail mail;
    if (generator_->Receive(mail, timeoutMs) != CGNSSStatusOk) return 0;
    EXPECT_EQ(mail.code, kWebPageRequestCode);
    EXPECT_EQ(mail.param, static_cast<uint32_t>('W'));
    uint32_t page = 0;
    if (mail.length >= sizeof page) std::memcpy(&page, mail.data, sizeof page);
    return page;
  }
  void Chunk(const std::string& text) { port_->Write(text.data(), static_cast<uint32_t>(text.size()), 0, 0); }
  static std::string FileText(const char* devicePath) {
    std::ifstream in(*platform::MapDevicePath(devicePath), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::unique_ptr<cMailBox> generator_;
  std::unique_ptr<CGNSSPortStream> port_;
  std::unique_ptr<Client> client_;
};

TEST_F(WebTest, APageInThreeChunksGivesOneFileAndOneAck) {
  Request(66);
  ASSERT_EQ(NextAsked(), 66u);
  const std::string page = "{\n\t\"ConfigSoftwareUpdate\": {\n" + std::string(1500, 'a') + "\n" + kEnd;
  Chunk(page.substr(0, 1000));
  Chunk(page.substr(1000, 500));
  Chunk(page.substr(1500));
  ASSERT_TRUE(client_->WaitFor(kWebAck));
  client_->ReadFor(200);
  EXPECT_EQ(client_->Take(), kWebAck);
  EXPECT_EQ(FileText("/Web/ConfigSoftwareUpdate.json"), page);
  // Once the page is done, text goes to the client as it is.
  Chunk("$GPGGA,direct\r\n");
  EXPECT_TRUE(client_->WaitFor("$GPGGA,direct\r\n"));
}

TEST_F(WebTest, APageEndSplitOverTwoChunksIsFoundAndPage67GoesOnVolume0) {
  Request(67);
  ASSERT_EQ(NextAsked(), 67u);
  Chunk("{\n\t\"Receiver\": 1\n\t}\r\n");
  client_->ReadFor(200);
  EXPECT_EQ(client_->Take(), "");  // not the end yet
  Chunk("}\r\n");
  ASSERT_TRUE(client_->WaitFor(kWebAck));
  EXPECT_EQ(FileText("/Storage Disk/Receiver.json"), "{\n\t\"Receiver\": 1\n\t}\r\n}\r\n");
}

TEST_F(WebTest, BadPagesAndMissingVolumesAnswerNak) {
  testing::internal::CaptureStdout();
  Request(81);
  ASSERT_TRUE(client_->WaitFor(kWebNak));
  std::fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("JSON: Bad web page index\n"), std::string::npos);
  client_->Take();
  // Volume 4 missing: refused, and the generator is not asked.
  s_volume4 = false;
  Request(66);
  ASSERT_TRUE(client_->WaitFor(kWebNak));
  EXPECT_EQ(NextAsked(200), 0u);
  // No generator behind mailbox 15: refused too, nothing left open.
  s_volume4 = true;
  generator_.reset();
  client_->Take();
  Request(66);
  ASSERT_TRUE(client_->WaitFor(kWebNak));
}

TEST_F(WebTest, TheSourceTableAndFileListPagesAreAskedForPartByPart) {
  Request(47);
  ASSERT_EQ(NextAsked(), 47u);
  // A full 2000-byte chunk: more follows without asking. A short one that
  // does not end the page: the next part is asked for. The page's end: no
  // more asking, the page is acknowledged.
  Chunk(std::string(kWebChunkSize, 'x'));
  Chunk("STR;MP1;\r\n");
  EXPECT_EQ(NextAsked(), 47u);
  Chunk(kEnd);
  ASSERT_TRUE(client_->WaitFor(kWebAck));
  // The chunks are handled in order: by the acknowledgement every ask is in.
  EXPECT_EQ(NextAsked(0), 0u) << "asked for more than once";
  EXPECT_EQ(FileText("/Web/StatusNtripSourceTable.json"), std::string(kWebChunkSize, 'x') + "STR;MP1;\r\n" + kEnd);
}

TEST_F(WebTest, TheStatusBarGoesToItsOwnFile) {
  Request(33);
  ASSERT_EQ(NextAsked(), 33u);
  const std::string bar = "{\n\t\"StatusBar\": {\n";
  Chunk(bar);
  Chunk("\t\t\"Sats\": 9\n" + kEnd);
  ASSERT_TRUE(client_->WaitFor(kWebAck));
  EXPECT_EQ(FileText("/Web/StatusBar.json"), bar + "\t\t\"Sats\": 9\n" + kEnd);
}

}  // namespace
