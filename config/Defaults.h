// The default configuration and the model-dependent values.
#pragma once

#include <cstdint>

class CGNSSParamTable;

// Deployment values of the default tables (each a plain text default of its
// item): the firmware-upgrade server, the no-reply sender addresses and the
// dynamic-DNS account.
inline constexpr const char* kUpgradeServerHost = "ftp.corvane.example";
inline constexpr const char* kNoReplySender = "noreply@corvane.example";
inline constexpr const char* kNoReplySenderVardine500 = "noreply-vardine500@corvane.example";
inline constexpr const char* kNoReplySenderVardine800 = "noreply-vardine800@corvane.example";
inline constexpr const char* kDynDnsAccount = "members.dyndns.example";

// Writes the fixed default table into every instance and element, range
// check off (the caller has reset the data).
void WriteFixedDefaults(CGNSSParamTable& table);

// Writes the values that depend on the receiver's model, board and serial
// number, then resets or bumps the change counters.
void SetModelDefaults(CGNSSParamTable& table);

// "Tessera500", "Tessera800", "Vardine500", "Vardine800", "Tessera200", or
// nullptr for an unknown model code.
const char* ReceiverModelName(uint32_t modelCode, bool is800);
