#include "IO/src/GnssOutSpill.h"

CGNSSStatus CGNSSGnssOutSpill::Post(cMailBox& mailbox, const CGNSSMail& mail) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_mailbox != &mailbox) {
    // Kept for a mailbox that is gone: nobody is to take them.
    m_head = 0;
    m_count.store(0, std::memory_order_release);
    m_mailbox = &mailbox;
  }
  DrainLocked(mailbox);
  if (m_count.load(std::memory_order_relaxed) == 0 && mailbox.TryPost(mail) == CGNSSStatusOk) return CGNSSStatusOk;
  Keeping();
  // The queue full: its oldest mail waits for room, so that the new one can
  // be kept behind the rest. The receiver does not wait for this lock. Once
  // the service's stop began nobody takes a mail: the new one is dropped.
  while (m_count.load(std::memory_order_relaxed) == kCapacity) {
    const CGNSSStatus status = mailbox.PostWithin(m_mails[m_head], kFullWaitMs, cRoomWait::kGivesWayToStop);
    if (status != CGNSSStatusOk) return status;
    Pop();
    DrainLocked(mailbox);
  }
  m_mails[(m_head + m_count.load(std::memory_order_relaxed)) % kCapacity] = mail;
  m_count.fetch_add(1, std::memory_order_release);
  // The receiver may have emptied the mailbox since it was found full, and
  // then found nothing kept: it waits for its next mail, which may be long
  // in coming. The kept mails go in now while there is room; once the
  // mailbox was full with them counted, the receiver takes one of its mails
  // and finds them.
  DrainLocked(mailbox);
  return CGNSSStatusOk;
}

void CGNSSGnssOutSpill::Drain(cMailBox& mailbox) {
  if (Kept() == 0) return;
  std::unique_lock<std::mutex> guard(m_lock, std::try_to_lock);
  if (!guard.owns_lock() || m_mailbox != &mailbox) return;
  DrainLocked(mailbox);
}

void CGNSSGnssOutSpill::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_head = 0;
  m_count.store(0, std::memory_order_release);
  m_mailbox = nullptr;
}

void CGNSSGnssOutSpill::DrainLocked(cMailBox& mailbox) {
  while (m_count.load(std::memory_order_relaxed) != 0 && mailbox.TryPost(m_mails[m_head]) == CGNSSStatusOk) Pop();
}

void CGNSSGnssOutSpill::Pop() {
  m_head = (m_head + 1) % kCapacity;
  m_count.fetch_sub(1, std::memory_order_release);
}

CGNSSGnssOutSpill& GnssOutSpill() {
  static CGNSSGnssOutSpill spill;
  return spill;
}
