#include "net/WriteMails.h"

#include <algorithm>

#include "IO/src/StreamIO.h"
#include "runtime/MailBox.h"

uint32_t PostWriteMails(cMailBox& mailbox, uint32_t param, uint32_t aux, const void* data, uint32_t length,
                        uint32_t drainMs) {
  const uint32_t piece = mailbox.PayloadSize();
  if (piece == 0 || data == nullptr) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  CGNSSMail mail;
  uint32_t queued = 0;
  while (queued < length) {
    const uint32_t n = std::min(piece, length - queued);
    if (mailbox.PostWithin(mail.InitAux(CGNSSMailStreamWrite, param, aux, n, bytes + queued), drainMs) !=
        CGNSSStatusOk) {
      break;
    }
    queued += n;
  }
  return queued;
}
