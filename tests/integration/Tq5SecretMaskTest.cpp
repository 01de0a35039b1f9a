// Stored secrets as the answers of port A show them (model 2, with the modem
// simulator on port E): masked, and each answer still a sentence that a
// plain NMEA reader takes, one that ends the data at the first '*', with
// every field after the secret in it. The configuration listing's sections
// mask them too. A mask sent back in a setting keeps the stored secret.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "config/ConfigKeys.h"
#include "tests/integration/Tq5ModemFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/integration/harness/NmeaReader.h"
#include "tests/integration/harness/StoredConfiguration.h"

namespace {

using namespace tq5test;

// What a masked secret reads: eight '#', whatever the secret.
constexpr const char* kShownMask = "########";

using Tq5SecretMaskTest = Tq5ModemFixture;

TEST_F(Tq5SecretMaskTest, MaskedSecretsLeaveTheAnswersReadable) {
  StartAll();
  if (HasFatalFailure()) return;
  for (const char* line : {"$PQRVS,TCP,PAR,LGN,bob,PWD,tcp-s3cr3t",
                           "$PQRVS,MDM,PAR,PIN,7391,PWD,apn-s3cr3t",
                           "$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT,2101,LGN,user,PWD,ntr-s3cr3t,TYP,0,IPP,P",
                           "$PQRVS,DIP,PAR,ADD,127.0.0.1,PRT,7000,LGN,bob,PWD,dip-s3cr3t,IPP,P",
                           "$PQRVS,DDN,PAR,PER,60,USR,bob,PWD,ddn-s3cr3t,HNM,rx.example"}) {
    EXPECT_EQ(Set(line), kAck) << line;
  }

  // Each answer: the masked field, and the field that follows it, which a
  // reader that ends the data at the first '*' would lose to a '*' mask.
  struct Case {
    const char* query;
    const char* reply;
    std::vector<std::string> secret;  // the fields that hold the mask, in order
    std::string next;                 // the prefix of the field after the last of them
  };
  const Case cases[] = {
      {"$PQRVQ,TCP", "$PQRVR,TCP,", {std::string("PWD=") + kShownMask}, "ADD="},
      {"$PQRVQ,MDM", "$PQRVR,MDM,", {std::string("PIN=") + kShownMask, std::string("PWD=") + kShownMask}, "IPT="},
      {"$PQRVQ,NTR,P", "$PQRVR,NTR,", {std::string("PWD=") + kShownMask}, "TYP=0"},
      {"$PQRVQ,DIP,P", "$PQRVR,DIP,", {"PWD", kShownMask}, "IPP"},
      {"$PQRVQ,DDN", "$PQRVR,DDN,", {std::string("PWD=") + kShownMask}, "HNM=rx.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_TRUE(portA_.Channel().SendLine(c.query));
    const std::string answer = WaitFor(c.reply);
    EXPECT_EQ(answer.find("s3cr3t"), std::string::npos) << answer;
    const std::optional<std::string> data = harness::NmeaDataAtFirstStar(answer);
    ASSERT_TRUE(data.has_value()) << "an NMEA reader refuses " << answer;
    const std::vector<std::string> fields = harness::NmeaFields(*data);
    auto at = fields.begin();
    for (const std::string& secret : c.secret) {
      at = std::find(at, fields.end(), secret);
      ASSERT_NE(at, fields.end()) << secret << " not in " << *data;
    }
    ASSERT_NE(at + 1, fields.end()) << *data;
    EXPECT_TRUE((at + 1)->starts_with(c.next)) << *data;
  }

  // The listing's sections of the modem and of the network links.
  const struct {
    const char* query;
    std::vector<std::string> lines;
  } sections[] = {
      {"$PQRVQ,PAR,MDM", {" PIN CODE                     | ", " APN PASSWORD                 | "}},
      {"$PQRVQ,PAR,NET", {" PASSWORD                     | "}},
  };
  for (const auto& section : sections) {
    SCOPED_TRACE(section.query);
    ASSERT_TRUE(portA_.Channel().SendLine(section.query));
    // A section: its frame line, its title, its lines, and its frame line again.
    std::vector<std::string> lines;
    int frames = 0;
    while (frames < 2) {
      const std::optional<std::string> line = portA_.Channel().ReadLine();
      ASSERT_TRUE(line.has_value()) << "the section ended early:\n" << Joined(lines);
      if (line->starts_with("=====")) ++frames;
      if (frames > 0) lines.push_back(*line);
    }
    const std::string text = Joined(lines);
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_EQ(text.find("7391"), std::string::npos) << text;
    for (const std::string& label : section.lines) {
      const size_t masked = static_cast<size_t>(std::count(lines.begin(), lines.end(), label + kShownMask));
      EXPECT_GE(masked, 1u) << label << "\n" << text;
    }
  }
}

// A setting of `keyword` made of an answer's "NAME=value" fields whose names
// are in `names`, in the answer's order, as a user sends back what a query
// showed.
std::string SettingFromAnswer(const std::string& answer, const std::string& keyword,
                              const std::vector<std::string>& names) {
  std::string setting = "$PQRVS," + keyword + ",PAR";
  const std::optional<std::string> data = harness::NmeaDataAtFirstStar(answer);
  if (!data) return setting;
  for (const std::string& field : harness::NmeaFields(*data)) {
    const size_t equals = field.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = field.substr(0, equals);
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    setting += "," + name + "," + field.substr(equals + 1);
  }
  return setting;
}

// Sends a setting on port A and returns its acknowledgement (or refusal),
// past the lines that come meanwhile (a link's alarm, a late state line).
std::string Acknowledgement(harness::LineChannel& channel, const std::string& line) {
  EXPECT_TRUE(channel.SendLine(line));
  for (;;) {
    const std::optional<std::string> answer = channel.ReadLine();
    if (!answer) return "<no answer to " + line + ">";
    if (answer->starts_with("$PQRVR,ACK") || answer->starts_with("$PQRVR,NAK")) return *answer;
  }
}

// Each answer's masked secret sent back as a setting (with one other field
// changed) keeps the stored secret, and the rest of the setting applies: the
// TCP password still logs a client of port I in, and there, logged in, every
// secret reads as it was set, beside the field changed with it.
TEST_F(Tq5SecretMaskTest, AMaskSentBackKeepsTheStoredSecret) {
  SetModel(2);
  const uint16_t tcpPort = harness::FreeTcpPort();
  ASSERT_TRUE(harness::StoreConfiguration(
      root_.Path(), [tcpPort] { return cfg::Set(cfg::TCP_settings::port, tcpPort) == CGNSSStatusOk; }));
  StartAll();
  if (HasFatalFailure()) return;
  const auto set = [this](const std::string& line) { return Acknowledgement(portA_.Channel(), line); };
  for (const char* line : {"$PQRVS,TCP,PAR,MOD,1,LGN,bob,PWD,tcp-s3cr3t",
                           "$PQRVS,MDM,PAR,PIN,7391,PWD,apn-s3cr3t",
                           "$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT,2101,LGN,user,PWD,ntr-s3cr3t,TYP,0,IPP,P",
                           "$PQRVS,DIP,PAR,ADD,127.0.0.1,PRT,7000,LGN,bob,PWD,dip-s3cr3t,IPP,P",
                           "$PQRVS,DDN,PAR,PER,60,USR,bob,PWD,ddn-s3cr3t,HNM,rx.example"}) {
    EXPECT_EQ(set(line), kAck) << line;
  }
  // A login read before the server applied the secure mode would pass
  // whatever the password. The command's line comes once the mode is stored
  // and set on the server (a server not yet open reads the stored one when it
  // opens); the server's own line only when its task was there to take it.
  ASSERT_TRUE(harness::WaitForFile(root_ / "run/tq5.out", [](const std::string& text) {
    return text.find("TCP,PAR,MOD,1 0 OK") != std::string::npos;
  }));

  // The answers of port A, sent back with the mask in them.
  const std::string tcp = AskFor("$PQRVQ,TCP", "$PQRVR,TCP,");
  EXPECT_EQ(set(SettingFromAnswer(tcp, "TCP", {"LGN", "PWD"})), kAck) << tcp;
  const std::string mdm = AskFor("$PQRVQ,MDM", "$PQRVR,MDM,");
  EXPECT_EQ(set(SettingFromAnswer(mdm, "MDM", {"PIN", "PWD"}) + ",APN,other.apn"), kAck) << mdm;
  const std::string ntr = AskFor("$PQRVQ,NTR,P", "$PQRVR,NTR,");
  EXPECT_EQ(set(SettingFromAnswer(ntr, "NTR", {"LGN", "PWD", "IPP"}) + ",PRT,2102"), kAck) << ntr;
  const std::string ddn = AskFor("$PQRVQ,DDN", "$PQRVR,DDN,");
  EXPECT_EQ(set(SettingFromAnswer(ddn, "DDN", {"USR", "PWD"}) + ",HNM,rx2.example"), kAck) << ddn;
  // The direct-IP answer holds its pairs as fields: "RIP,<address>,PRT,<port>,LGN,...".
  const std::string dip = AskFor("$PQRVQ,DIP,P", "$PQRVR,DIP,RIP,");
  const std::optional<std::string> dipData = harness::NmeaDataAtFirstStar(dip);
  ASSERT_TRUE(dipData.has_value()) << dip;
  std::string dipSetting = "$PQRVS,DIP,PAR,ADD," + dipData->substr(std::string("PQRVR,DIP,RIP,").size());
  const size_t port = dipSetting.find(",PRT,7000,");
  ASSERT_NE(port, std::string::npos) << dip;
  dipSetting.replace(port, std::string(",PRT,7000,").size(), ",PRT,7001,");
  ASSERT_NE(dipSetting.find(std::string(",PWD,") + kShownMask), std::string::npos) << dip;
  EXPECT_EQ(set(dipSetting), kAck) << dipSetting;

  // Port I: the TCP password still logs in.
  harness::LineChannel client;
  harness::UniqueFd fd = harness::ConnectWhenUp(tcpPort, tq5_);
  ASSERT_TRUE(fd.Valid());
  client.Adopt(std::move(fd));
  ASSERT_TRUE(client.SendLine("$PQRVS,TCP,UID,bob,tcp-s3cr3t"));
  EXPECT_TRUE(client.WaitLine("$PQRVR,TCP,OK", harness::Match::kPrefix).has_value()) << client.Seen();

  // Logged in, every secret shows as it was set, with the field changed beside it.
  const struct {
    const char* query;
    const char* reply;
    std::vector<std::string> fields;
  } cases[] = {
      {"$PQRVQ,TCP", "$PQRVR,TCP,", {"LGN=bob", "PWD=tcp-s3cr3t"}},
      {"$PQRVQ,MDM", "$PQRVR,MDM,", {"PIN=7391", "APN=other.apn", "PWD=apn-s3cr3t"}},
      {"$PQRVQ,NTR,P", "$PQRVR,NTR,", {"PRT=2102", "LGN=user", "PWD=ntr-s3cr3t"}},
      {"$PQRVQ,DIP,P", "$PQRVR,DIP,", {"PRT", "7001", "LGN", "bob", "PWD", "dip-s3cr3t"}},
      {"$PQRVQ,DDN", "$PQRVR,DDN,", {"USR=bob", "PWD=ddn-s3cr3t", "HNM=rx2.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ASSERT_TRUE(client.SendLine(c.query));
    const std::string answer = client.WaitLine(c.reply, harness::Match::kPrefix).value_or("<no answer>");
    const std::optional<std::string> data = harness::NmeaDataAtFirstStar(answer);
    ASSERT_TRUE(data.has_value()) << answer;
    const std::vector<std::string> fields = harness::NmeaFields(*data);
    auto at = fields.begin();
    for (const std::string& field : c.fields) {
      at = std::find(at, fields.end(), field);
      ASSERT_NE(at, fields.end()) << field << " not in " << answer;
    }
  }
  if (HasFailure()) std::cout << "---- port I lines\n" << client.Seen();
}

}  // namespace
