// The parameter schema as data: every group's items in layout order, with
// their ids, names, types, element counts and range texts. Offsets are laid
// out at compile time and checked against each group's declared instance
// size and item count.
#include "config/Schema.h"

#include <cstddef>

namespace {

// An item's type as written in the tables: type word, bytes per element and
// element count (`F64 * 20` is a row of 20 doubles).
struct Ty {
  uint32_t type;
  uint32_t bytes;
  uint32_t count = 1;
  constexpr Ty operator*(uint32_t n) const { return Ty{type, bytes, n}; }
};

constexpr Ty C{kTypeC8, 1};
constexpr Ty U8{kTypeU8, 1};
constexpr Ty U16{kTypeU16, 2};
constexpr Ty U32{kTypeU32, 4};
constexpr Ty I8{kTypeI8, 1};
constexpr Ty I16{kTypeI16, 2};
constexpr Ty F64{kTypeF64, 8};
// A text of at most n - 1 characters and its NUL.
constexpr Ty S(uint32_t n) { return Ty{kTypeS8, n}; }

struct ItemSpec {
  uint32_t id;
  const char* name;
  Ty ty;
  const char* range = nullptr;
};

template <size_t N>
struct ItemList {
  CGNSSParamItem items[N];
  uint32_t size;  // end of the last item: the bytes of one instance
};

// Packs the items in list order with no gaps.
template <size_t N>
constexpr ItemList<N> Lay(const ItemSpec (&spec)[N]) {
  ItemList<N> list{};
  uint32_t offset = 0;
  for (size_t i = 0; i < N; ++i) {
    list.items[i] = CGNSSParamItem{spec[i].id, spec[i].ty.count, spec[i].ty.bytes, offset,
                                   spec[i].ty.type, spec[i].name, spec[i].range};
    offset += spec[i].ty.count * spec[i].ty.bytes;
  }
  list.size = offset;
  return list;
}

// A group record; the declared item count and instance size must agree with
// the laid-out list, or the schema does not compile.
template <size_t N>
consteval CGNSSParamGroup Group(uint32_t instances, uint32_t itemCount, uint32_t bytesPerInstance,
                                const char* name, const ItemList<N>& list) {
  if (itemCount != N || bytesPerInstance != list.size) throw "group layout differs from its declaration";
  return CGNSSParamGroup{instances, bytesPerInstance, name, static_cast<uint32_t>(N), list.items};
}

// 0 antenna_reduction_mode
constexpr auto kG0 = Lay({
    {0, "ant_mode", S(4), "{OFF,ON,ARP}"},
    {1, "ant_type", C, "{V,S}"},
    {2, "ant_height_slant", F64, "[0,10.0]"},
    {3, "ant_height_vertical", F64, "[0,10.0]"},
    {4, "ant_offset_slant_ARP", F64, "[-6.5535,6.5535]"},
    {5, "ant_radius", F64, "[0,6.5535]"},
    {6, "ant_h_azim", F64, "[0,6.3]"},
    {7, "ant_h_dist", F64, "[0,6.5535]"},
});
// 1 antenna_name
constexpr auto kG1 = Lay({
    {8, "name", S(32)},
    {9, "serial_number", S(32)},
    {10, "setupID", I16, "[-1,255]"},
});
// 2 antenna_reduction
constexpr auto kG2 = Lay({
    {8, "name", S(32)},
});
// 3 kelp_output_message
constexpr auto kG3 = Lay({
    {11, "ident_port", C * 20, "{A,B,C,D,E,F,I,M,S,U,R,1,2,3,4,5,6,7,8,9}"},
    {12, "enable", S(4) * 20, "{ON,OFF}"},
    {13, "outputRate", F64 * 20, "[0.05,999]"},
});
// 4 raw_output_message
constexpr auto kG4 = Lay({
    {11, "ident_port", C * 20, "{A,B,C,D,E,F,I,M,S,U,R,1,2,3,4,5,6,7,8,9}"},
    {12, "enable", S(4) * 20, "{ON,OFF}"},
    {13, "outputRate", F64 * 20, "[0.05,999]"},
});
// 5 per_output_message
constexpr auto kG5 = Lay({
    {14, "raw_per", F64, "[0.05,999]"},
    {15, "klp_per", F64, "[0.05,999]"},
    {16, "sba_per", F64, "[0.05,999]"},
    {17, "nme_per", F64, "[0.05,999]"},
});
// 6 config_port
constexpr auto kG6 = Lay({
    {11, "ident_port", C, "{A,B,C,D,E,F,G,H,I,J,T}"},
    {18, "code_baud_rate", U8, "[0,15]"},
    {19, "cts_protocol", S(4), "{ON,OFF}"},
    {20, "type_serial", S(4), "{232,422}"},
    {21, "nb_data_bits", U8, "[5,8]"},
    {22, "nb_stop_bits", F64, "[1,2]"},
    {23, "parity", C, "{N,O,E,M,S}"},
    {24, "out_ID", S(4), "{NTV,RT3,QRV}"},
    {25, "state", S(4), "{ON,OFF}"},
});
// 7 outputNMEAMsg
constexpr auto kG7 = Lay({
    {11, "ident_port", C * 23, "{A,B,C,D,E,F,I,M,O,P,Q,S,U,R,1,2,3,4,5,6,7,8,9}"},
    {12, "enable", S(4) * 23, "{ON,OFF}"},
    {13, "outputRate", F64 * 23, "[0.05,999]"},
});
// 8 outputEVENTMsg
constexpr auto kG8 = Lay({
    {11, "ident_port", C * 23, "{A,B,C,D,E,F,I,M,P,Q,S,U,R,1,2,3,4,5,6,7,8,9}"},
    {12, "enable", S(4) * 23, "{ON,OFF}"},
});
// 9 rover_DGPSMsg
constexpr auto kG9 = Lay({
    {26, "format", S(4), "{BIN,QRV,OFF}"},
    {27, "port", C, "{A,B,C,F,I,M,U,N}"},
});
// 10 init_date_heure
constexpr auto kG10 = Lay({
    {28, "heure_UTC", S(10)},
    {29, "num_jour", U8, "[1,31]"},
    {30, "num_mois", U8, "[1,12]"},
    {31, "annee", U16, "[1900,65535]"},
    {32, "decalage_local_heure", I8, "[-13,+13]"},
    {33, "decalage_local_minute", U8, "[0,59]"},
});
// 11 pos_base_station
constexpr auto kG11 = Lay({
    {34, "id_base_station", U16, "[0,9999]"},
    {35, "id_base_station_CMR", U8, "[0,31]"},
    {36, "id_base_station_RTCM23", U16, "[0,1023]"},
    {37, "id_base_station_RTCM30", U16, "[0,4095]"},
    {38, "id_base_station_KLP", U16, "[0,4095]"},
    {39, "latitude_station", F64},
    {40, "longitude_station", F64},
    {41, "ellipsoide", F64},
});
// 12 age_max_correction_DGPS1
constexpr auto kG12 = Lay({
    {42, "age_max", U16, "[1,1200]"},
    {43, "age_netw", U16, "[1,1200]"},
});
// 13 fonction_base_rover_DGPS
constexpr auto kG13 = Lay({
    {44, "fct_mode", S(4), "{BAS,ROV}"},
    {45, "diffdat_use", U8, "[0,3]"},
    {46, "moving", U8, "[0,1]"},
    {27, "port", C, "{A}"},
});
// 14 rover_mode_DGPS
constexpr auto kG14 = Lay({
    {47, "dgps_rover_mode", S(4), "{AUT,MAN}"},
    {48, "dgpsin_port", C * 2, "{B,C,E,I,N}"},
});
// 15 fonction_FST
constexpr auto kG15 = Lay({
    {49, "fast_mode", S(4), "{ON,OFF}"},
});
// 16 ambiguity_fixing
constexpr auto kG16 = Lay({
    {50, "fixing_conf_level", F64, "{0,95.0,99.0,99.9}"},
});
// 17 ambiguity_fixing_2
constexpr auto kG17 = Lay({
    {50, "fixing_conf_level", F64, "{0,95.0,99.0,99.9}"},
});
// 18 fonction_RTK
constexpr auto kG18 = Lay({
    {51, "network_op_gps", U8, "[0,1]"},
    {52, "network_op_glo", U8, "[0,1]"},
});
// 19 fonction_DYN
constexpr auto kG19 = Lay({
    {53, "dynamics_rcv", U8, "[1,8]"},
    {54, "h_velocity", F64, "[0,100000]"},
    {55, "h_acceleration", F64, "[0,100]"},
    {56, "v_velocity", F64, "[0,100000]"},
    {57, "v_acceleration", F64, "[0,100]"},
});
// 20 elevation_mask
constexpr auto kG20 = Lay({
    {58, "elevation_value", U8, "[0,90]"},
});
// 21 fonction_GLO
constexpr auto kG21 = Lay({
    {59, "glonass_track", S(4), "{ON,OFF}"},
});
// 22 local_time
constexpr auto kG22 = Lay({
    {60, "deltaHours_zone", I8, "[-13,13]"},
    {61, "deltaMin_zone", U8, "[0,59]"},
});
// 23 satellite_elevation_mask
constexpr auto kG23 = Lay({
    {62, "elevation_satellite", U8, "[0,90]"},
});
// 24 beep_enable
constexpr auto kG24 = Lay({
    {63, "beeper_state", S(4), "{ON,OFF}"},
    {64, "beeper_timeout", U8, "[0,99]"},
});
// 25 base_DGPSMsg
constexpr auto kG25 = Lay({
    {65, "base_msg", S(5), "{NONE,RT2,RT3,CMR,CMP,KLP,DBN}"},
    {66, "port_em", C, "{A,B,C,E,F,I,P,Q,M,S,U,N}"},
});
// 26 outputDIFMsg
constexpr auto kG26 = Lay({
    {11, "ident_port", C * 21, "{A,B,C,D,E,F,I,M,P,Q,S,U,1,2,3,4,5,6,7,8,9}"},
    {12, "enable", S(4) * 21, "{ON,OFF}"},
});
// 27 userMsg
constexpr auto kG27 = Lay({
    {67, "msg", S(91)},
});
// 28 base_RTCMsg
constexpr auto kG28 = Lay({
    {67, "msg", U8},
    {68, "rate", U16, "[0,18000]"},
});
// 29 base_CMRMsg
constexpr auto kG29 = Lay({
    {68, "rate", U16, "[0,3000]"},
});
// 30 base_RNX_KLPMsg
constexpr auto kG30 = Lay({
    {69, "scenario", U16, "{0,1,2,3,4,100,101,201,202,203,204,300}"},
    {70, "rate_obs", U16, "[0,18000]"},
    {71, "rate_att", U16, "[0,1800]"},
});
// 31 base_DBNMsg
constexpr auto kG31 = Lay({
    {72, "rate_meas", U16, "[0,3000]"},
    {73, "rate_pos", U16, "[0,300]"},
});
// 32 gsm_param
constexpr auto kG32 = Lay({
    {74, "power_mode", S(4), "{MAN,AUT}"},
    {75, "pin_code", S(9)},
    {76, "protocol", U8, "[0,1]"},
    {77, "csd_mode", U8, "[0,1]"},
    {78, "apn", S(33)},
    {79, "login", S(33)},
    {80, "password", S(33)},
    {81, "band", U8, "[0,2]"},
    {82, "type", U8, "[0,1]"},
    {83, "network", S(4)},
});
// 33 csd_mode
constexpr auto kG33 = Lay({
    {84, "phone_number", S(21)},
    {85, "auto_dial", C, "{Y,N}"},
    {86, "number_of_redial", U8, "[0,15]"},
    {87, "modem_watch_dog", U8, "[0,59]"},
});
// 34 psd_mode
constexpr auto kG34 = Lay({
    {88, "ip_address", S(33)},
    {89, "host_name", S(33)},
    {27, "port", U16, "[0,65535]"},
    {79, "login", S(33)},
    {80, "password", S(33)},
    {90, "mountpoint", S(101)},
    {82, "type", U8, "[0,1]"},
    {91, "dip_address", S(33)},
    {92, "dip_port", U16, "[0,65535]"},
    {93, "dip_login", S(33)},
    {94, "dip_password", S(33)},
    {95, "ipp_port", C, "{E,P,Q}"},
    {96, "saving_mode", U8, "[0,2]"},
});
// 35 net_save
constexpr auto kG35 = Lay({
    {97, "last_network_type_E_P", U8, "[0,5]"},
    {98, "last_network_type_Q", U8, "[0,5]"},
    {99, "last_dip_par_port", C, "{E,P,Q}"},
    {100, "last_ntr_par_port", C, "{E,P,Q}"},
});
// 36 supportSelected
constexpr auto kG36 = Lay({
    {101, "recordTarget", U8, "{0,1,2,9}"},
});
// 37 typeTD
constexpr auto kG37 = Lay({
    {102, "typeTD", S(8), "{NONE,PDL,KDL,LFE,LFA,ADL,XDL}"},
});
// 38 configTD
constexpr auto kG38 = Lay({
    {103, "validity", U8, "{0,1,2,3}"},
    {104, "modelID", U8, "[0,255]"},
    {105, "channel", U8, "[0,49]"},
    {106, "power", S(4), "{AUT,MAN}"},
    {107, "protocolTD", U8, "[0,8]"},
    {108, "linkspeed", U16, "{4800,7600,8000,9600,16000,19200}"},
    {109, "modulation", S(5)},
    {110, "sensitivity", S(4), "{HIG,MED,LOW,OFF}"},
    {111, "channel_spacing", U8, "[0,2]"},
    {112, "RFband", S(8)},
    {113, "version", S(101)},
    {114, "bandwidth", U32, "[0,470000000]"},
    {115, "scrambler", U8, "{0,1}"},
    {116, "FEC", U8, "{0,1,2}"},
    {117, "RF_level", U8, "[0,5]"},
    {118, "PWR_max", U8, "[0,8]"},
    {119, "PWR_user", U8, "[0,5]"},
});
// 39 channelsTD
constexpr auto kG39 = Lay({
    {120, "typeTableTD", S(8), "{NONE,PDL,KVL,KDL,LFE,LFA,ADL,XDL}"},
    {121, "nb_channel", U8, "[0,50]"},
    {122, "receive_frq", U32 * 49, "[0,928000000]"},
    {123, "transmit_frq", U32 * 49, "[0,928000000]"},
});
// 40 advancedPower
constexpr auto kG40 = Lay({
    {102, "typeTD", S(8), "{NONE,ADL}"},
    {124, "nb_power", U8, "[0,5]"},
    {106, "power", F64 * 5, "[0.1,35]"},
});
// 41 DC_source_level
constexpr auto kG41 = Lay({
    {125, "min_battery_level", F64, "[6.7,8.4]"},
    {126, "min_extsource_level", F64, "[9,28]"},
});
// 42 siteName
constexpr auto kG42 = Lay({
    {127, "site", S(5)},
});
// 43 recordInterval
constexpr auto kG43 = Lay({
    {128, "recInterval", F64, "[0.05,999]"},
});
// 44 recordState
constexpr auto kG44 = Lay({
    {25, "state", C, "{Y,N}"},
});
// 45 DRDuration
constexpr auto kG45 = Lay({
    {129, "duration", U16, "[0,1440]"},
});
// 46 ring_file_memory
constexpr auto kG46 = Lay({
    {25, "state", C, "{Y,N}"},
});
// 47 BTH
constexpr auto kG47 = Lay({
    {130, "pin", S(17)},
    {27, "port", S(6)},
});
// 48 trackSBAS
constexpr auto kG48 = Lay({
    {25, "state", S(5), "{ON,OFF}"},
});
// 49 modem_watchdog
constexpr auto kG49 = Lay({
    {131, "modem_timeout", U8, "[0,99]"},
});
// 50 power_component
constexpr auto kG50 = Lay({
    {132, "CAN_controller", S(4), "{ON,OFF}"},
    {133, "ECP_ports", S(4), "{ON,OFF}"},
    {134, "heading", S(4), "{ON,OFF}"},
});
// 51 ethernet_component
constexpr auto kG51 = Lay({
    {106, "power", S(4), "{ON,OFF}"},
    {135, "mode", U8, "[0,1]"},
    {136, "IPaddress", U8 * 4, "[0,255]"},
    {137, "network_mask", U8 * 4, "[0,255]"},
    {138, "gateway", U8 * 4, "[0,255]"},
    {139, "name_server", S(65)},
    {140, "DNS_1_IPaddress", U8 * 4, "[0,255]"},
    {141, "DNS_2_IPaddress", U8 * 4, "[0,255]"},
});
// 52 TCP_settings
constexpr auto kG52 = Lay({
    {135, "mode", U8, "[0,2]"},
    {79, "login", S(33)},
    {80, "password", S(33)},
    {27, "port", U16, "[100,65535]"},
});
// 53 event_marker
constexpr auto kG53 = Lay({
    {142, "edge", C, "{R,F}"},
});
// 54 PPS_settings
constexpr auto kG54 = Lay({
    {68, "rate", F64, "[0,60]"},
    {143, "offset", F64, "[-999.9999,+999.9999]"},
    {142, "edge", C, "{R,F}"},
});
// 55 ftp_settings
constexpr auto kG55 = Lay({
    {144, "ip_host_address", S(33)},
    {27, "port", U16, "[0,65535]"},
    {79, "login", S(33)},
    {80, "password", S(33)},
    {145, "remote_path", S(256)},
    {146, "localTarget", U8, "[0,2]"},
    {147, "local_subpath", S(256)},
    {148, "put_file_name", S(256) * 10},
    {149, "put_file_number", U8, "[0,10]"},
    {150, "internet_port", C, "{P}"},
});
// 56 heading_mode
constexpr auto kG56 = Lay({
    {135, "mode", S(4), "{ON,OFF}"},
    {151, "input_port", C, "{A}"},
});
// 57 heading_baseline
constexpr auto kG57 = Lay({
    {152, "baseline", F64, "[0,1000]"},
});
// 58 heading_offsets
constexpr auto kG58 = Lay({
    {153, "azimuth", F64, "[0,359.99]"},
    {154, "elevation", F64, "[-90.00,+90.00]"},
});
// 59 heading_param
constexpr auto kG59 = Lay({
    {155, "max_baseline_elev", U8, "[0,90]"},
    {156, "max_baseline_error", F64, "[0.001,10.000]"},
});
// 60 upl_settings
constexpr auto kG60 = Lay({
    {144, "ip_host_address", S(33)},
    {27, "port", U16, "[0,65535]"},
    {79, "login", S(33)},
    {80, "password", S(33)},
    {145, "remote_path", S(256)},
    {157, "upgrade_file_name", S(256)},
});
// 61 data_streaming
constexpr auto kG61 = Lay({
    {12, "enable", S(4), "{ON,OFF}"},
    {135, "mode", U8, "[1,5]"},
    {158, "IP_mode", U8, "[0,1]"},
    {27, "port", U16, "[100,65535]"},
    {159, "host", S(33)},
    {160, "mtp_name", S(101)},
    {161, "mtp_protection", C, "{Y,N}"},
    {80, "password", S(33)},
    {162, "identifier", S(101)},
    {163, "country", S(4)},
    {164, "latitude", F64, "[-90.00,90.00]"},
    {165, "longitude", F64, "[0.00,359.99]"},
    {166, "fee", C, "{Y,N}"},
});
// 62 web_info
constexpr auto kG62 = Lay({
    {167, "company", S(256)},
    {168, "admin_name", S(256)},
    {169, "admin_mail", S(256)},
    {170, "admin_phone", S(256)},
    {171, "admin_login", S(33)},
    {172, "admin_password", S(33)},
    {173, "httpd_port", U16, "[0,65535]"},
    {174, "web_state", S(4), "{ON,OFF}"},
});
// 63 pop_info
constexpr auto kG63 = Lay({
    {175, "pop", U8, "{10,20}"},
});
// 64 vrs_info
constexpr auto kG64 = Lay({
    {135, "mode", U8, "{0,1,2}"},
});
// 65 log_info
constexpr auto kG65 = Lay({
    {25, "state", S(4), "{ON,OFF}"},
    {176, "max_size", U8, "[1,90]"},
    {129, "duration", U8, "[1,100]"},
});
// 66 brd_setting
constexpr auto kG66 = Lay({
    {25, "state", S(4), "{ON,OFF}"},
    {135, "mode", U8, "[0,1]"},
    {151, "input_port", C, "{E}"},
    {177, "output_port", C, "{B}"},
});
// 67 external_clock
constexpr auto kG67 = Lay({
    {25, "state", S(4), "{ON,OFF}"},
    {178, "frequency", U8, "{5,10,20}"},
});
// 68 ring_file
constexpr auto kG68 = Lay({
    {25, "state", C, "{Y,N}"},
    {129, "duration", U8, "[1,120]"},
});
// 69 ses_par
constexpr auto kG69 = Lay({
    {179, "use", C, "{Y,N}"},
    {180, "reference_day", U16, "[1,366]"},
    {143, "offset", U16, "[0,5959]"},
    {127, "site", S(5)},
    {181, "memory", U8, "{0,2}"},
    {182, "conversion", U8, "[0,4]"},
    {183, "compression", U8, "[0,1]"},
    {184, "gfile_deletion", U8, "[0,1]"},
    {185, "file_move_into", U8, "[0,2]"},
    {186, "memory_to_move", U8, "{0,2}"},
    {187, "subdirectory_format", S(15)},
    {188, "ftp_transfer", U8, "[0,2]"},
    {189, "sleep_mode", C, "{Y,N}"},
    {190, "glo_conversion", S(4), "{ON,OFF}"},
    {191, "sba_conversion", S(4), "{ON,OFF}"},
    {192, "gal_conversion", S(4), "{ON,OFF}"},
    {193, "per", U8, "[0,60]"},
    {194, "pe2", U8, "[0,60]"},
});
// 70 ses_set
constexpr auto kG70 = Lay({
    {8, "name", S(3)},
    {195, "flag", C, "{Y,N}"},
    {196, "start_time", U32, "[0,235959]"},
    {197, "end_time", U32, "[0,235959]"},
    {198, "rec_interval", F64, "[0.05,999]"},
    {199, "nb_sessions", U8, "[0,96]"},
});
// 71 ses_aut
constexpr auto kG71 = Lay({
    {196, "start_time", U32, "[0,235959]"},
    {200, "number", U8, "[1,96]"},
    {129, "duration", U16, "[5,1200]"},
    {198, "rec_interval", F64, "[0.05,999]"},
});
// 72 masking_ALL
constexpr auto kG72 = Lay({
    {25, "state", U8, "{0,1,2,3,4,9}"},
});
// 73 masking_CTT
constexpr auto kG73 = Lay({
    {201, "diff_data", U8, "[0,255]"},
    {202, "raw_data", U8, "[0,255]"},
});
// 74 masking_SNR
constexpr auto kG74 = Lay({
    {201, "diff_data", U8, "[0,60]"},
    {202, "raw_data", U8, "[0,60]"},
});
// 75 masking_SNZ
constexpr auto kG75 = Lay({
    {201, "diff_data", U8, "[0,60]"},
    {202, "raw_data", U8, "[0,60]"},
});
// 76 masking_NAV
constexpr auto kG76 = Lay({
    {201, "diff_data", S(4), "{ON,OFF}"},
    {202, "raw_data", S(4), "{ON,OFF}"},
});
// 77 masking_WRN
constexpr auto kG77 = Lay({
    {201, "diff_data", S(4), "{ON,OFF}"},
    {202, "raw_data", S(4), "{ON,OFF}"},
});
// 78 SVM_mask
constexpr auto kG78 = Lay({
    {203, "max_obs", U8, "[0,26]"},
});
// 79 sensor
constexpr auto kG79 = Lay({
    {27, "port", C * 3, "{A,B,F}"},
    {106, "power", S(4) * 3, "{ON,OFF}"},
    {204, "init", S(22) * 3},
    {205, "trigger", S(22) * 3},
    {206, "interval", U32 * 3, "[0,86400]"},
});
// 80 atl
constexpr auto kG80 = Lay({
    {25, "state", S(4), "{ON,OFF,AUT}"},
    {207, "way", U8, "[0,2]"},
    {208, "output", F64, "{0.05,0.1,0.2,0.5,1.0}"},
    {69, "scenario", U8, "[0,1]"},
});
// 81 record_file_type
constexpr auto kG81 = Lay({
    {82, "type", U8, "[0,1]"},
});
// 82 ses_ftp_settings
constexpr auto kG82 = Lay({
    {144, "ip_host_address", S(33)},
    {27, "port", U16, "[0,65535]"},
    {79, "login", S(33)},
    {80, "password", S(33)},
    {145, "remote_path", S(256)},
    {187, "subdirectory_format", S(15)},
    {95, "ipp_port", C, "{P}"},
    {209, "backup_mode", U8, "[0,2]"},
    {210, "backup_ip_host_address", S(33)},
    {211, "backup_port", U16, "[0,65535]"},
    {212, "backup_login", S(33)},
    {213, "backup_password", S(33)},
    {214, "backup_remote_path", S(256)},
});
// 83 embedded_ftp_info
constexpr auto kG83 = Lay({
    {25, "state", S(4), "{ON,OFF}"},
    {171, "admin_login", S(20)},
    {172, "admin_password", S(20)},
    {181, "memory", U8, "{0,2}"},
    {215, "ftp_path", S(256)},
    {216, "ftp_port", U16, "[0,65535]"},
});
// 84 email_info
constexpr auto kG84 = Lay({
    {217, "level", U8, "[0,2]"},
    {218, "smtp_name", S(33)},
    {219, "smtp_port", U16, "[0,65535]"},
    {220, "user_name", S(33)},
    {221, "user_password", S(33)},
    {222, "sender_address", S(65)},
    {223, "dest_address", S(65)},
    {224, "IPP_port", C, "{E}"},
});
// 85 signal_noise_mask
constexpr auto kG85 = Lay({
    {225, "signal_noise", U8, "[0,60]"},
});
// 86 MSM_state_info
constexpr auto kG86 = Lay({
    {25, "state", S(4), "{ON,OFF}"},
});
// 87 PowerOX
constexpr auto kG87 = Lay({
    {25, "state", S(4), "{ON,OFF}"},
});
// 88 embedded_rinex
constexpr auto kG88 = Lay({
    {113, "version", U8, "[0,3]"},
    {183, "compression", U8, "[0,1]"},
    {193, "per", U8, "[0,60]"},
    {190, "glo_conversion", S(4), "{ON,OFF}"},
    {191, "sba_conversion", S(4), "{ON,OFF}"},
    {192, "gal_conversion", S(4), "{ON,OFF}"},
    {226, "agency_name", S(21)},
    {227, "observer_name", S(21)},
    {228, "antenna_marker_name", S(61)},
    {229, "antenna_marker_number", S(21)},
    {230, "observation_comments", S(256)},
    {231, "gps_navigation_comments", S(256)},
    {232, "glo_navigation_comments", S(256)},
    {233, "sbas_navigation_comments", S(256)},
    {234, "gal_navigation_comments", S(256)},
    {235, "meteo_comments", S(256)},
    {236, "sensor_model", S(21)},
    {237, "sensor_type", S(21)},
    {238, "acc_pressure", F64, "[0,100.0]"},
    {239, "acc_temperature", F64, "[0,100.0]"},
    {240, "acc_humidity", F64, "[0,100.0]"},
});
// 89 convert_rinex
constexpr auto kG89 = Lay({
    {241, "memory_location", U8, "{0,2}"},
    {242, "path", S(256)},
    {243, "file_name", S(15)},
});
// 90 test_access
constexpr auto kG90 = Lay({
    {25, "state", U8, "[0,1]"},
});
// 91 GlnBias
constexpr auto kG91 = Lay({
    {25, "state", S(4), "{ON,OFF}"},
});
// 92 receiver_name
constexpr auto kG92 = Lay({
    {8, "name", S(32)},
    {10, "setupID", U8, "[0,1]"},
});
// 93 LCS_system
constexpr auto kG93 = Lay({
    {25, "state", S(4), "{ON,OFF}"},
});
// 94 LCS_sign_of_residual
constexpr auto kG94 = Lay({
    {244, "sign_hor", S(4), "{PLS,MNS}"},
    {245, "sign_ver", S(4), "{PLS,MNS}"},
});
// 95 clock_steering
constexpr auto kG95 = Lay({
    {25, "state", S(4), "{ON,OFF}"},
});
// 96 display_unit
constexpr auto kG96 = Lay({
    {246, "distance", S(3), "{M,F,IF}"},
});
// 97 caster_info
constexpr auto kG97 = Lay({
    {25, "state", S(4), "{ON,OFF}"},
    {27, "port", U16, "[100,65535]"},
    {144, "ip_host_address", S(129)},
    {80, "password", S(33)},
    {247, "max_user", U8, "[1,100]"},
    {162, "identifier", S(101)},
    {248, "operator_info", S(101)},
    {163, "country", S(4)},
    {164, "latitude", F64, "[-90.00,90.00]"},
    {165, "longitude", F64, "[0.00,359.99]"},
    {249, "fall_back_ip_address", S(129)},
    {250, "fall_back_port", U16, "[100,65535]"},
    {251, "net_identtifier", S(101)},
    {252, "net_operator", S(101)},
    {166, "fee", C, "{Y,N}"},
    {253, "web_address_net_info", S(101)},
    {254, "web_address_stream_info", S(101)},
    {255, "web_address_registration", S(101)},
});
// 98 dyn_info
constexpr auto kG98 = Lay({
    {135, "mode", U8, "[0,1]"},
    {256, "system", S(101)},
    {257, "username", S(33)},
    {80, "password", S(33)},
    {258, "hostname", S(101)},
    {259, "period", U16, "[60,3600]"},
});
// 99 npt
constexpr auto kG99 = Lay({
    {260, "nmea_like_mode", U8, "[0,1]"},
    {261, "nmea_mode", U8, "[0,1]"},
});
// 100 fil_path
constexpr auto kG100 = Lay({
    {262, "path_name", S(256)},
});
// 101 base_RTCMsg_grid
constexpr auto kG101 = Lay({
    {25, "state", S(4), "{ON,OFF}"},
});
// 102 rtc_1021
constexpr auto kG102 = Lay({
    {263, "source_name", S(32)},
    {264, "target_name", S(32)},
    {265, "system_ID", U8, "[0,255]"},
    {266, "transf", U16, "[0,1023]"},
    {267, "plate_number", U8, "[0,16]"},
    {268, "comput_indicator", U8, "[0,3]"},
    {269, "height_indicator", U8, "[0,2]"},
    {270, "lat_origin", F64, "[-90.0,+90.0]"},
    {271, "lon_origin", F64, "[-180.0,+180.0]"},
    {272, "NS_extension", F64, "[0.0,9.0]"},
    {273, "EW_extension", F64, "[0.0,9.0]"},
    {274, "dX", F64, "[-4194.303,+4194.303]"},
    {275, "dY", F64, "[-4194.303,+4194.303]"},
    {276, "dZ", F64, "[-4194.303,+4194.303]"},
    {277, "RX", F64, "[-42949.67294,+42949.67294]"},
    {278, "RY", F64, "[-42949.67294,+42949.67294]"},
    {279, "RZ", F64, "[-42949.67294,+42949.67294]"},
    {280, "dScale", F64, "[-167.77215,167.77215]"},
    {281, "dAs", F64, "[0.0,16777.215]"},
    {282, "dBs", F64, "[0.0,33554.431]"},
    {283, "dAt", F64, "[0.0,16777.215]"},
    {284, "dBt", F64, "[0.0,33554.431]"},
    {285, "hor_quality", U8, "[0,7]"},
    {286, "ver_quality", U8, "[0,7]"},
});
// 103 rtc_1022
constexpr auto kG103 = Lay({
    {287, "X_coor", F64, "[-17179869.184,+17179869.184]"},
    {288, "Y_coor", F64, "[-17179869.184,+17179869.184]"},
    {289, "Z_coor", F64, "[-17179869.184,+17179869.184]"},
});
// 104 rtc_1023_header
constexpr auto kG104 = Lay({
    {265, "system_ID", U8, "[0,255]"},
    {290, "hor_shift", U8, "[0,1]"},
    {291, "ver_shift", U8, "[0,1]"},
    {270, "lat_origin", F64, "[-90.0,+90.0]"},
    {271, "lon_origin", F64, "[-180.0,+180.0]"},
    {292, "NS_grid", F64, "[0.0,2047.5]"},
    {293, "EW_grid", F64, "[0.0,2047.5]"},
    {294, "mean_lat_offset", F64, "[-0.127,+0.127]"},
    {295, "mean_lon_offset", F64, "[-0.127,+0.127]"},
    {296, "mean_alt_offset", F64, "[-163.84,+163.84]"},
    {297, "hor_interpolation", U8, "[0,2]"},
    {298, "ver_interpolation", U8, "[0,2]"},
    {285, "hor_quality", U8, "[0,7]"},
    {286, "ver_quality", U8, "[0,7]"},
});
// 105 rtc_1023_residuals
constexpr auto kG105 = Lay({
    {164, "latitude", F64, "[-0.00765,+0.00765]"},
    {165, "longitude", F64, "[-0.00765,+0.00765]"},
    {299, "altitude", F64, "[-0.255,0.255]"},
});
// 106 exm
constexpr auto kG106 = Lay({
    {300, "extend_memory", S(4), "{ON,OFF}"},
});
// 107 CFG_tracking
constexpr auto kG107 = Lay({
    {301, "signal_type", S(4), "{SSL,DSL,DSE}"},
});
// 108 GAL_tracking
constexpr auto kG108 = Lay({
    {25, "state", S(4), "{ON,OFF}"},
});
// 109 primary_system
constexpr auto kG109 = Lay({
    {256, "system", S(4), "{GPS,GLO}"},
});
// 110 kelp_version
constexpr auto kG110 = Lay({
    {113, "version", U8, "[1,2]"},
});
// 111 GPS_tracking
constexpr auto kG111 = Lay({
    {25, "state", S(4), "{ON,OFF}"},
    {302, "first_signal", S(3)},
    {303, "second_signal", S(4)},
    {304, "third_signal", S(3)},
});
// 112 VEC_mode
constexpr auto kG112 = Lay({
    {25, "state", S(4), "{TT,FST}"},
});
// 113 nrc
constexpr auto kG113 = Lay({
    {25, "state", S(4), "{ON,OFF}"},
    {262, "path_name", S(256)},
});

}  // namespace

