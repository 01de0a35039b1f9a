/*
 * Counts the ticks of a recording in atomics and posts mails to mailbox 19 through PostToReceiver.
 * It asks for a feed on every 30th count and sends a stop notice when stopped.
 */
#include "gnss/RecordTimer.h"

#include "gnss/MotionEstimator.h"
#include "runtime/MailBox.h"

namespace {

void PostToReceiver(uint32_t code) {
  // When that mailbox does not exist, no mail is sent and nothing is reported.
  if (cMailBox* mailbox = GetMailBox(CGNSSRecordTimer::kMailBox); mailbox != nullptr) {
    SendMail(mailbox, code, 0, 0, nullptr);
  }
}

}  // namespace

void CGNSSRecordTimer::Tick() {
  if (!m_on.load()) return;
  // Ticks come from the supervision task only: load and store do not race.
  const uint32_t count = m_count.load();
  // Count 0 posts, so the first tick after a start from zero feeds at once. Counts 30, 60 and so
  // on post again.
  if (count % kFeedEvery == 0) PostToReceiver(kMailFeed);
  m_count.store(count + 1);
}

void CGNSSRecordTimer::Stop() {
  m_count.store(0);
  m_on.store(false);
  PostToReceiver(kMailStopped);
}

double CGNSSRecordTimer::GetMotionValue(const CGNSSMotionEstimator* estimator) const {
  return m_on.load() && estimator != nullptr ? estimator->GetValue() : 0.0;
}

double CGNSSRecordTimer::GetMotionValue(const CGNSSMotionEstimatorHolder* holder) const {
  return m_on.load() && holder != nullptr ? holder->GetValue() : 0.0;
}
