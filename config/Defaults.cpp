// The default configuration: the fixed table that is the same for every
// receiver, then the values that depend on the model, the board and the
// serial number.
#include <cstdio>
#include <cstring>

#include "config/ConfigTrace.h"
#include "config/Defaults.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "runtime/Trace.h"

namespace {

// One default: a text, a character, a signed 32-bit integer (also for the
// integral values of real items) or a real; the store converts it to the
// item's own type.
struct Def {
  char letter;
  int32_t i;
  double f;
  const char* s;
};
constexpr Def T(const char* s) { return Def{'s', 0, 0.0, s}; }
constexpr Def Ch(char c) { return Def{'c', c, 0.0, nullptr}; }
constexpr Def I(int32_t i) { return Def{'i', i, 0.0, nullptr}; }
constexpr Def F(double f) { return Def{'f', 0, f, nullptr}; }

CGNSSValue ValueOf(const Def& d) {
  switch (d.letter) {
    case 's': return CGNSSValue::String(d.s);
    case 'c': return CGNSSValue::Char(static_cast<char>(d.i));
    case 'f': return CGNSSValue::Double(d.f);
    default: return CGNSSValue::Int(d.i);
  }
}

// A row of the fixed table: one value for every instance and element, or one
// value per instance (byInstance, as many as the group has instances).
struct Row {
  uint32_t group;
  uint32_t item;
  Def value;
  const Def* byInstance = nullptr;
  uint32_t count = 0;
};

template <size_t N>
constexpr Row Each(uint32_t group, uint32_t item, const Def (&values)[N]) {
  return Row{group, item, Def{}, values, static_cast<uint32_t>(N)};
}

constexpr Def kAntennaNameName[] = {T("UNKNOWN"), T("QRV802111"), T("UNKNOWN")};
constexpr Def kConfigPortIdentPort[] = {Ch('A'), Ch('B'), Ch('C'), Ch('D'), Ch('E'), Ch('F'), Ch('G'), Ch('H'), Ch('I'), Ch('J'), Ch('T')};
constexpr Def kConfigPortCodeBaudRate[] = {I(6), I(6), I(9), I(7), I(9), I(9), I(9), I(9), I(0), I(9), I(0)};
constexpr Def kConfigPortCtsProtocol[] = {T("OFF"), T("OFF"), T("OFF"), T("ON"), T("OFF"), T("OFF"), T("OFF"), T("ON"), T("ON"), T("ON"), T("ON")};
constexpr Def kConfigPortState[] = {T("ON"), T("ON"), T("OFF"), T("OFF"), T("ON"), T("ON"), T("ON"), T("OFF"), T("OFF"), T("OFF"), T("OFF")};

// Items 32 and 33 of init_date_heure are not written: they keep the zero of
// the reset of the data blocks.
constexpr Row kFixedTable[] = {
    // 0 antenna_reduction_mode
    {0, 0, T("ON")},  // ant_mode
    {0, 1, Ch('V')},  // ant_type
    {0, 2, I(0)},  // ant_height_slant
    {0, 3, I(0)},  // ant_height_vertical
    {0, 4, F(-0.04)},  // ant_offset_slant_ARP
    {0, 5, F(0.098)},  // ant_radius
    {0, 6, I(0)},  // ant_h_azim
    {0, 7, I(0)},  // ant_h_dist
    // 1 antenna_name
    Each(1, 8, kAntennaNameName),  // name
    {1, 9, T("")},  // serial_number
    {1, 10, I(-1)},  // setupID
    // 2 antenna_reduction
    {2, 8, T("")},  // name
    // 3 kelp_output_message
    {3, 11, Ch('A')},  // ident_port
    {3, 12, T("OFF")},  // enable
    {3, 13, I(1)},  // outputRate
    // 4 raw_output_message
    {4, 11, Ch('A')},  // ident_port
    {4, 12, T("OFF")},  // enable
    {4, 13, I(1)},  // outputRate
    // 5 per_output_message
    {5, 14, I(1)},  // raw_per
    {5, 15, I(1)},  // klp_per
    {5, 16, I(1)},  // sba_per
    {5, 17, I(1)},  // nme_per
    // 6 config_port
    Each(6, 11, kConfigPortIdentPort),  // ident_port
    Each(6, 18, kConfigPortCodeBaudRate),  // code_baud_rate
    Each(6, 19, kConfigPortCtsProtocol),  // cts_protocol
    {6, 20, T("232")},  // type_serial
    {6, 21, I(8)},  // nb_data_bits
    {6, 22, I(1)},  // nb_stop_bits
    {6, 23, Ch('N')},  // parity
    {6, 24, T("NTV")},  // out_ID
    Each(6, 25, kConfigPortState),  // state
    // 7 outputNMEAMsg
    {7, 11, Ch('A')},  // ident_port
    {7, 12, T("OFF")},  // enable
    {7, 13, I(1)},  // outputRate
    // 8 outputEVENTMsg
    {8, 11, Ch('A')},  // ident_port
    {8, 12, T("OFF")},  // enable
    // 9 rover_DGPSMsg
    {9, 26, T("OFF")},  // format
    {9, 27, Ch('N')},  // port
    // 10 init_date_heure
    {10, 28, T("000000.00")},  // heure_UTC
    {10, 29, I(1)},  // num_jour
    {10, 30, I(1)},  // num_mois
    {10, 31, I(1998)},  // annee
    // decalage_local_heure: not written (keeps the zero of the reset)
    // decalage_local_minute: not written (keeps the zero of the reset)
    // 11 pos_base_station
    {11, 34, I(1)},  // id_base_station
    {11, 35, I(1)},  // id_base_station_CMR
    {11, 36, I(1)},  // id_base_station_RTCM23
    {11, 37, I(1)},  // id_base_station_RTCM30
    {11, 38, I(1)},  // id_base_station_KLP
    {11, 39, I(0)},  // latitude_station
    {11, 40, I(0)},  // longitude_station
    {11, 41, I(0)},  // ellipsoide
    // 12 age_max_correction_DGPS1
    {12, 42, I(30)},  // age_max
    {12, 43, I(60)},  // age_netw
    // 13 fonction_base_rover_DGPS
    {13, 44, T("ROV")},  // fct_mode
    {13, 45, I(0)},  // diffdat_use
    {13, 46, I(0)},  // moving
    {13, 27, Ch('A')},  // port
    // 14 rover_mode_DGPS
    {14, 47, T("AUT")},  // dgps_rover_mode
    {14, 48, Ch('N')},  // dgpsin_port
    // 15 fonction_FST
    {15, 49, T("ON")},  // fast_mode
    // 16 ambiguity_fixing
    {16, 50, I(99)},  // fixing_conf_level
    // 17 ambiguity_fixing_2
    {17, 50, I(99)},  // fixing_conf_level
    // 18 fonction_RTK
    {18, 51, I(1)},  // network_op_gps
    {18, 52, I(0)},  // network_op_glo
    // 19 fonction_DYN
    {19, 53, I(8)},  // dynamics_rcv
    {19, 54, I(100000)},  // h_velocity
    {19, 55, I(100)},  // h_acceleration
    {19, 56, I(100000)},  // v_velocity
    {19, 57, I(100)},  // v_acceleration
    // 20 elevation_mask
    {20, 58, I(5)},  // elevation_value
    // 21 fonction_GLO
    {21, 59, T("OFF")},  // glonass_track
    // 22 local_time
    {22, 60, I(0)},  // deltaHours_zone
    {22, 61, I(0)},  // deltaMin_zone
    // 23 satellite_elevation_mask
    {23, 62, I(5)},  // elevation_satellite
    // 24 beep_enable
    {24, 63, T("ON")},  // beeper_state
    {24, 64, I(30)},  // beeper_timeout
    // 25 base_DGPSMsg
    {25, 65, T("NONE")},  // base_msg
    {25, 66, Ch('B')},  // port_em
    // 26 outputDIFMsg
    {26, 11, Ch('A')},  // ident_port
    {26, 12, T("OFF")},  // enable
    // 27 userMsg
    {27, 67, T("No User Message")},  // msg
    // 28 base_RTCMsg
    {28, 67, I(0)},  // msg
    {28, 68, I(0)},  // rate
    // 29 base_CMRMsg
    {29, 68, I(0)},  // rate
    // 30 base_RNX_KLPMsg
    {30, 69, I(4)},  // scenario
    {30, 70, I(10)},  // rate_obs
    {30, 71, I(31)},  // rate_att
    // 31 base_DBNMsg
    {31, 72, I(10)},  // rate_meas
    {31, 73, I(30)},  // rate_pos
    // 32 gsm_param
    {32, 74, T("MAN")},  // power_mode
    {32, 75, T("")},  // pin_code
    {32, 76, I(1)},  // protocol
    {32, 77, I(0)},  // csd_mode
    {32, 78, T("")},  // apn
    {32, 79, T("")},  // login
    {32, 80, T("")},  // password
    {32, 81, I(0)},  // band
    {32, 82, I(0)},  // type
    {32, 83, T("AUT")},  // network
    // 33 csd_mode
    {33, 84, T("")},  // phone_number
    {33, 85, Ch('Y')},  // auto_dial
    {33, 86, I(2)},  // number_of_redial
    {33, 87, I(0)},  // modem_watch_dog
    // 34 psd_mode
    {34, 88, T("0.0.0.0")},  // ip_address
    {34, 89, T("")},  // host_name
    {34, 27, I(2100)},  // port
    {34, 79, T("")},  // login
    {34, 80, T("")},  // password
    {34, 90, T("")},  // mountpoint
    {34, 82, I(0)},  // type
    {34, 91, T("0.0.0.0")},  // dip_address
    {34, 92, I(2100)},  // dip_port
    {34, 93, T("")},  // dip_login
    {34, 94, T("")},  // dip_password
    {34, 95, Ch('E')},  // ipp_port
    {34, 96, I(0)},  // saving_mode
    // 35 net_save
    {35, 97, I(0)},  // last_network_type_E_P
    {35, 98, I(0)},  // last_network_type_Q
    {35, 99, Ch('E')},  // last_dip_par_port
    {35, 100, Ch('E')},  // last_ntr_par_port
    // 36 supportSelected
    {36, 101, I(0)},  // recordTarget
    // 37 typeTD
    {37, 102, T("NONE")},  // typeTD
    // 38 configTD
    {38, 103, I(0)},  // validity
    {38, 104, I(255)},  // modelID
    {38, 105, I(0)},  // channel
    {38, 106, T("AUT")},  // power
    {38, 107, I(0)},  // protocolTD
    {38, 108, I(9600)},  // linkspeed
    {38, 109, T("GMSK")},  // modulation
    {38, 110, T("HIG")},  // sensitivity
    {38, 111, I(0)},  // channel_spacing
    {38, 112, T("")},  // RFband
    {38, 113, T("----")},  // version
    {38, 114, I(0)},  // bandwidth
    {38, 115, I(0)},  // scrambler
    {38, 116, I(0)},  // FEC
    {38, 117, I(0)},  // RF_level
    {38, 118, I(0)},  // PWR_max
    {38, 119, I(0)},  // PWR_user
    // 39 channelsTD
    {39, 120, T("NONE")},  // typeTableTD
    {39, 121, I(0)},  // nb_channel
    {39, 122, I(0)},  // receive_frq
    {39, 123, I(0)},  // transmit_frq
    // 40 advancedPower
    {40, 102, T("NONE")},  // typeTD
    {40, 124, I(0)},  // nb_power
    {40, 106, I(2)},  // power
    // 41 DC_source_level
    {41, 125, F(6.8)},  // min_battery_level
    {41, 126, F(9.1)},  // min_extsource_level
    // 42 siteName
    {42, 127, T("____")},  // site
    // 43 recordInterval
    {43, 128, I(1)},  // recInterval
    // 44 recordState
    {44, 25, Ch('N')},  // state
    // 45 DRDuration
    {45, 129, I(0)},  // duration
    // 46 ring_file_memory
    {46, 25, Ch('N')},  // state
    // 47 BTH
    {47, 130, T("-1")},  // pin
    {47, 27, T("NONE")},  // port
    // 48 trackSBAS
    {48, 25, T("ON")},  // state
    // 49 modem_watchdog
    {49, 131, I(0)},  // modem_timeout
    // 50 power_component
    {50, 132, T("OFF")},  // CAN_controller
    {50, 133, T("OFF")},  // ECP_ports
    {50, 134, T("OFF")},  // heading
    // 51 ethernet_component
    {51, 106, T("ON")},  // power
    {51, 135, I(1)},  // mode
    {51, 136, I(255)},  // IPaddress
    {51, 137, I(255)},  // network_mask
    {51, 138, I(255)},  // gateway
    {51, 139, T("")},  // name_server
    {51, 140, I(255)},  // DNS_1_IPaddress
    {51, 141, I(255)},  // DNS_2_IPaddress
    // 52 TCP_settings
    {52, 135, I(2)},  // mode
    {52, 79, T("iekdzpc")},  // login
    {52, 80, T("quillmor")},  // password
    {52, 27, I(8888)},  // port
    // 53 event_marker
    {53, 142, Ch('R')},  // edge
    // 54 PPS_settings
    {54, 68, I(0)},  // rate
    {54, 143, I(0)},  // offset
    {54, 142, Ch('R')},  // edge
    // 55 ftp_settings
    {55, 144, T("")},  // ip_host_address
    {55, 27, I(21)},  // port
    {55, 79, T("")},  // login
    {55, 80, T("")},  // password
    {55, 145, T(".")},  // remote_path
    {55, 146, I(2)},  // localTarget
    {55, 147, T("/")},  // local_subpath
    {55, 148, T("")},  // put_file_name
    {55, 149, I(0)},  // put_file_number
    {55, 150, Ch('P')},  // internet_port
    // 56 heading_mode
    {56, 135, T("OFF")},  // mode
    {56, 151, Ch('A')},  // input_port
    // 57 heading_baseline
    {57, 152, I(0)},  // baseline
    // 58 heading_offsets
    {58, 153, I(0)},  // azimuth
    {58, 154, I(0)},  // elevation
    // 59 heading_param
    {59, 155, I(15)},  // max_baseline_elev
    {59, 156, F(0.01)},  // max_baseline_error
    // 60 upl_settings
    {60, 144, T(kUpgradeServerHost)},  // ip_host_address
    {60, 27, I(21)},  // port
    {60, 79, T("")},  // login
    {60, 80, T("")},  // password
    {60, 145, T("/Duvu Rirura/Vardine500/Firmware/AutoUpdate/")},  // remote_path
    {60, 157, T("")},  // upgrade_file_name
    // 61 data_streaming
    {61, 12, T("OFF")},  // enable
    {61, 135, I(1)},  // mode
    {61, 158, I(0)},  // IP_mode
    {61, 27, I(100)},  // port
    {61, 159, T("0.0.0.0")},  // host
    {61, 160, T("")},  // mtp_name
    {61, 161, Ch('N')},  // mtp_protection
    {61, 80, T("")},  // password
    {61, 162, T("")},  // identifier
    {61, 163, T("FRA")},  // country
    {61, 164, I(0)},  // latitude
    {61, 165, I(0)},  // longitude
    {61, 166, Ch('N')},  // fee
    // 62 web_info
    {62, 167, T("")},  // company
    {62, 168, T("")},  // admin_name
    {62, 169, T("")},  // admin_mail
    {62, 170, T("")},  // admin_phone
    {62, 171, T("Tessera5")},  // admin_login
    {62, 172, T("40718")},  // admin_password
    {62, 173, I(80)},  // httpd_port
    {62, 174, T("ON")},  // web_state
    // 63 pop_info
    {63, 175, I(20)},  // pop
    // 64 vrs_info
    {64, 135, I(0)},  // mode
    // 65 log_info
    {65, 25, T("ON")},  // state
    {65, 176, I(1)},  // max_size
    {65, 129, I(5)},  // duration
    // 66 brd_setting
    {66, 25, T("OFF")},  // state
    {66, 135, I(0)},  // mode
    {66, 151, Ch('E')},  // input_port
    {66, 177, Ch('B')},  // output_port
    // 67 external_clock
    {67, 25, T("OFF")},  // state
    {67, 178, I(20)},  // frequency
    // 68 ring_file
    {68, 25, Ch('N')},  // state
    {68, 129, I(5)},  // duration
    // 69 ses_par
    {69, 179, Ch('N')},  // use
    {69, 180, I(1)},  // reference_day
    {69, 143, I(0)},  // offset
    {69, 127, T("0000")},  // site
    {69, 181, I(0)},  // memory
    {69, 182, I(2)},  // conversion
    {69, 183, I(1)},  // compression
    {69, 184, I(1)},  // gfile_deletion
    {69, 185, I(1)},  // file_move_into
    {69, 186, I(0)},  // memory_to_move
    {69, 187, T("Y/D")},  // subdirectory_format
    {69, 188, I(0)},  // ftp_transfer
    {69, 189, Ch('N')},  // sleep_mode
    {69, 190, T("ON")},  // glo_conversion
    {69, 191, T("ON")},  // sba_conversion
    {69, 192, T("ON")},  // gal_conversion
    {69, 193, I(0)},  // per
    {69, 194, I(0)},  // pe2
    // 70 ses_set
    {70, 8, T("")},  // name
    {70, 195, Ch('N')},  // flag
    {70, 196, I(0)},  // start_time
    {70, 197, I(0)},  // end_time
    {70, 198, I(30)},  // rec_interval
    {70, 199, I(0)},  // nb_sessions
    // 71 ses_aut
    {71, 196, I(0)},  // start_time
    {71, 200, I(24)},  // number
    {71, 129, I(100)},  // duration
    {71, 198, I(30)},  // rec_interval
    // 72 masking_ALL
    {72, 25, I(4)},  // state
    // 73 masking_CTT
    {73, 201, I(10)},  // diff_data
    {73, 202, I(10)},  // raw_data
    // 74 masking_SNR
    {74, 201, I(28)},  // diff_data
    {74, 202, I(28)},  // raw_data
    // 75 masking_SNZ
    {75, 201, I(12)},  // diff_data
    {75, 202, I(12)},  // raw_data
    // 76 masking_NAV
    {76, 201, T("ON")},  // diff_data
    {76, 202, T("OFF")},  // raw_data
    // 77 masking_WRN
    {77, 201, T("ON")},  // diff_data
    {77, 202, T("OFF")},  // raw_data
    // 78 SVM_mask
    {78, 203, I(14)},  // max_obs
    // 79 sensor
    {79, 27, Ch('A')},  // port
    {79, 106, T("OFF")},  // power
    {79, 204, T("")},  // init
    {79, 205, T("")},  // trigger
    {79, 206, I(5)},  // interval
    // 80 atl
    {80, 25, T("OFF")},  // state
    {80, 207, I(0)},  // way
    {80, 208, I(1)},  // output
    {80, 69, I(0)},  // scenario
    // 81 record_file_type
    {81, 82, I(0)},  // type
    // 82 ses_ftp_settings
    {82, 144, T("")},  // ip_host_address
    {82, 27, I(21)},  // port
    {82, 79, T("")},  // login
    {82, 80, T("")},  // password
    {82, 145, T(".")},  // remote_path
    {82, 187, T("")},  // subdirectory_format
    {82, 95, Ch('P')},  // ipp_port
    {82, 209, I(0)},  // backup_mode
    {82, 210, T("")},  // backup_ip_host_address
    {82, 211, I(21)},  // backup_port
    {82, 212, T("")},  // backup_login
    {82, 213, T("")},  // backup_password
    {82, 214, T(".")},  // backup_remote_path
    // 83 embedded_ftp_info
    {83, 25, T("OFF")},  // state
    {83, 171, T("admin")},  // admin_login
    {83, 172, T("tandrove")},  // admin_password
    {83, 181, I(0)},  // memory
    {83, 215, T("")},  // ftp_path
    {83, 216, I(21)},  // ftp_port
    // 84 email_info
    {84, 217, I(0)},  // level
    {84, 218, T("")},  // smtp_name
    {84, 219, I(25)},  // smtp_port
    {84, 220, T("")},  // user_name
    {84, 221, T("")},  // user_password
    {84, 222, T(kNoReplySender)},  // sender_address
    {84, 223, T("")},  // dest_address
    {84, 224, Ch('E')},  // IPP_port
    // 85 signal_noise_mask
    {85, 225, I(0)},  // signal_noise
    // 86 MSM_state_info
    {86, 25, T("OFF")},  // state
    // 87 PowerOX
    {87, 25, T("ON")},  // state
    // 88 embedded_rinex
    {88, 113, I(1)},  // version
    {88, 183, I(1)},  // compression
    {88, 193, I(0)},  // per
    {88, 190, T("ON")},  // glo_conversion
    {88, 191, T("ON")},  // sba_conversion
    {88, 192, T("ON")},  // gal_conversion
    {88, 226, T("")},  // agency_name
    {88, 227, T("")},  // observer_name
    {88, 228, T("")},  // antenna_marker_name
    {88, 229, T("")},  // antenna_marker_number
    {88, 230, T("")},  // observation_comments
    {88, 231, T("")},  // gps_navigation_comments
    {88, 232, T("")},  // glo_navigation_comments
    {88, 233, T("")},  // sbas_navigation_comments
    {88, 234, T("")},  // gal_navigation_comments
    {88, 235, T("")},  // meteo_comments
    {88, 236, T("")},  // sensor_model
    {88, 237, T("")},  // sensor_type
    {88, 238, I(0)},  // acc_pressure
    {88, 239, I(0)},  // acc_temperature
    {88, 240, I(0)},  // acc_humidity
    // 89 convert_rinex
    {89, 241, I(0)},  // memory_location
    {89, 242, T("")},  // path
    {89, 243, T("")},  // file_name
    // 90 test_access
    {90, 25, I(0)},  // state
    // 91 GlnBias
    {91, 25, T("OFF")},  // state
    // 92 receiver_name
    {92, 8, T("")},  // name
    {92, 10, I(0)},  // setupID
    // 93 LCS_system
    {93, 25, T("OFF")},  // state
    // 94 LCS_sign_of_residual
    {94, 244, T("PLS")},  // sign_hor
    {94, 245, T("MNS")},  // sign_ver
    // 95 clock_steering
    {95, 25, T("ON")},  // state
    // 96 display_unit
    {96, 246, T("M")},  // distance
    // 97 caster_info
    {97, 25, T("OFF")},  // state
    {97, 27, I(2101)},  // port
    {97, 144, T("")},  // ip_host_address
    {97, 80, T("")},  // password
    {97, 247, I(1)},  // max_user
    {97, 162, T("Vardine500")},  // identifier
    {97, 248, T("Iekdzpc")},  // operator_info
    {97, 163, T("FRA")},  // country
    {97, 164, I(0)},  // latitude
    {97, 165, I(0)},  // longitude
    {97, 249, T("0.0.0.0")},  // fall_back_ip_address
    {97, 250, I(0)},  // fall_back_port
    {97, 251, T("")},  // net_identtifier
    {97, 252, T("")},  // net_operator
    {97, 166, Ch('N')},  // fee
    {97, 253, T("")},  // web_address_net_info
    {97, 254, T("")},  // web_address_stream_info
    {97, 255, T("")},  // web_address_registration
    // 98 dyn_info
    {98, 135, I(0)},  // mode
    {98, 256, T(kDynDnsAccount)},  // system
    {98, 257, T("")},  // username
    {98, 80, T("")},  // password
    {98, 258, T("")},  // hostname
    {98, 259, I(600)},  // period
    // 99 npt
    {99, 260, I(1)},  // nmea_like_mode
    {99, 261, I(0)},  // nmea_mode
    // 100 fil_path
    {100, 262, T("/Storage Disk/GNSS Raw Data")},  // path_name
    // 101 base_RTCMsg_grid
    {101, 25, T("OFF")},  // state
    // 102 rtc_1021
    {102, 263, T("WGS84")},  // source_name
    {102, 264, T("NTF")},  // target_name
    {102, 265, I(0)},  // system_ID
    {102, 266, I(1)},  // transf
    {102, 267, I(7)},  // plate_number
    {102, 268, I(0)},  // comput_indicator
    {102, 269, I(0)},  // height_indicator
    {102, 270, I(47)},  // lat_origin
    {102, 271, I(0)},  // lon_origin
    {102, 272, I(5)},  // NS_extension
    {102, 273, I(5)},  // EW_extension
    {102, 274, I(168)},  // dX
    {102, 275, I(60)},  // dY
    {102, 276, I(-320)},  // dZ
    {102, 277, I(0)},  // RX
    {102, 278, I(0)},  // RY
    {102, 279, I(0)},  // RZ
    {102, 280, I(0)},  // dScale
    {102, 281, I(8137)},  // dAs
    {102, 282, F(6752.3142451793)},  // dBs
    {102, 283, F(8249.2)},  // dAt
    {102, 284, F(6515.00000002794)},  // dBt
    {102, 285, I(0)},  // hor_quality
    {102, 286, I(0)},  // ver_quality
    // 103 rtc_1022
    {103, 287, I(0)},  // X_coor
    {103, 288, I(0)},  // Y_coor
    {103, 289, I(0)},  // Z_coor
    // 104 rtc_1023_header
    {104, 265, I(0)},  // system_ID
    {104, 290, I(0)},  // hor_shift
    {104, 291, I(0)},  // ver_shift
    {104, 270, I(0)},  // lat_origin
    {104, 271, I(0)},  // lon_origin
    {104, 292, I(0)},  // NS_grid
    {104, 293, I(0)},  // EW_grid
    {104, 294, I(0)},  // mean_lat_offset
    {104, 295, I(0)},  // mean_lon_offset
    {104, 296, I(0)},  // mean_alt_offset
    {104, 297, I(0)},  // hor_interpolation
    {104, 298, I(0)},  // ver_interpolation
    {104, 285, I(0)},  // hor_quality
    {104, 286, I(0)},  // ver_quality
    // 105 rtc_1023_residuals
    {105, 164, I(0)},  // latitude
    {105, 165, I(0)},  // longitude
    {105, 299, I(0)},  // altitude
    // 106 exm
    {106, 300, T("ON")},  // extend_memory
    // 107 CFG_tracking
    {107, 301, T("SSL")},  // signal_type
    // 108 GAL_tracking
    {108, 25, T("OFF")},  // state
    // 109 primary_system
    {109, 256, T("GPS")},  // system
    // 110 kelp_version
    {110, 113, I(2)},  // version
    // 111 GPS_tracking
    {111, 25, T("ON")},  // state
    {111, 302, T("1C")},  // first_signal
    {111, 303, T("")},  // second_signal
    {111, 304, T("")},  // third_signal
    // 112 VEC_mode
    {112, 25, T("TT")},  // state
    // 113 nrc
    {113, 25, T("OFF")},  // state
    {113, 262, T("")},  // path_name
};

}  // namespace

