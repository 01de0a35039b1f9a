// Stored secrets as the answers of port A show them (model 2, with the modem
// simulator on port E): masked, and each answer still a sentence that a
// plain NMEA reader takes, one that ends the data at the first '*', with
// every field after the secret in it. The configuration listing's sections
// mask them too.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/Tq5ModemFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/integration/harness/NmeaReader.h"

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

}  // namespace
