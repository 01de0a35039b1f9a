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
//
// User entries. The board takes user antennas and receivers by name and
// keeps them in its memory across resets and power cycles:
//   $PQRVS,ANP,PCO,<name>,<6 offsets, mm>      L1 and L2 north, east, up
//   $PQRVS,ANP,ED1|ED2,<name>,<19 values>      L1 or L2 phase table
//   $PQRVS,RCP,GB1|GB2,<name>,<16 values, m>   L1 or L2 biases (the first
//                                              15 are listed)
//   $PQRVS,ANP,DEL,<name> / $PQRVS,RCP,DEL,<name>
// A new name starts with every value 0. A predefined name, a name that is
// empty or longer than 31 characters, a missing, non-numeric or infinite
// value, a change that would make the entry's block 450 bytes or longer and
// the deletion of a name the user list does not hold are refused.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The whole answer to "$PQRVQ,ANP" / "$PQRVQ,RCP" of a board fresh from the
// factory.
std::string AntennaListText();
std::string ReceiverListText();

class BoardModelLists {
 public:
  BoardModelLists();

  std::string AntennaText() const;
  std::string ReceiverText() const;

  // A "$PQRVS,ANP,..." / "$PQRVS,RCP,..." sentence (without checksum) of the
  // forms above: true when taken.
  bool AntennaCommand(std::string_view sentence);
  bool ReceiverCommand(std::string_view sentence);

  struct UserAntenna {
    std::string name;
    std::array<double, 3> l1{}, l2{};
    std::array<double, 19> l1Phase{}, l2Phase{};
  };
  struct UserReceiver {
    std::string name;
    std::array<double, 16> l1{}, l2{};
  };

 private:
  std::vector<UserAntenna> antennas_;
  std::vector<UserReceiver> receivers_;
};

}  // namespace sim