void WriteFixedDefaults(CGNSSParamTable& table) {
  for (const Row& row : kFixedTable) {
    CGNSSParamItem item;
    if (table.FindItem(row.group, row.item, &item) != CGNSSStatusOk) continue;
    const uint32_t instances = table.Groups()[row.group].instances;
    for (uint32_t k = 0; k < instances; ++k) {
      const CGNSSValue value = ValueOf(row.byInstance != nullptr && k < row.count ? row.byInstance[k] : row.value);
      for (uint32_t e = 0; e < item.elements; ++e) table.SetValue(row.group, k, row.item, e, value, false);
    }
  }
}

const char* ReceiverModelName(uint32_t modelCode, bool is800) {
  switch (modelCode) {
    case 1: return is800 ? "Tessera800" : "Tessera500";
    case 2: return is800 ? "Vardine800" : "Vardine500";
    case 3: return "Tessera200";
    default: return nullptr;
  }
}

namespace {

// Item ids the model layer writes.
enum : uint32_t {
  kItemName = 8,
  kItemSetupId = 10,
  kItemIdentPort = 11,
  kItemEnable = 12,
  kItemOutputRate = 13,
  kItemPort = 27,
  kItemGlonassTrack = 59,
  kItemBaseMsg = 65,
  kItemPortEm = 66,
  kItemMsg = 67,
  kItemRate = 68,
  kItemIppPort = 95,
  kItemTypeTD = 102,
  kItemIpAddress = 136,
  kItemNetworkMask = 137,
  kItemSite = 127,
  kItemRemotePath = 145,
  kItemIdentifier = 162,
  kItemTrigger = 205,
  kItemInterval = 206,
  kItemSenderAddress = 222,
  kItemSignalType = 301,
  kItemSecondSignal = 303,
};

CGNSSValue TypedU8(uint32_t v) { return CGNSSValue::Typed(kTypeU8, CGNSSValue::Payload{.u = v & 0xFFu}); }

// Element e of a port-slot table gets the e-th letter of the item's range text.
void FillPortSlots(CGNSSParamTable& table, uint32_t group) {
  CGNSSParamItem item;
  if (table.FindItem(group, kItemIdentPort, &item) != CGNSSStatusOk || item.range == nullptr) return;
  for (uint32_t k = 0; k < table.Groups()[group].instances; ++k) {
    const char* p = item.range + 1;  // after '{'
    for (uint32_t e = 0; e < item.elements && *p != '\0' && *p != '}'; ++e) {
      table.SetValue(group, k, kItemIdentPort, e, CGNSSValue::Char(*p), false);
      while (*p != '\0' && *p != ',' && *p != '}') ++p;
      if (*p == ',') ++p;
    }
  }
}

void SetText(CGNSSParamTable& table, uint32_t group, uint32_t instance, uint32_t item, uint32_t element,
             const char* text, bool check) {
  table.SetValue(group, instance, item, element, CGNSSValue::String(text), check);
}

}  // namespace

