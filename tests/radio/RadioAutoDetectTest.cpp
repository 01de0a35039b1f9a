// Auto-detection on a port: the candidates PDL, KDL and ADL in turn, each
// with its enter sequence; the one that answers is stored and announced
// (mail 75 with its type), none gives "NONE" and no announcement.
#include "net/radio/RadioAutoDetect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "IO/src/RadioAnswers.h"
#include "config/ConfigKeys.h"
#include "net/radio/RadioDrivers.h"
#include "tests/radio/RadioTestSupport.h"

namespace {

using radiotest::Mail;

const std::string kPdlEnter = std::string("++++++") + "\x01\x02\xFD";
const std::string kKdlEnter = "\rATO\r+++ATS201?\r";
const std::string kAdlEnter = std::string("++++++") + "\x01\x34\xCB";
const std::string kPccLeave = std::string("\x01\x1D\x00\xE2", 4);

class AutoDetect : public radiotest::DriverFixture {
 protected:
  // Runs the driver's timer under the link's radio lock, as a background time-out would, so that
  // the candidate now waiting counts as silent and the next one is tried.
  void Expire() {
    auto lock = m_portB->Link().LockRadio();
    m_portB->Link().Radio()->OnTimer();
  }
  // The static_cast holds only after CreateRadioLink(kRadioAutoDetect) has put an auto-detect
  // driver on port B's link.
  CRadioAutoDetect& Radio() { return *static_cast<CRadioAutoDetect*>(m_portB->Link().Radio()); }
};

TEST_F(AutoDetect, NothingAttachedEndsWithNoneAndNoAnnouncement) {
  ASSERT_EQ(m_portB->CreateRadioLink(kRadioAutoDetect), CGNSSStatusOk);
  EXPECT_EQ(m_portB->TakeWritten(), kPdlEnter);
  Expire();
  // Giving up on the PDL writes its leave frame before the KDL enter sequence, so both arrive in
  // one TakeWritten.
  EXPECT_EQ(m_portB->TakeWritten(), kPccLeave + kKdlEnter);
  Expire();
  EXPECT_EQ(m_portB->TakeWritten(), kAdlEnter);
  Expire();
  // After the ADL, the last candidate, only its leave frame is written, because no candidate is
  // left to enter.
  EXPECT_EQ(m_portB->TakeWritten(), kPccLeave);
  EXPECT_EQ(Radio().State(), kRadioStateIdle);
  EXPECT_EQ(Radio().Detected(), kRadioNone);
  EXPECT_EQ(cfg::Get(cfg::typeTD::typeTD, 1), "NONE");
  // Only the detection mail is ruled out here; other mails may still be sent while the candidates
  // are tried.
  for (const Mail& mail : TakeMails()) EXPECT_NE(mail.code, CRadioAutoDetect::kMailDetected);
  EXPECT_TRUE(m_portB->Link().RadioLinkIdle());
}

TEST_F(AutoDetect, TheFirstCandidateThatAnswersIsAnnounced) {
  struct Case {
    const char* legend;
    uint32_t timeouts;  // candidates that stay silent first
    std::string enterAnswer;
    std::string leave;
    std::string leaveAnswer;
    uint32_t type;
  };
  const std::vector<Case> cases = {
      {"PDL", 0, std::string("\x82\x00\x00\x7E", 4), kPccLeave, std::string("\x9D\x00\x00\x63", 4), kRadioPDL},
      {"KDL", 1, "S201=3\r\n", "ATO\r", "OK\r\n", kRadioKDL},
      // The ADL answers its enter frame with its model identifier (2).
      {"ADL", 2, std::string("\xB4\x00\x02\x4A", 4), kPccLeave, std::string("\x9D\x00\x00\x63", 4), kRadioADL},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(m_portB->CreateRadioLink(kRadioAutoDetect), CGNSSStatusOk) << c.legend;
    // One expiry per candidate that stays silent: none before the PDL answers, one for the KDL and
    // two for the ADL.
    for (uint32_t i = 0; i < c.timeouts; ++i) Expire();
    // The enter sequences and mails so far are dropped, so the checks below see only what the
    // scripted answer causes.
    m_portB->TakeWritten();
    TakeMails();
    Arrive(c.enterAnswer);
    // The detected type is already stored once the enter answer arrives, before the leave sequence
    // has been answered.
    EXPECT_EQ(cfg::Get(cfg::typeTD::typeTD, 1), RadioTypeName(c.type)) << c.legend;
    EXPECT_EQ(m_portB->TakeWritten(), c.leave) << c.legend;
    Arrive(c.leaveAnswer);
    EXPECT_EQ(Radio().State(), kRadioStateIdle) << c.legend;
    const std::vector<Mail> mails = TakeMails();
    EXPECT_NE(std::find(mails.begin(), mails.end(), Mail{CRadioAutoDetect::kMailDetected, 'B', c.type}), mails.end())
        << c.legend;
  }
}

}  // namespace