constexpr CGNSSParamGroup ConfigSchema[kConfigGroupCount] = {
    Group(1, 8, 53, "antenna_reduction_mode", kG0),
    Group(3, 3, 66, "antenna_name", kG1),
    Group(1, 1, 32, "antenna_reduction", kG2),
    Group(8, 3, 260, "kelp_output_message", kG3),
    Group(11, 3, 260, "raw_output_message", kG4),
    Group(1, 4, 32, "per_output_message", kG5),
    Group(11, 9, 28, "config_port", kG6),
    Group(33, 3, 299, "outputNMEAMsg", kG7),
    Group(2, 2, 115, "outputEVENTMsg", kG8),
    Group(2, 2, 5, "rover_DGPSMsg", kG9),
    Group(1, 6, 16, "init_date_heure", kG10),
    Group(1, 8, 33, "pos_base_station", kG11),
    Group(1, 2, 4, "age_max_correction_DGPS1", kG12),
    Group(1, 4, 7, "fonction_base_rover_DGPS", kG13),
    Group(1, 2, 6, "rover_mode_DGPS", kG14),
    Group(1, 1, 4, "fonction_FST", kG15),
    Group(1, 1, 8, "ambiguity_fixing", kG16),
    Group(1, 1, 8, "ambiguity_fixing_2", kG17),
    Group(1, 2, 2, "fonction_RTK", kG18),
    Group(1, 5, 33, "fonction_DYN", kG19),
    Group(1, 1, 1, "elevation_mask", kG20),
    Group(1, 1, 4, "fonction_GLO", kG21),
    Group(1, 2, 2, "local_time", kG22),
    Group(1, 1, 1, "satellite_elevation_mask", kG23),
    Group(1, 2, 5, "beep_enable", kG24),
    Group(2, 2, 6, "base_DGPSMsg", kG25),
    Group(6, 2, 105, "outputDIFMsg", kG26),
    Group(1, 1, 91, "userMsg", kG27),
    Group(43, 2, 3, "base_RTCMsg", kG28),
    Group(4, 1, 2, "base_CMRMsg", kG29),
    Group(1, 3, 6, "base_RNX_KLPMsg", kG30),
    Group(1, 2, 4, "base_DBNMsg", kG31),
    Group(1, 10, 120, "gsm_param", kG32),
    Group(1, 4, 24, "csd_mode", kG33),
    Group(3, 13, 339, "psd_mode", kG34),
    Group(1, 4, 4, "net_save", kG35),
    Group(1, 1, 1, "supportSelected", kG36),
    Group(4, 1, 8, "typeTD", kG37),
    Group(4, 17, 138, "configTD", kG38),
    Group(4, 4, 401, "channelsTD", kG39),
    Group(4, 3, 49, "advancedPower", kG40),
    Group(1, 2, 16, "DC_source_level", kG41),
    Group(1, 1, 5, "siteName", kG42),
    Group(1, 1, 8, "recordInterval", kG43),
    Group(1, 1, 1, "recordState", kG44),
    Group(1, 1, 2, "DRDuration", kG45),
    Group(1, 1, 1, "ring_file_memory", kG46),
    Group(1, 2, 23, "BTH", kG47),
    Group(1, 1, 5, "trackSBAS", kG48),
    Group(1, 1, 1, "modem_watchdog", kG49),
    Group(1, 3, 12, "power_component", kG50),
    Group(1, 8, 90, "ethernet_component", kG51),
    Group(1, 4, 69, "TCP_settings", kG52),
    Group(1, 1, 1, "event_marker", kG53),
    Group(1, 3, 17, "PPS_settings", kG54),
    Group(1, 10, 3176, "ftp_settings", kG55),
    Group(1, 2, 5, "heading_mode", kG56),
    Group(1, 1, 8, "heading_baseline", kG57),
    Group(1, 2, 16, "heading_offsets", kG58),
    Group(1, 2, 9, "heading_param", kG59),
    Group(1, 6, 613, "upl_settings", kG60),
    Group(9, 13, 298, "data_streaming", kG61),
    Group(1, 8, 1096, "web_info", kG62),
    Group(1, 1, 1, "pop_info", kG63),
    Group(1, 1, 1, "vrs_info", kG64),
    Group(1, 3, 6, "log_info", kG65),
    Group(1, 4, 7, "brd_setting", kG66),
    Group(1, 2, 5, "external_clock", kG67),
    Group(1, 2, 2, "ring_file", kG68),
    Group(1, 18, 47, "ses_par", kG69),
    Group(96, 6, 21, "ses_set", kG70),
    Group(1, 4, 15, "ses_aut", kG71),
    Group(1, 1, 1, "masking_ALL", kG72),
    Group(1, 2, 2, "masking_CTT", kG73),
    Group(1, 2, 2, "masking_SNR", kG74),
    Group(1, 2, 2, "masking_SNZ", kG75),
    Group(1, 2, 8, "masking_NAV", kG76),
    Group(1, 2, 8, "masking_WRN", kG77),
    Group(1, 1, 1, "SVM_mask", kG78),
    Group(2, 5, 159, "sensor", kG79),
    Group(1, 4, 14, "atl", kG80),
    Group(1, 1, 1, "record_file_type", kG81),
    Group(1, 13, 731, "ses_ftp_settings", kG82),
    Group(1, 6, 303, "embedded_ftp_info", kG83),
    Group(1, 8, 233, "email_info", kG84),
    Group(1, 1, 1, "signal_noise_mask", kG85),
    Group(1, 1, 4, "MSM_state_info", kG86),
    Group(1, 1, 4, "PowerOX", kG87),
    Group(1, 21, 1741, "embedded_rinex", kG88),
    Group(1, 3, 272, "convert_rinex", kG89),
    Group(1, 1, 1, "test_access", kG90),
    Group(1, 1, 4, "GlnBias", kG91),
    Group(2, 2, 33, "receiver_name", kG92),
    Group(1, 1, 4, "LCS_system", kG93),
    Group(1, 2, 8, "LCS_sign_of_residual", kG94),
    Group(1, 1, 4, "clock_steering", kG95),
    Group(1, 1, 3, "display_unit", kG96),
    Group(1, 18, 1028, "caster_info", kG97),
    Group(1, 6, 271, "dyn_info", kG98),
    Group(1, 2, 2, "npt", kG99),
    Group(1, 1, 256, "fil_path", kG100),
    Group(1, 1, 4, "base_RTCMsg_grid", kG101),
    Group(1, 24, 192, "rtc_1021", kG102),
    Group(1, 3, 24, "rtc_1022", kG103),
    Group(1, 14, 63, "rtc_1023_header", kG104),
    Group(16, 3, 24, "rtc_1023_residuals", kG105),
    Group(1, 1, 4, "exm", kG106),
    Group(1, 1, 4, "CFG_tracking", kG107),
    Group(1, 1, 4, "GAL_tracking", kG108),
    Group(1, 1, 4, "primary_system", kG109),
    Group(1, 1, 1, "kelp_version", kG110),
    Group(1, 4, 14, "GPS_tracking", kG111),
    Group(1, 1, 4, "VEC_mode", kG112),
    Group(1, 2, 260, "nrc", kG113),
};
