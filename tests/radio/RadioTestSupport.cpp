/*
 * Builds the radio tests' environment in order: a temporary device root with its folders, a
 * default configuration installed as the global gl_Config, the receiver mailbox, the stream
 * tables, three recording ports A, B and F, and a fast clock. TearDown undoes these steps, ports
 * first and the device root last. DriverFixture also installs the radio driver factory and feeds
 * radio bytes into port B's link.
 */
#include "tests/radio/RadioTestSupport.h"

#include "IO/src/RadioAnswers.h"
#include "config/ConfigFiles.h"
#include "net/radio/RadioDrivers.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "tests/config/DefaultConfig.h"

namespace radiotest {

void RadioFixture::SetUp() {
  KernelFixture::SetUp();
  m_root = std::make_unique<TempDeviceRoot>();
  SetConfigFolder(kDefaultConfigFolder);
  platform::DirectoryCreate("/Program Files");
  platform::DirectoryCreate("/Program Files/GNSS Ostrel");
  platform::DirectoryCreate(kDefaultConfigFolder);
  m_config.reset(configtest::NewDefaultConfig());
  ASSERT_NE(m_config, nullptr);
  // The global points at the fixture's config until TearDown clears it.
  gl_Config = m_config.get();
  m_receiver = std::make_unique<cMailBox>(19, 0, 30, "c_mb_receiver", 4);
  CreateStreamTables();
  m_portA = std::make_unique<AnswerPort>('A');
  m_portB = std::make_unique<AnswerPort>('B');
  m_portF = std::make_unique<AnswerPort>('F');
  platform::ClockSetSpeed(kDriverClockSpeed);
}

void RadioFixture::TearDown() {
  m_portA.reset();
  m_portB.reset();
  m_portF.reset();
  DeleteStreamTables();
  m_receiver.reset();
  // Cleared before the config it points to is destroyed.
  gl_Config = nullptr;
  m_config.reset();
  m_root.reset();
  KernelFixture::TearDown();
}

std::vector<Mail> RadioFixture::TakeMails() {
  std::vector<Mail> mails;
  auto mail = std::make_unique<CGNSSMail>();
  // A zero timeout drains the mailbox: the loop ends at the first receive that does not return
  // CGNSSStatusOk.
  while (m_receiver->Receive(*mail, 0) == CGNSSStatusOk) {
    // Configuration changes (37) are the store's, not the radio's.
    if (mail->code != 37) mails.push_back({mail->code, mail->param, mail->aux});
  }
  return mails;
}

std::vector<uint32_t> RadioFixture::AlarmCodes() {
  std::vector<uint32_t> codes;
  for (const auto& [code, sub] : Alarms()) codes.push_back(code);
  return codes;
}

void DriverFixture::SetUp() {
  RadioFixture::SetUp();
  SetRadioFactory(CreateRadioDriver);
}

void DriverFixture::TearDown() {
  // The link is deleted while its driver factory is still installed.
  m_portB->DeleteRadioLink();
  SetRadioFactory(nullptr);
  RadioFixture::TearDown();
}

void DriverFixture::Arrive(std::string bytes) {
  auto count = static_cast<uint32_t>(bytes.size());
  m_portB->Link().Preprocess(kPortTypeSerial, reinterpret_cast<uint8_t*>(bytes.data()), count);
}

}  // namespace radiotest
