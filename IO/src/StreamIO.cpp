/*
 * Forwards a transport's notices and latency requests to its owning stream, read once per call
 * through the atomic Owner; with no owner a notice does nothing and a latency reply has length 0,
 * while answer-loss lines go straight to the runtime log.
 */
#include "IO/src/StreamIO.h"

#include "IO/src/Stream.h"
#include "runtime/Hooks.h"

void CGNSSStreamIO::NotifyStream(StreamNotice notice) {
  CGNSSStream* owner = Owner();
  if (owner == nullptr) return;
  switch (notice) {
    case StreamNotice::kReceived: owner->ProcessReceived(); break;
    case StreamNotice::kDiscardInput: owner->DiscardInput(); break;
    // kWrite carries no bytes: OnWrite gets a null pointer and zero counts.
    case StreamNotice::kWrite: owner->OnWrite(nullptr, 0, 0); break;
    case StreamNotice::kNotify: owner->OnNotify(); break;
    case StreamNotice::kOpened: owner->OnOpened(); break;
    case StreamNotice::kClosed: owner->OnClosed(); break;
    case StreamNotice::kNewPeer: owner->ResetInput(); break;
  }
}

uint32_t CGNSSStreamIO::FormatLatencyReply(const CGNSSLatencyRequest& request, char* text, size_t size) const {
  const CGNSSStream* owner = Owner();
  return owner != nullptr ? owner->FormatLatencyReply(request, text, size) : 0;
}

void CGNSSStreamIO::LogAnswerLoss(const char* text) { runtime::LogLine(text); }
