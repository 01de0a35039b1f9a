// NTR and DIP through port A's interpreter, with the requests they post to
// the Gsm task's mailbox (22) taken by the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "IO/command/CommandRecord.h"
#include "commands/NetworkCommands.h"
#include "net/ClientLink.h"
#include "net/GsmTask.h"
#include "runtime/MailBox.h"
#include "tests/net/NetFixture.h"

namespace {

using nettest::kAck;
using nettest::kNak;

using nettest::Posted;
using nettest::Sentence;

class LinkCommandsTest : public nettest::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    gsm_ = std::make_unique<cMailBox>(kGsmMailBoxId, 0, 15, "c_mb_gsm", 1);
    portP_ = std::make_unique<CGNSSPortStream>('P', CGNSSStream::kPortBufferSize, 1);
    FakeTransport::OpenOn(*portP_);
  }
  void TearDown() override {
    portP_.reset();
    gsm_.reset();
    NetFixture::TearDown();
  }
  // The one mail posted since the last call ({} when none).
  Posted Taken() { return nettest::TakeOnlyMail(*gsm_); }

  std::unique_ptr<cMailBox> gsm_;
  std::unique_ptr<CGNSSPortStream> portP_;
};

// The Gsm task answers these requests on its own thread as soon as it has
// the mail: the handler itself sends the ACK before it posts, and leaves the
// interpreter nothing to write after the post.
TEST_F(LinkCommandsTest, RequestsTheGsmTaskAnswersAreAckedBeforeTheyArePosted) {
  const struct {
    const char* line;
    Posted mail;
  } cases[] = {{"$PQRVS,NTR,LOD,P", {gsm_mail::kSourceTable, 'P', 'A'}},
               {"$PQRVS,NTR,MTP,MP1,P", {gsm_mail::kMountPoint, 'P', 'A'}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CommandRecord record;
    ASSERT_EQ(ParseSentence(record, (std::string(c.line) + "\r\n").c_str(), 'A'), 0);
    FakeTransport::Take('A');
    EXPECT_EQ(OnCommandNTR(*portA_, record), CGNSSStatusAnswered);
    EXPECT_EQ(FakeTransport::Take('A'), kAck);
    EXPECT_EQ(Taken(), c.mail);
  }
}

TEST_F(LinkCommandsTest, FormsAnswersAndRequests) {
  const struct {
    const char* line;
    std::string answer;
    Posted posted;
  } cases[] = {
      {"$PQRVS,NTR,LOD,P", kAck, {gsm_mail::kSourceTable, 'P', 'A'}},
      {"$PQRVS,NTR,LOD,Q", kNak, {}},      // no stream on Q
      {"$PQRVS,NTR,LOD,A", kNak, {}},      // not a link port
      {"$PQRVS,NTR,LOD,P,X", kNak, {}},    // too many fields
      {"$PQRVS,NTR,MTP,MP1,P", kAck, {gsm_mail::kMountPoint, 'P', 'A'}},
      {"$PQRVS,NTR,MTP,OFF,P", kAck, {}},  // nothing runs: no disconnect
      {"$PQRVS,NTR,PAR,ADD,10.0.0.1,PRT,2101,LGN,user,PWD,s3cr3t,TYP,0,IPP,P", "", {gsm_mail::kSettingsChanged, 'P', 'A'}},
      {"$PQRVS,NTR,PAR,IPP,X", kNak, {}},
      {"$PQRVS,NTR,PAR,TYP,12,IPP,P", kNak, {}},
      {"$PQRVS,NTR,PAR,PRT,70000,IPP,P", kNak, {}},
      {"$PQRVS,NTR,FOO", kNak, {}},
      {"$PQRVQ,NTR,MTP,P", Sentence("$PQRVR,NTR,MTP,OFF"), {}},
      {"$PQRVQ,NTR,P", Sentence("$PQRVR,NTR,ADD=10.0.0.1,PRT=2101,LGN=user,PWD=########,TYP=0,IPP=P"), {}},
      {"$PQRVQ,NTR", Sentence("$PQRVR,NTR,ADD=10.0.0.1,PRT=2101,LGN=user,PWD=########,TYP=0,IPP=P"), {}},
      {"$PQRVQ,NTR,TBL,P",
       "SOURCETABLE 200 OK\r\nServer: NTRIP NtripCaster 0.1.5/1.0\r\nContent-Type: text/plain\r\n"
       "Content-Length: 0\r\nENDSOURCETABLE\r\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(RunOnA(c.line), c.answer);
    EXPECT_EQ(Taken(), c.posted);
  }
  EXPECT_EQ(cfg::Get(cfg::psd_mode::mountpoint, 1), "MP1");
  EXPECT_EQ(cfg::Get(cfg::psd_mode::port, 1), 2101);
  EXPECT_EQ(cfg::Get(cfg::psd_mode::ipp_port, 1), 'P');
  EXPECT_EQ(cfg::Get(cfg::net_save::last_ntr_par_port), 'P');
  EXPECT_EQ(cfg::Get(cfg::net_save::last_network_type_E_P), 2);
}

TEST_F(LinkCommandsTest, TheIppPairIsForModelVdOnly) {
  s_model = 3;
  EXPECT_EQ(RunOnA("$PQRVS,NTR,PAR,ADD,10.0.0.9,IPP,P"), kNak);
  EXPECT_EQ(Taken(), Posted{});
  // Without IPP the last port names the target: the store's 'N' counts as E,
  // which has no stream here.
  EXPECT_EQ(RunOnA("$PQRVS,NTR,PAR,ADD,10.0.0.9"), kNak);
  ASSERT_EQ(cfg::Set(cfg::net_save::last_ntr_par_port, 'P'), CGNSSStatusOk);
  EXPECT_EQ(RunOnA("$PQRVS,NTR,PAR,ADD,10.0.0.9"), "");
  EXPECT_EQ(Taken(), (Posted{gsm_mail::kSettingsChanged, 'P', 'A'}));
  EXPECT_EQ(RunOnA("$PQRVQ,NTR"), Sentence("$PQRVR,NTR,ADD=10.0.0.9,PRT=2100,LGN=,PWD=,TYP=0"));
}

TEST_F(LinkCommandsTest, ARunningLinkIsBusy) {
  CGNSSConnectionETH* link = EthernetLinkOf('P');
  SetConnectionByPort('P', link);
  // A peer of the test keeps the link connected in NTRIP mode.
  int error = 0;
  platform::Socket listener = platform::ListenTcp(platform::kLoopbackAddress, 0, 2, &error);
  std::snprintf(link->Settings().casterAddress, 33, "127.0.0.1");
  link->Settings().casterPort = platform::LocalPort(listener);
  link->Settings().socketType = 0;
  link->sourceTablePending.store(1);
  ASSERT_EQ(link->Connect(0), CGNSSStatusOk);
  link->sourceTablePending.store(0);
  ASSERT_EQ(cfg::Set(cfg::psd_mode::mountpoint, "MP7", 1), CGNSSStatusOk);
  EXPECT_EQ(RunOnA("$PQRVS,NTR,LOD,P"), kNak);
  EXPECT_EQ(RunOnA("$PQRVQ,NTR,MTP,P"), Sentence("$PQRVR,NTR,MTP,MP7"));
  // OFF asks the Gsm task to disconnect; its answer comes later.
  EXPECT_EQ(RunOnA("$PQRVS,NTR,MTP,OFF,P"), "");
  EXPECT_EQ(Taken(), (Posted{gsm_mail::kDisconnect, 'P', 'A'}));
  link->Connect(1);
  SetConnectionByPort('P', nullptr);
  // Without the Gsm task's mailbox a request is refused.
  gsm_.reset();
  EXPECT_EQ(RunOnA("$PQRVS,NTR,LOD,P"), kNak);
}

TEST_F(LinkCommandsTest, DipFormsAnswersAndRequests) {
  const std::string tooLong(33, 'a');
  const struct {
    std::string line;
    std::string answer;
    Posted posted;
  } cases[] = {
      {"$PQRVS,DIP,PAR,ADD,127.0.0.1,PRT,7000,IPP,P", kAck, {}},
      {"$PQRVQ,DIP,P", Sentence("$PQRVR,DIP,RIP,127.0.0.1,PRT,7000,IPP,P"), {}},
      {"$PQRVS,DIP,RIP,127.0.0.2,PRT,7001,LGN,bob,PWD,s3cr3t-dip,IPP,P", "", {gsm_mail::kDipConnect, 'P', 'A'}},
      {"$PQRVS,DIP,RIP,127.0.0.3,PRT,7002,IPP,P,LGN,bob,PWD,s3cr3t-dip", "", {gsm_mail::kDipConnect, 'P', 'A'}},
      {"$PQRVQ,DIP", Sentence("$PQRVR,DIP,RIP,127.0.0.3,PRT,7002,LGN,bob,PWD,########,IPP,P"), {}},
      {"$PQRVS,DIP,RIP,127.0.0.4,PRT,7003", "", {gsm_mail::kDipConnect, 'P', 'A'}},
      {"$PQRVQ,DIP,P", Sentence("$PQRVR,DIP,RIP,127.0.0.4,PRT,7003,IPP,P"), {}},
      {"$PQRVS,DIP,ON,P", "", {gsm_mail::kDipConnect, 'P', 'A'}},
      {"$PQRVS,DIP,OFF,P", kAck, {}},
      {"$PQRVS,DIP,ON,A", kNak, {}},
      {"$PQRVS,DIP,MAYBE,P", kNak, {}},
      {"$PQRVS,DIP,RIP,127.0.0.1,PRT,7000,IPP,X", kNak, {}},
      {"$PQRVS,DIP,RIP,127.0.0.1,PORT,7000", kNak, {}},
      {"$PQRVS,DIP,RIP,127.0.0.1,PRT,70000", kNak, {}},
      {"$PQRVS,DIP,PAR,127.0.0.1,PRT,7000", kNak, {}},
      {"$PQRVS,DIP,RIP,127.0.0.1,PRT", kNak, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(RunOnA(c.line), c.answer);
    EXPECT_EQ(Taken(), c.posted);
  }
  // A refused DIP changes nothing: an address of 33 characters leaves the
  // last network type, and the port 70000 above left the address.
  ASSERT_EQ(cfg::Set(cfg::net_save::last_network_type_E_P, 0), CGNSSStatusOk);
  EXPECT_EQ(RunOnA("$PQRVS,DIP,PAR,ADD," + tooLong + ",PRT,7000"), kNak);
  EXPECT_EQ(cfg::Get(cfg::net_save::last_network_type_E_P), 0);
  EXPECT_EQ(cfg::Get(cfg::psd_mode::dip_address, 1), "127.0.0.4");
  // The IPP forms exist on model VD only.
  s_model = 3;
  EXPECT_EQ(RunOnA("$PQRVS,DIP,PAR,ADD,127.0.0.1,PRT,7000,IPP,P"), kNak);
  EXPECT_EQ(RunOnA("$PQRVQ,DIP,P"), Sentence("$PQRVR,DIP,RIP,127.0.0.4,PRT,7003"));
}

}  // namespace
