// The write path shared by the network transports (port I's server and the
// client ports P and Q): a write becomes mails of the transport's write
// mailbox, in order.
#pragma once

#include <cstdint>

class cMailBox;

// Posts `length` bytes as mails of code CGNSSMailStreamWrite, each at most
// the mailbox's payload size, with `param` and `aux` on every mail. A full
// mailbox is waited out for at most `drainMs` per mail (the time the write
// task may spend on the mail ahead), so that a burst is not cut on the
// service's own side. The count queued: less than `length` only when the
// mailbox stayed full.
uint32_t PostWriteMails(cMailBox& mailbox, uint32_t param, uint32_t aux, const void* data, uint32_t length,
                        uint32_t drainMs);
