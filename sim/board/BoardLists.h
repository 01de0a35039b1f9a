// The antenna and receiver model lists the simulated board holds, as it sends
// them in answer to "$PQRVQ,ANP" and "$PQRVQ,RCP".
//
// Each answer is two lists, the predefined one and the user one, each opened
// by a header line that names the list and counts its entries in parentheses,
// then one block per entry:
//
//   PREDEFINED ANTENNA LIST (<n>)\r\n            USER ANTENNA LIST (<n>)\r\n
//   BEGIN ANTENNA\r\n
//   <name>\r\n
//   L1 N:<mm> E:<mm> U:<mm>\r\n
//   L1 PAE: <19 values, mm, elevations 0..90 degrees by 5>\r\n
//   L2 N:<mm> E:<mm> U:<mm>\r\n
//   L2 PAE: <19 values>\r\n
//   END ANTENNA\r\n
//
//   PREDEFINED RECEIVER LIST (<n>)\r\n           USER RECEIVER LIST (<n>)\r\n
//   BEGIN RECEIVER\r\n
//   <name>:\r\n
//   L1 BIAS: <15 values, m>\r\n   (user entries only)
//   L2 BIAS: <15 values, m>\r\n   (user entries only)
//   END RECEIVER\r\n
//
// A block stays below 450 bytes, the longest block a receiver's port waits for.
#pragma once

#include <string>

namespace sim {

// The whole answer to "$PQRVQ,ANP" / "$PQRVQ,RCP".
std::string AntennaListText();
std::string ReceiverListText();

}  // namespace sim
