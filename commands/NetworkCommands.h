// Keyword handlers of the Ethernet interface and of port I's TCP/IP server:
// ETH, TCP, TEST, NTR, DIP and DDN. Each runs on the read task of the asking port and answers there.
#pragma once

#include "IO/command/KeywordTable.h"

// True on port I when its client has logged in with a correct UID (secure
// mode): the one port that is shown the stored secrets.
bool IsLoggedInPort(const CGNSSPortStream& port);

// A request {code, link port, asking port} to the Gsm task, which answers
// its result on the asking port later: an interactive port gets "$PQRVR,ACK"
// first (then `failAnswer` when the post fails) and the handler's status is
// CGNSSStatusAnswered; otherwise the post's status. A request that
// `supersedes` first ends the work of the link asked before it, in flight or
// queued (runtime/Wait.h).
CommandStatus PostGsmAfterAck(CGNSSPortStream& port, uint32_t code, uint8_t link, const char* failAnswer,
                              bool supersedes);

// Enters the handlers in the keyword tables; call before the ports open.
void RegisterNetworkCommands();

CommandStatus OnCommandETH(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandTCP(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandNTR(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandDIP(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandDDN(CGNSSPortStream& port, CommandRecord& record);
CommandStatus OnCommandTEST(CGNSSPortStream& port, CommandRecord& record);
