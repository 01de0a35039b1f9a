/*
 * Holds the fixed data for every alarm code: by its position, each AlarmTable row gives a code a
 * class, a level and a display text, and AlarmClassNames gives each class its printed name. The
 * manager compares the level with the activation level, 2 by default, to decide whether a raise
 * makes the code active, and with the notice level to decide whether a notice goes out. It prints
 * the text in log lines and listings and the class name in per-code replies. A row's position is
 * its code, so inserting a row renumbers every later code.
 */
#include "app/AlarmTable.h"

namespace {

// Short aliases that keep each row on one line as {class, level, text}. The class only changes
// output; activation and notices go by the level alone. Example: "Low battery" (code 70, SYSTM,
// level 3) is active at activation levels up to 3, while "Bad PVT received" (code 31, IO, level 1)
// becomes active only at level 1 or below.
constexpr uint8_t IO = kAlarmClassIo;
constexpr uint8_t INTRF = kAlarmClassInterface;
// Also the class of kReserved. The reserved rows 34..37, 108..119, 194, 195, 205, 206 and 211 are
// SYSTM at level 2, so if one were raised it would become active at the default level and list as
// "Reserved".
constexpr uint8_t SYSTM = kAlarmClassSystem;
// Every GSM row, as well as every UHF row, is level 2, so at the default activation level each of
// them becomes active when raised.
constexpr uint8_t GSM = kAlarmClassGsm;
constexpr uint8_t UHF = kAlarmClassUhf;
constexpr uint8_t ETH = kAlarmClassEthernet;
// FTP rows: 81..89 are level-2 "Not used" rows, and 156..185 cover file transfers. In the push
// groups, 165..169 and 172..176 are level 1, so by default only their connection and login
// failures, which are level 3, become active.
constexpr uint8_t FTP = kAlarmClassFtp;
constexpr uint8_t SES = kAlarmClassSession;
// Only row 101, "E-mail failed", uses this class.
constexpr uint8_t EMAIL = kAlarmClassEmail;

// Codes kept free in the table; no part of the service raises them.
constexpr CGNSSAlarmDef kReserved = {SYSTM, 2, "Reserved"};

}  // namespace

// FormatAlarmReply indexes this array with a row's class value and does no range check. The class
// constants must therefore stay below kAlarmClassCount, and these names must follow the constants'
// values in order. A new class needs its name here and a larger kAlarmClassCount; otherwise the
// reply prints the wrong name or reads past the array.
const char* const AlarmClassNames[kAlarmClassCount] = {"NONE", "I/O", "INTRF", "SYSTM", "GSM",
                                                       "UHF",  "ETH", "FTP",   "SES",   "EMAIL"};