void SetModelDefaults(CGNSSParamTable& table) {
  const uint32_t model = config::ReceiverModelCode();
  const bool family12 = model == 1 || model == 2;
  const bool is800 = config::ReceiverIsBoardTypeIn(config::kBoardTypeMask800);
  char serial[16];
  config::ReceiverSerialNumber(serial);
  char boardCode[5];
  config::ReceiverBoardCode(boardCode);

  for (uint32_t k : {0u, 1u, 3u}) SetText(table, kGroupTypeTD, k, kItemTypeTD, 0, "NONE", false);

  // 1, 2: the first base message and the third antenna's setup id.
  SetText(table, kGroupBaseDgpsMsg, 0, kItemBaseMsg, 0, "RT3", false);
  table.SetValue(kGroupBaseDgpsMsg, 0, kItemPortEm, 0, CGNSSValue::Char('A'), false);
  table.SetValue(kGroupAntennaName, 2, kItemSetupId, 0, CGNSSValue::Int(0), false);

  // 3: the RTCM messages of the 43 base slots and their rates.
  static constexpr uint8_t kRtcmMessages[43] = {5,  7,  11, 13, 14, 16, 18, 19, 20, 21, 22, 23, 24, 58, 59,
                                                60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 75, 76, 77, 81,
                                                82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94};
  for (uint32_t k = 0; k < 43; ++k) table.SetValue(kGroupBaseRtcMsg, k, kItemMsg, 0, TypedU8(kRtcmMessages[k]), false);
  static constexpr struct {
    uint32_t instance;
    int32_t rate;
  } kRtcmRates[] = {{4, 10}, {16, 10}, {24, 10}, {7, 310}, {29, 310}, {8, 130}, {18, 130}};
  for (const auto& r : kRtcmRates) {
    table.SetValue(kGroupBaseRtcMsg, r.instance, kItemRate, 0, CGNSSValue::Int(r.rate), false);
  }

  // 4: CMR rates.
  static constexpr int32_t kCmrRates[4] = {10, 300, 300, 10};
  for (uint32_t k = 0; k < 4; ++k) table.SetValue(kGroupBaseCmrMsg, k, kItemRate, 0, CGNSSValue::Int(kCmrRates[k]), false);

  // 5: port slots; the event table takes the NMEA table's letters except slot 8.
  for (uint32_t group : {kGroupRawOutputMessage, kGroupKelpOutputMessage, kGroupOutputNmeaMsg, kGroupOutputDifMsg}) {
    FillPortSlots(table, group);
  }
  CGNSSParamItem eventPorts;
  if (table.FindItem(kGroupOutputEventMsg, kItemIdentPort, &eventPorts) == CGNSSStatusOk) {
    for (uint32_t k = 0; k < table.Groups()[kGroupOutputEventMsg].instances; ++k) {
      for (uint32_t e = 0; e < eventPorts.elements; ++e) {
        if (e == 8) continue;
        CGNSSValue letter;
        table.GetValue(&letter, kGroupOutputNmeaMsg, 0, kItemIdentPort, e);
        table.SetValue(kGroupOutputEventMsg, k, kItemIdentPort, e, letter, false);
      }
    }
  }

  // 6: KLP output on M, U and R (models 1, 2) or S (handheld).
  const uint32_t lastSlot = family12 ? 10 : 8;
  for (uint32_t k : {3u, 4u, 7u}) {
    for (uint32_t slot : {7u, 9u, lastSlot}) {
      SetText(table, kGroupKelpOutputMessage, k, kItemEnable, slot, "ON", false);
      if (k == 4) table.SetValue(kGroupKelpOutputMessage, k, kItemOutputRate, slot, CGNSSValue::Int(0), false);
    }
  }

  // 7: Ethernet address and mask.
  static constexpr uint8_t kAddress[4] = {192, 168, 0, 1};
  static constexpr uint8_t kMask[4] = {255, 255, 255, 0};
  for (uint32_t e = 0; e < 4; ++e) {
    table.SetValue(kGroupEthernetComponent, 0, kItemIpAddress, e, TypedU8(kAddress[e]), false);
    table.SetValue(kGroupEthernetComponent, 0, kItemNetworkMask, e, TypedU8(kMask[e]), false);
  }

  // 8: the network link port of each instance.
  static constexpr char kLinkPorts[3] = {'E', 'P', 'Q'};
  for (uint32_t k = 0; k < 3; ++k) table.SetValue(kGroupPsdMode, k, kItemIppPort, 0, CGNSSValue::Char(kLinkPorts[k]), false);

  // 9: differential output on port A (and radio 1 on model 2).
  SetText(table, kGroupOutputDifMsg, 1, kItemEnable, 0, "ON", false);
  if (model == 2) SetText(table, kGroupOutputDifMsg, 1, kItemEnable, 12, "ON", false);

  // 10: data streaming ports 1001 to 1009.
  for (uint32_t k = 0; k < table.Groups()[kGroupDataStreaming].instances; ++k) {
    table.SetValue(kGroupDataStreaming, k, kItemPort, 0, CGNSSValue::Int(static_cast<int32_t>(1001 + k)), false);
  }

  // 11: the site name from the serial number, when the rest fits.
  const size_t restAt = family12 ? 5 : 8;
  if (std::strlen(serial) > restAt) SetText(table, kGroupSiteName, 0, kItemSite, 0, serial + restAt, true);

  // 12: the external sensors.
  static constexpr char kSensorPorts[3] = {'A', 'B', 'F'};
  for (uint32_t k = 0; k < 2; ++k) {
    for (uint32_t e = 0; e < 3; ++e) {
      table.SetValue(kGroupSensor, k, kItemPort, e, CGNSSValue::Char(kSensorPorts[e]), false);
      table.SetValue(kGroupSensor, k, kItemInterval, e, CGNSSValue::Int(k == 0 ? 5 : 1), false);
      SetText(table, kGroupSensor, k, kItemTrigger, e, k == 0 ? "*7058O1" : "*0100XY", false);
    }
  }

  // 13-15: tracking by model and board.
  const bool board0200 = std::strcmp(boardCode, "0200") == 0;
  SetText(table, kGroupCfgTracking, 0, kItemSignalType, 0, family12 || board0200 ? "DSL" : "DSE", true);
  SetText(table, kGroupGpsTracking, 0, kItemSecondSignal, 0, family12 && !is800 ? "2W" : "2LW", true);
  bool glonass = family12;
  if (!family12) {
    CGNSSValue signalType;
    table.GetValue(&signalType, kGroupCfgTracking, 0, kItemSignalType, 0);
    glonass = std::strcmp(signalType.AsString(), "SSL") == 0 || std::strcmp(signalType.AsString(), "DSE") == 0;
  }
  if (glonass) SetText(table, kGroupFonctionGlo, 0, kItemGlonassTrack, 0, "ON", true);

  // 16: the model name and the model-2 identity.
  const char* name = ReceiverModelName(model, is800);
  if (model == 2) {
    SetText(table, kGroupCasterInfo, 0, kItemIdentifier, 0, name, false);
    SetText(table, kGroupEmailInfo, 0, kItemSenderAddress, 0, is800 ? kNoReplySenderVardine800 : kNoReplySenderVardine500,
            false);
    SetText(table, kGroupUplSettings, 0, kItemRemotePath, 0,
            is800 ? "/Duvu Rirura/Vardine800/Firmware/AutoUpdate/" : "/Duvu Rirura/Vardine500/Firmware/AutoUpdate/",
            false);
  }
  if (name != nullptr) SetText(table, kGroupReceiverName, 0, kItemName, 0, name, true);

  // 17: every task re-reads its settings once the receiver runs.
  const bool started = config::ReceiverIsStarted();
  if (started) ConsolePrintf("CHANGE STATUS!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
  table.ResetChangeCounters(started);
}

void CGNSSConfig::SetDefaults() {
  SetNotify(false);
  {
    WriteRun run(*this);
    ResetData();
    WriteFixedDefaults(*this);
    SetModelDefaults(*this);
    UpdateChecksum();
  }
  SetNotify(true);
  OnChanged();
}