// Codes 120..155 and 186..188 come in threes, one for each network port E, P and Q.
const CGNSSAlarmDef AlarmTable[kAlarmCount] = {
    {SYSTM, 2, "Software error"},                    // 0
    {IO, 2, "Unknown command"},                      // 1
    {IO, 2, "Bad parameter"},                        // 2
    {IO, 2, "Bad command checksum"},                 // 3
    {INTRF, 2, "File open error"},                   // 4
    {INTRF, 2, "File close error"},                  // 5
    {INTRF, 2, "File write error"},                  // 6
    {INTRF, 2, "File read error"},                   // 7
    {SYSTM, 2, "File system mount error"},           // 8
    {GSM, 2, "GSM common config error"},             // 9
    {GSM, 2, "GSM CSD config error"},                // 10
    {GSM, 2, "GSM PSD config error"},                // 11
    {GSM, 2, "GSM connection failed"},               // 12
    {GSM, 2, "GSM disconnect. failed"},              // 13
    {GSM, 2, "GSM initialization failed"},           // 14
    {GSM, 2, "GSM data read error"},                 // 15
    {GSM, 2, "GSM data write error"},                // 16
    {GSM, 2, "GSM network error"},                   // 17
    {GSM, 2, "GSM status error"},                    // 18
    {GSM, 2, "GSM power error"},                     // 19
    {GSM, 2, "GSM reset error"},                     // 20
    {INTRF, 3, "USB removed while file opened"},     // 21
    {INTRF, 3, "File transfer error"},               // 22
    {INTRF, 3, "Transfer to USB failed"},            // 23
    {INTRF, 1, "RTC send error"},                    // 24
    {UHF, 2, "Bad radio settings"},                  // 25
    {UHF, 2, "No radio detected"},                   // 26
    {UHF, 2, "Radio settings corrupted"},            // 27
    {UHF, 2, "Bad radio response"},                  // 28
    {UHF, 2, "Bad radio channel"},                   // 29
    {SYSTM, 2, "No GNSS detected"},                  // 30
    {IO, 1, "Bad PVT received"},                     // 31
    {IO, 1, "Bad PVT decoded"},                      // 32
    {IO, 1, "PVT multiflag"},                        // 33
    kReserved,                                       // 34
    kReserved,                                       // 35
    kReserved,                                       // 36
    kReserved,                                       // 37
    {INTRF, 3, "Memory full"},                       // 38
    {IO, 1, "SPY too long"},                         // 39
    {GSM, 2, "GSM already in DIP mode "},            // 40
    {GSM, 2, "GSM already in NTRIP mode "},          // 41
    {GSM, 2, "GSM already in CSD mode "},            // 42
    {GSM, 2, "Invalid mount point"},                 // 43
    {IO, 1, "Input buffer full"},                    // 44
    {GSM, 2, "GSM pin code invalid"},                // 45
    {GSM, 2, "GSM band error"},                      // 46
    {GSM, 2, "GSM protocol error"},                  // 47
    {GSM, 2, "GSM CSD mode error"},                  // 48
    {GSM, 2, "APN error "},                          // 49
    {GSM, 2, "Incorrect GPRS APN"},                  // 50
    {GSM, 2, "GPRS login error"},                    // 51
    {GSM, 2, "Incorrect GPRS login"},                // 52
    {GSM, 2, "GPRS password error"},                 // 53
    {GSM, 2, "GPRS connection failed"},              // 54
    {GSM, 2, "Connect. to caster failed"},           // 55
    {GSM, 2, "Invalid caster hostname"},             // 56
    {GSM, 2, "Invalid caster port"},                 // 57
    {GSM, 2, "Disconnect. from IP failed"},          // 58
    {GSM, 2, "Connect. to mountpoint failed"},       // 59
    {GSM, 2, "Disconnect. from GPRS failed"},        // 60
    {GSM, 2, "Connect. to DIP failed"},              // 61
    {GSM, 2, "CSD dial error"},                      // 62
    {GSM, 2, "CSD hangup error"},                    // 63
    {GSM, 2, "Auto dial error"},                     // 64
    {GSM, 2, "Redial number error"},                 // 65
    {GSM, 2, "Auto pickup error"},                   // 66
    {GSM, 2, "No SIM card detected"},                // 67
    {GSM, 2, "Incomplete source table"},             // 68
    {INTRF, 3, "Too many files"},                    // 69
    {SYSTM, 3, "Low battery"},                       // 70
    {SYSTM, 3, "Low voltage"},                       // 71
    {IO, 2, "Storage Overflow"},                     // 72
    {INTRF, 2, "SDCard removed while file opened"},  // 73
    {ETH, 2, "Data write error on ETH network"},     // 74
    {ETH, 2, "Invalid caster port"},                 // 75
    {ETH, 2, "Connect. to DIP failed"},              // 76
    {ETH, 2, "Invalid mount point"},                 // 77
    {ETH, 2, "ETH network connection failed"},       // 78
    {ETH, 2, "ETH: already in DIP mode "},           // 79
    {ETH, 2, "ETH: already in NTRIP mode "},         // 80
    {FTP, 2, "Not used"},                            // 81
    {FTP, 2, "Not used"},                            // 82
    {FTP, 2, "Not used"},                            // 83
    {FTP, 2, "Not used"},                            // 84
    {FTP, 2, "Not used"},                            // 85
    {FTP, 2, "Not used"},                            // 86
    {FTP, 2, "Not used"},                            // 87
    {FTP, 2, "Not used"},                            // 88
    {FTP, 2, "Not used"},                            // 89
    {IO, 2, "BTH name rejected"},                    // 90
    {IO, 2, "BTH PIN rejected"},                     // 91
    {IO, 2, "DIF Overflow"},                         // 92
    {GSM, 2, "GPRS Ini failed no signal detected"},  // 93
    {SES, 2, "No KELP session file"},                // 94
    {SES, 3, "Rinex Convers. Failed"},               // 95
    {SES, 3, "Hatanaka Convers. Failed"},            // 96
    {SES, 3, "TarZ Compres. Failed"},                // 97
    {SES, 2, "Auto Ftp Push Failed"},                // 98
    {SES, 3, "Session Start failed"},                // 99
    {SES, 3, "Session Stop failed"},                 // 100
    {EMAIL, 2, "E-mail failed"},                     // 101
    {SES, 3, "Conversion not allowed"},              // 102
    {ETH, 2, "DynDNS Config Error"},                 // 103
    {ETH, 3, "DynDNS Stopped by server (Abuse)"},    // 104
    {ETH, 3, "DynDNS Connection error"},             // 105
    {ETH, 3, "Carrier Lost on Ethernet Connection"}, // 106
    {ETH, 2, "Data read error on ETH network"},      // 107
    kReserved,                                       // 108
    kReserved,                                       // 109
    kReserved,                                       // 110
    kReserved,                                       // 111
    kReserved,                                       // 112
    kReserved,                                       // 113
    kReserved,                                       // 114
    kReserved,                                       // 115
    kReserved,                                       // 116
    kReserved,                                       // 117
    kReserved,                                       // 118
    kReserved,                                       // 119
    {SYSTM, 2, "Invalid NTRIP Login/Pwd on E"},      // 120
    {SYSTM, 2, "Invalid NTRIP Login/Pwd on P"},      // 121
    {SYSTM, 2, "Invalid NTRIP Login/Pwd on Q"},      // 122
    {SYSTM, 2, "No reply from caster on E"},         // 123
    {SYSTM, 2, "No reply from caster on P"},         // 124
    {SYSTM, 2, "No reply from caster on Q"},         // 125
    {SYSTM, 2, "Caster inaccessible on E"},          // 126
    {SYSTM, 2, "Caster inaccessible on P"},          // 127
    {SYSTM, 2, "Caster inaccessible on Q"},          // 128
    {GSM, 2, "GSM PSD config error on E"},           // 129
    {GSM, 2, "GSM PSD config error on P"},           // 130
    {GSM, 2, "GSM PSD config error on Q"},           // 131
    {GSM, 2, "Send Caster login error on E"},        // 132
    {GSM, 2, "Send Caster login error on P"},        // 133
    {GSM, 2, "Send Caster login error on Q"},        // 134
    {GSM, 2, "NTRIP connection lost on E"},          // 135
    {GSM, 2, "NTRIP connection lost on P"},          // 136
    {GSM, 2, "NTRIP connection lost on Q"},          // 137
    {GSM, 2, "DIP connection lost on E"},            // 138
    {GSM, 2, "DIP connection lost on P"},            // 139
    {GSM, 2, "DIP connection lost on Q"},            // 140
    {ETH, 2, "Invalid mount point on E"},            // 141
    {ETH, 2, "Invalid mount point on P"},            // 142
    {ETH, 2, "Invalid mount point on Q"},            // 143
    {GSM, 2, "Query SrcTable error on E"},           // 144
    {GSM, 2, "Query SrcTable error on P"},           // 145
    {GSM, 2, "Query SrcTable error on Q"},           // 146
    {GSM, 2, "Send DIP login error on E"},           // 147
    {GSM, 2, "Send DIP login error on P"},           // 148
    {GSM, 2, "Send DIP login error on Q"},           // 149
    {SYSTM, 2, "DIP inaccessible on E"},             // 150
    {SYSTM, 2, "DIP inaccessible on P"},             // 151
    {SYSTM, 2, "DIP inaccessible on Q"},             // 152
    {GSM, 2, "GSM CSD config error on E"},           // 153
    {GSM, 2, "GSM CSD config error on P"},           // 154
    {GSM, 2, "GSM CSD config error on Q"},           // 155
    {FTP, 3, "FTP connection failed"},               // 156
    {FTP, 3, "FTP login error"},                     // 157
    {FTP, 2, "FTP wrong local path"},                // 158
    {FTP, 2, "FTP wrong remote path"},               // 159
    {FTP, 3, "FTP transfer failed"},                 // 160
    {FTP, 2, "FTP file doesn't exist"},              // 161
    {FTP, 2, "FTP not enough memory"},               // 162
    {FTP, 3, "PUSH FTP Prim connection failed"},     // 163
    {FTP, 3, "PUSH FTP Prim login error"},           // 164
    {FTP, 1, "PUSH FTP Prim bad local path"},        // 165
    {FTP, 1, "PUSH FTP Prim bad remote path"},       // 166
    {FTP, 1, "PUSH FTP Prim transfer failed"},       // 167
    {FTP, 1, "PUSH FTP Prim no file"},               // 168
    {FTP, 1, "PUSH FTP Prim not enough mem"},        // 169
    {FTP, 3, "PUSH FTP Back connection failed"},     // 170
    {FTP, 3, "PUSH FTP Back login error"},           // 171
    {FTP, 1, "PUSH FTP Back bad local path"},        // 172
    {FTP, 1, "PUSH FTP Back bad remote path"},       // 173
    {FTP, 1, "PUSH FTP Back transfer failed"},       // 174
    {FTP, 1, "PUSH FTP Back no file"},               // 175
    {FTP, 1, "PUSH FTP Back not enough mem"},        // 176
    {FTP, 3, "Upgrade FTP connection failed"},       // 177
    {FTP, 3, "Upgrade FTP login error"},             // 178
    {FTP, 2, "Upgrade FTP bad local path"},          // 179
    {FTP, 2, "Upgrade FTP bad remote path"},         // 180
    {FTP, 3, "Upgrade FTP failed"},                  // 181
    {FTP, 2, "Upgrade FTP file doesn't exist"},      // 182
    {FTP, 2, "Upgrade FTP not enough memory"},       // 183
    {FTP, 2, "Upgrade FTP no Log file"},             // 184
    {FTP, 2, "No upgrade file"},                     // 185
    {ETH, 2, "Mountpoint on E already used"},        // 186
    {ETH, 2, "Mountpoint on P already used"},        // 187
    {ETH, 2, "Mountpoint on Q already used"},        // 188
    {ETH, 2, "Too many clients"},                    // 189
    {ETH, 2, "Too many mountpoints"},                // 190
    {ETH, 2, "Mountpoints not allowed"},             // 191
    {SYSTM, 2, "Baseline Out of Range"},             // 192
    {SYSTM, 2, "Extend Memory not available"},       // 193
    kReserved,                                       // 194
    kReserved,                                       // 195
    {UHF, 2, "Current Power not allowed"},           // 196
    {SYSTM, 2, "Not enough space left"},             // 197
    {SYSTM, 2, "Config File already exist"},         // 198
    {SYSTM, 2, "File not found"},                    // 199
    {SYSTM, 2, "Incompatible Config File"},          // 200
    {UHF, 2, "Invalid Radio Type"},                  // 201
    {UHF, 2, "Invalid link speed"},                  // 202
    {UHF, 2, "Invalid FEC mode"},                    // 203
    {SYSTM, 2, "Too many config files (*.par)"},     // 204
    kReserved,                                       // 205
    kReserved,                                       // 206
    {SYSTM, 2, "Invalid Position"},                  // 207
    {GSM, 2, "GSM already in FTP mode "},            // 208
    {UHF, 2, "ADL Radio Power is reduced"},          // 209
    {UHF, 2, "Radio Protocol not supported"},        // 210
    kReserved,                                       // 211
    {SYSTM, 2, "No NME record PATH"},                // 212
};
