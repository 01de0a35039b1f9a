#!/usr/bin/env python3
"""Writes the expected configuration listings (par-model1..3.txt) without the
listing code: every section is built here from the section layouts and the
store's default values (config/SchemaItems.inc and the default table of
config/Defaults.cpp and config/Defaults.h, read as data), with the start-up
choices of each model and the receiver facts that the listing test sets up
written out by hand below. Block boundaries and pauses are
recomputed from the line writer's rule: a line that would bring the block to
2048 bytes or more first sends the block and pauses 100 ms; the closing frame
line sends the block and pauses; a full listing pauses 100 ms after every
section but the last.

Run:  python3 tests/commands/golden/make_par_goldens.py [--check]
"""
import datetime
import math
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))

FRAME = "==============================+================================="
RULE = "------------------------------|"
SUB = "------------------------------+---------------------------------"

# ---------------------------------------------------------------------------
# The store's defaults, read as data.


def read_schema():
    items = {}  # (group name, item name) -> (group, id, type)
    instances = {}
    path = os.path.join(ROOT, "config", "SchemaItems.inc")
    for line in open(path, encoding="utf-8"):
        m = re.match(r"\s*OSTREL_CONFIG_GROUP\((\d+), (\w+), (\d+),", line)
        if m:
            instances[int(m.group(1))] = int(m.group(3))
        m = re.match(r"\s*OSTREL_CONFIG_ITEM\((\d+), (\w+), (\d+), (\w+), ([^,]+),", line)
        if m:
            items[(m.group(2), m.group(4))] = (int(m.group(1)), int(m.group(3)), m.group(5).strip())
    return items, instances


def read_constants():
    path = os.path.join(ROOT, "config", "Defaults.h")
    return dict(re.findall(r'constexpr const char\* (\w+) = "([^"]*)";', open(path, encoding="utf-8").read()))


CONSTANTS = read_constants()


def parse_def(text):
    text = text.strip()
    m = re.fullmatch(r"T\((k\w+)\)", text)
    if m:
        return CONSTANTS[m.group(1)]
    m = re.fullmatch(r'T\("(.*)"\)', text)
    if m:
        return m.group(1)
    m = re.fullmatch(r"Ch\('(.)'\)", text)
    if m:
        return m.group(1)
    m = re.fullmatch(r"I\((-?\d+)\)", text)
    if m:
        return int(m.group(1))
    m = re.fullmatch(r"F\((.*)\)", text)
    if m:
        return float(m.group(1))
    raise ValueError(text)


def read_defaults():
    """(group, item) -> value, or a list of values by instance."""
    src = open(os.path.join(ROOT, "config", "Defaults.cpp"), encoding="utf-8").read()
    arrays = {}
    for m in re.finditer(r"constexpr Def (\w+)\[\] = \{(.*?)\};", src):
        arrays[m.group(1)] = [parse_def(x) for x in re.findall(r"(?:T\(\"[^\"]*\"\)|Ch\('.'\)|I\(-?\d+\)|F\([^)]*\))", m.group(2))]
    table = src[src.index("constexpr Row kFixedTable[]"):]
    table = table[: table.index("\n};")]
    values = {}
    for m in re.finditer(r"^\s*\{(\d+), (\d+), (.*?)\},", table, re.M):
        values[(int(m.group(1)), int(m.group(2)))] = parse_def(m.group(3))
    for m in re.finditer(r"Each\((\d+), (\d+), (\w+)\)", table):
        values[(int(m.group(1)), int(m.group(2)))] = arrays[m.group(3)]
    return values


SCHEMA, INSTANCES = read_schema()
FIXED = read_defaults()


class Store:
    """The start-up configuration of one model."""

    def __init__(self, model):
        self.values = {}
        self.elements = {}
        self.model = model
        for (g, i), v in FIXED.items():
            if isinstance(v, list):
                for k, x in enumerate(v):
                    self.values[(g, i, k)] = x
            else:
                for k in range(INSTANCES[g]):
                    self.values[(g, i, k)] = v
        family12 = model in (1, 2)
        # The model layer of the defaults, with the test's receiver: serial
        # "020010010000" (board code "0200"), board type 0xF0 (not an 800).
        self.set("base_DGPSMsg", "base_msg", "RT3", 0)
        self.set("base_DGPSMsg", "port_em", "A", 0)
        for row, rate in ((4, 10), (16, 10), (24, 10), (7, 310), (29, 310), (8, 130), (18, 130)):
            self.set("base_RTCMsg", "rate", rate, row)
        for k, rate in enumerate((10, 300, 300, 10)):
            self.set("base_CMRMsg", "rate", rate, k)
        self.set("CFG_tracking", "signal_type", "DSL")  # models 1, 2, and board 0200
        self.set("GPS_tracking", "second_signal", "2W" if family12 else "2LW")
        if family12:
            self.set("fonction_GLO", "glonass_track", "ON")
        # Start-up consistency of the stored tracking preset "DSL": no third
        # signal; GLONASS off on the handheld. The second signal is the
        # preset's only when a preset is given, so the stored one stays.
        self.set("GPS_tracking", "third_signal", "")
        if model == 3:
            self.set("fonction_GLO", "glonass_track", "OFF")
        # The site name (group siteName; the session's own site name keeps its
        # default): the serial after its first 5 characters (8 on the
        # handheld) when that rest has at most four characters.
        site = "020010010000"[5 if family12 else 8:]
        if len(site) <= 4:
            self.set("siteName", "site", site)
        self.set("receiver_name", "name", NAMES[model], 0)
        for k in (0, 1, 3):
            self.set("typeTD", "typeTD", "NONE", k)
        # Port slots: element e of each output table takes the e-th letter of
        # its range; the event table takes the NMEA table's letters except slot 8.
        for group in ("raw_output_message", "kelp_output_message", "outputNMEAMsg"):
            g = SCHEMA[(group, "ident_port")][0]
            for k in range(INSTANCES[g]):
                for e, letter in enumerate(self.range_letters(group, "ident_port")):
                    self.set_element(group, "ident_port", k, e, letter)
        nmea = self.range_letters("outputNMEAMsg", "ident_port")
        for k in range(INSTANCES[SCHEMA[("outputEVENTMsg", "ident_port")][0]]):
            for e, letter in enumerate(nmea):
                if e != 8:
                    self.set_element("outputEVENTMsg", "ident_port", k, e, letter)
        # KLP messages 3, 4 and 7 on M, U and R (models 1, 2) or M, U and S
        # (handheld: slots 7, 9, 8); message 4 at rate 0.
        for k in (3, 4, 7):
            for slot in (7, 9, 10 if family12 else 8):
                self.set_element("kelp_output_message", "enable", k, slot, "ON")
                if k == 4:
                    self.set_element("kelp_output_message", "outputRate", k, slot, 0)
        for e, (a, m) in enumerate(zip((192, 168, 0, 1), (255, 255, 255, 0))):
            self.set_element("ethernet_component", "IPaddress", 0, e, a)
            self.set_element("ethernet_component", "network_mask", 0, e, m)
        for k, letter in enumerate("EPQ"):
            self.set("psd_mode", "ipp_port", letter, k)
        for k in range(9):
            self.set("data_streaming", "port", 1001 + k, k)
        for k in (0, 1):
            for e, letter in enumerate("ABF"):
                self.set_element("sensor", "port", k, e, letter)
                self.set_element("sensor", "interval", k, e, 5 if k == 0 else 1)
                self.set_element("sensor", "trigger", k, e, "*7058O1" if k == 0 else "*0100XY")
        if model == 2:
            self.set("email_info", "sender_address", CONSTANTS["kNoReplySenderVardine500"])

    def set_element(self, group, item, instance, element, value):
        g, i, _ = self.key(group, item)
        self.elements[(g, i, instance, element)] = value

    def get_element(self, group, item, instance, element):
        g, i, _ = self.key(group, item)
        if (g, i, instance, element) in self.elements:
            return self.elements[(g, i, instance, element)]
        return self.get(group, item, instance)

    def range_letters(self, group, item):
        path = os.path.join(ROOT, "config", "SchemaItems.inc")
        for line in open(path, encoding="utf-8"):
            if "OSTREL_CONFIG_ITEM(%d, %s, " % (self.key(group, item)[0], group) in line and (" %s," % item) in line:
                return re.search(r'"\{(.*)\}"', line).group(1).split(",")
        raise KeyError(item)

    def key(self, group, item):
        return SCHEMA[(group, item)]

    def set(self, group, item, value, instance=0):
        g, i, _ = self.key(group, item)
        self.values[(g, i, instance)] = value

    def get(self, group, item, instance=0):
        g, i, t = self.key(group, item)
        v = self.values.get((g, i, instance), 0 if not t.startswith("S(") else "")
        if t == "F64":
            return float(v)
        if t.startswith("S(") or t == "C":
            return v if isinstance(v, str) else ""
        return int(v)


# ---------------------------------------------------------------------------
# Sections


class Facts:
    serial = "020021150001"
    firmware = "143"
    leap = 18.0
    week = 2400
    tow = 3 * 86400.0 + 12 * 3600.0 + 34 * 60 + 56
    bluetooth = "LV50001"
    internal = (1000000000.0, 250000000.0)  # total and used bytes of the internal disk
    record_letter = "N"


NAMES = {1: "Tessera500", 2: "Vardine500", 3: "Tessera200"}
DYNAMICS = ["", "STATIC", "QUASI_STATIC", "WALKING", "SHIP", "AUTOMOBILE", "AIRCRAFT", "UNLIMITED", "ADAPTIVE",
            "USER_DEFINED"]
MASKING = {0: "NO MASKING", 1: "REFERENCE STATION", 2: "STATIC BASE", 3: "MOVING BASE", 4: "ROVER", 9: "USER DEFINED"}


def label(text):
    return " " + text.ljust(29) + "| "


def geodetic(x, y, z):
    """WGS84 latitude and longitude (degrees) and ellipsoidal height of an ECEF point."""
    a = 6378137.0
    f = 1 / 298.257223563
    e2 = f * (2 - f)
    lon = math.atan2(y, x)
    p = math.hypot(x, y)
    lat = math.atan2(z, p * (1 - e2))
    for _ in range(10):
        n = a / math.sqrt(1 - e2 * math.sin(lat) ** 2)
        h = p / math.cos(lat) - n
        lat = math.atan2(z, p * (1 - e2 * n / (n + h)))
    n = a / math.sqrt(1 - e2 * math.sin(lat) ** 2)
    return math.degrees(lat), math.degrees(lon), p / math.cos(lat) - n


def nmea_lat_lon(degrees, width, letters):
    whole = int(abs(degrees))
    return ("%0" + str(width) + "d%09.6f,%s") % (whole, (abs(degrees) - whole) * 60.0,
                                                 letters[0] if degrees >= 0 else letters[1])


class Epoch:
    """The epoch of par-sta-epoch.txt: the RTK fix that the test feeds in, at
    the phase centre of an antenna without offsets and no antenna height, so
    the listed point is the message's own; five GPS satellites tracked of
    which four used, one GLONASS satellite used."""
    ecef = (-3869297.5138, 3436571.3345, 3717369.3757)
    tracked = (5, 0, 1)
    used = (4, 0, 1)
    solution = 3  # an RTK fix (kind 4)


def section_status(store, epoch=None):
    gps_epoch = datetime.datetime(1980, 1, 6)
    utc_seconds = Facts.week * 604800 + Facts.tow - Facts.leap
    utc = gps_epoch + datetime.timedelta(seconds=utc_seconds)
    day_seconds = utc.hour * 3600 + utc.minute * 60 + utc.second
    week = int(utc_seconds // 604800)
    sow = utc_seconds - week * 604800
    dow = int(sow // 86400)
    glo_ms = int(sow * 1000) - dow * 86400000 + 10800000 - int(Facts.leap * 1000)
    glo_day = week * 7 + dow + 5
    if glo_ms >= 86400000:
        glo_ms -= 86400000
        glo_day += 1
    hours = int(day_seconds // 3600)
    rest = day_seconds - hours * 3600
    minutes = int(rest // 60)
    position = "NO POSITION"
    tracked = used = (0, 0, 0)
    solution = 0
    if epoch is not None:
        lat, lon, height = geodetic(*epoch.ecef)
        position = "%s,%s,%.3f" % (nmea_lat_lon(lat, 2, "NS"), nmea_lat_lon(lon, 3, "EW"), height)
        tracked, used, solution = epoch.tracked, epoch.used, epoch.solution
    lines = [
        label("STORED POSITION") + position,
        label("DATE [dd.mm.yyyy]") + "%02d.%02d.%04d" % (utc.day, utc.month, utc.year),
        label("UTC TIME [hhmmss.ms]") + "%02d%02d%05.2f" % (hours, minutes, rest - minutes * 60),
        label("GPS TIME SCALE") + "%d:%d" % (week, int(sow * 1000)),
        label("GLO TIME SCALE") + "%d:%d" % (glo_day, glo_ms),
        label("SVS TRACKED") + "%d (GPS:%d SBA:%d GLO:%d)" % ((sum(tracked),) + tracked),
        label("SVS USED") + "%d (GPS:%d SBA:%d GLO:%d)" % ((sum(used),) + used),
        label("SOLUTION STATUS") + "%d" % solution,
        label("COORDINATE SYSTEM") + "WGS84",
    ]
    return framed(" STATUS INFORMATION           |", lines)


def rate_form(tenths):
    seconds = tenths * 0.1
    if 0 < seconds < 1:
        return "%4.1f " % seconds
    return "%4d " % int(seconds)


def row_of(number):
    """The row of base_RTCMsg for an RTCM message number."""
    rt2 = {1: 0, 3: 1, 9: 2, 16: 3, 18: 4, 19: 4, 20: 5, 21: 5, 22: 6, 23: 7, 24: 8, 31: 9, 32: 10, 34: 11, 36: 12}
    if number in rt2:
        return rt2[number]
    if 1001 <= number <= 1008:
        return 13 + number - 1001
    if 1009 <= number <= 1013:
        return 21 + number - 1009
    return {1019: 26, 1020: 27, 1029: 28, 1033: 29}[number]


def lat_text(degrees, width):
    hemi = ("N", "S") if width == 2 else ("E", "W")
    letter = hemi[0] if degrees >= 0 else hemi[1]
    a = abs(degrees)
    whole = int(a)
    minutes = (a - whole) * 60.0
    return ("%0" + str(width) + "d%09.6f,%s,") % (whole, minutes, letter)


def section_common(store, model):
    s = store
    name = NAMES[model]
    lines = [label("RECEIVER") + name, label("VERSION") + "S" + Facts.firmware]
    lines.append(label("REFERENCE CLOCK") + ("INTERNAL" if s.get("external_clock", "state") == "OFF" else "EXTERNAL"))
    lines.append(label("GNSS CONFIGURATION") + s.get("CFG_tracking", "signal_type"))
    if s.get("GPS_tracking", "state") == "OFF":
        lines.append(label("GPS ALLOWED TO TRACK") + "OFF")
    else:
        lines.append(label("GPS ALLOWED TO TRACK") + ",".join(
            s.get("GPS_tracking", k) for k in ("state", "first_signal", "second_signal", "third_signal")))
    lines.append(label("GLO ALLOWED TO TRACK") + ("ON" if s.get("fonction_GLO", "glonass_track") == "ON" else "OFF"))
    lines.append(label("SBA ALLOWED TO TRACK") + s.get("trackSBAS", "state"))
    lines.append(label("GAL ALLOWED TO TRACK") + "OFF")
    lines.append(label("PRIMARY GNSS SYSTEM") + s.get("primary_system", "system"))
    lines.append(" MEAS,POS UPDATE PERIOD [msec]| %d" % (1000 // s.get("pop_info", "pop")))
    lines.append(label("DYNAMIC") + DYNAMICS[s.get("fonction_DYN", "dynamics_rcv")])
    lines.append(label("USER DYNAMIC PARAMETERS") + "%.1f,%.1f,%.1f,%.1f" % tuple(
        s.get("fonction_DYN", k) for k in ("h_velocity", "h_acceleration", "v_velocity", "v_acceleration")))
    lines.append(label("CLOCK STEERING") + s.get("clock_steering", "state"))
    a = "antenna_reduction_mode"
    slant = s.get(a, "ant_type") == "S"
    lines.append(label("ANTENNA REDUCTION MODE") + s.get(a, "ant_mode"))
    lines.append(label("ANTENNA SLANT [m]") + "%.3f" % (s.get(a, "ant_height_slant") if slant else 0.0))
    lines.append(label("ANTENNA RADIUS [m]") + "%.3f" % (s.get(a, "ant_radius") if slant else 0.0))
    lines.append(label("ANTENNA VERTICAL OFFSET [m]") + "%.3f" % (s.get(a, "ant_offset_slant_ARP") if slant else 0.0))
    lines.append(label("ANTENNA HEIGHT [m]") + "%.3f" % (
        s.get(a, "ant_height_vertical") if s.get(a, "ant_type") == "V" else 0.0))
    lines.append(label("ANTENNA HORIZ. AZIMUTH [deg]") + "%.3f" % (s.get(a, "ant_h_azim") * 180 / math.pi))
    lines.append(" ANTENNA HORIZ. OFFSET  [m]   | %.3f" % s.get(a, "ant_h_dist"))
    lines.append(label("OWN ANTENNA NAME") + s.get("antenna_name", "name", 0))
    if model == 2:
        lines.append(label("OW2 ANTENNA NAME") + s.get("antenna_name", "name", 1))
    lines.append(label("OUTPUT ADJUSTMENT TO ANTENNA") + s.get("antenna_reduction", "name"))
    lines.append(label("OUTPUT ELEVATION MASK [deg]") + "%02d" % s.get("elevation_mask", "elevation_value"))
    lines.append(label("CODE CORRELATOR MODE") + "STROBE CORRELATOR")
    lines.append(" CODE SMOOTHING INTERVAL [sec]| 100,600,1800")
    lines.append(label("ADJUST GLONASS BIASES") + s.get("GlnBias", "state"))
    lines.append(" POSITION ELEVATION MASK [deg]| %02d" % s.get("satellite_elevation_mask", "elevation_satellite"))
    lines.append(label("MAX # OF SVs USED IN PVT") + "%02d" % s.get("SVM_mask", "max_obs"))
    lines.append(label("OUTPUT POSITION TYPE (UP TO)") + "RTK")
    lines.append(label("VECTOR DATA OUTPUT MODE") + ("TIME TAGGED" if s.get("VEC_mode", "state") == "TT" else "FAST"))
    lines.append(label("PPS PERIOD [sec]") + "%.1f" % s.get("PPS_settings", "rate"))
    lines.append(label("PPS OFFSET [msec]") + "%.4f" % s.get("PPS_settings", "offset"))
    lines.append(label("PPS SYNCHRONIZED EDGE") + ("RISING" if s.get("PPS_settings", "edge") == "R" else "FALLING"))
    lines.append(label("EVENT MARKER EDGE") + ("RISING" if s.get("event_marker", "edge") == "R" else "FALLING"))
    lines.append(label("ENABLE LOCAL COORD. SYSTEM") + s.get("LCS_system", "state"))
    lines.append(label("SIGN OF RESIDUALS (HOR/VER)") +
                 ("PLUS" if s.get("LCS_sign_of_residual", "sign_hor") == "PLS" else "MINUS") +
                 ("/PLUS" if s.get("LCS_sign_of_residual", "sign_ver") == "PLS" else "/MINUS"))
    # No port of device kind 13 in the test: no power-on voltage lines.
    lines.append(label("NMEA POSITION TYPE") + "%d,%d" % (s.get("npt", "nmea_like_mode"), s.get("npt", "nmea_mode")))
    if model == 2:
        lines.append(label("SECOND GNSS BOARD") + "%s, %s" % (s.get("power_component", "heading"), "NONE"))
    lines.append(label("KELP VERSION") + "V%d" % s.get("kelp_version", "version"))
    lines += [SUB, " OBSERVATION OUTPUT MASKING:  |", RULE]
    lines.append(label("TYPE") + MASKING.get(s.get("masking_ALL", "state"), ""))
    lines.append(label("USER PARAMETERS:"))
    lines.append(label("BY SNR [dBHz]") + "%d,%d" % (s.get("masking_SNR", "diff_data"), s.get("masking_SNR", "raw_data")))
    lines.append(label("BY TRACKING TIME [sec]") + "%d,%d" % (s.get("masking_CTT", "diff_data"),
                                                                s.get("masking_CTT", "raw_data")))
    lines.append(label("BY NAVIGATION DATA") + "%s,%s" % (s.get("masking_NAV", "diff_data"),
                                                            s.get("masking_NAV", "raw_data")))
    lines.append(label("BY CHANNEL WARNINGS") + "%s,%s" % (s.get("masking_WRN", "diff_data"),
                                                             s.get("masking_WRN", "raw_data")))
    lines += [SUB, " DIFF GENERATOR SETTINGS:     |", RULE]
    lines.append(label("OWN RECEIVER NAME") + name)
    lines.append(label("STATION ID") + "%d" % s.get("pos_base_station", "id_base_station"))
    lines.append(label("TEXT MESSAGE") + s.get("userMsg", "msg"))
    height = s.get("pos_base_station", "ellipsoide")
    up = 0.0  # the antenna "UNKNOWN" has no offsets
    if s.get(a, "ant_mode") == "ON":
        height -= s.get(a, "ant_height_vertical") + up
    elif s.get(a, "ant_mode") == "ARP":
        height -= up
    lines.append(label("REFERENCE POSITION TYPE") + lat_text(s.get("pos_base_station", "latitude_station"), 2) +
                 lat_text(s.get("pos_base_station", "longitude_station"), 3) + "%.03f" % height)
    data = ""
    for k in (0, 1):
        port, msg = s.get("base_DGPSMsg", "port_em", k), s.get("base_DGPSMsg", "base_msg", k)
        if port != "N" and msg != "NONE":
            data += "%s:%s " % (port, msg)
    lines.append(label("DATA TYPE") + data)
    lines.append(label("KELP-RNX SCENARIO") + "%d" % s.get("base_RNX_KLPMsg", "scenario"))
    lines.append(label("KELP-RNX PERIOD [sec]") + "%.1f" % (s.get("base_RNX_KLPMsg", "rate_obs") * 0.1))
    lines.append(label("KELP-ATR (RNM,ANM) [sec]") + "%d" % s.get("base_RNX_KLPMsg", "rate_att"))

    def rates(numbers):
        return "    " + "".join(rate_form(s.get("base_RTCMsg", "rate", row_of(n))) for n in numbers)

    lines.append(" RT3:")
    lines.append("    1001 1002 1003 1004 1005 1006 1007 1008")
    lines.append(rates(range(1001, 1009)))
    lines.append("    1009 1010 1011 1012 1013 1019 1020 1029 1033")
    lines.append(rates((1009, 1010, 1011, 1012, 1013, 1019, 1020, 1029, 1033)))
    lines.append(" RT2:")
    lines.append("       1    3    9   16   18   19   20   21   22   23   24   31   32   34   36")
    lines.append(rates((1, 3, 9, 16, 18, 19, 20, 21, 22, 23, 24, 31, 32, 34, 36)))
    lines.append(" CMR/CMP:")
    lines.append("       0    1    2    3")
    lines.append("    " + "".join(rate_form(s.get("base_CMRMsg", "rate", k)) for k in range(4)))
    lines.append(" DBEN:")
    lines.append("     RPC  BPS")
    lines.append("    " + rate_form(s.get("base_DBNMsg", "rate_meas")) + "%4d " % s.get("base_DBNMsg", "rate_pos"))
    return framed(" COMMON SETTINGS:             |", lines)


def section_rtk(store):
    s = store
    g = "fonction_base_rover_DGPS"
    mode = s.get(g, "fct_mode")
    if mode == "ROV":
        rover = "ON"
    elif mode == "BKP":
        rover = "BACK UP:" + s.get(g, "port")
    else:
        rover = "OFF"
    rover += ", MOVING BASE" if s.get(g, "moving") != 0 else ", STATIC BASE"
    base = "ON" if mode == "BAS" else "OFF"
    base += {0: ", STATIC POSITION", 1: ", MOVING POSITION"}.get(s.get(g, "moving"), ", CURRENT POSITION")
    base += ", %d" % s.get(g, "diffdat_use")
    # No reference station is known: the stored names.
    port = s.get("rover_mode_DGPS", "dgps_rover_mode")
    if port == "MAN":
        for e in (0, 1):
            letter = s.values.get((14, 48, 0, e), s.get("rover_mode_DGPS", "dgpsin_port"))
            if letter != "N":
                port += "," + letter
    lines = [
        label("AMB. FIXING PROBABILITY") + "%.1f" % s.get("ambiguity_fixing", "fixing_conf_level"),
        label("NETWORK USAGE GPS:GLO") + "%d:%d" % (s.get("fonction_RTK", "network_op_gps"),
                                                     s.get("fonction_RTK", "network_op_glo")),
        label("VRS ASSUMPTION") + "%d" % s.get("vrs_info", "mode"),
        label("FAST RTK MODE") + s.get("fonction_FST", "fast_mode"),
        label("ROVER MODE") + rover,
        label("BASE MODE") + base,
        label("REFERENCE ANTENNA NAME") + s.get("antenna_name", "name", 2),
        label("REFERENCE RECEIVER NAME") + s.get("receiver_name", "name", 1),
        label("INPUT PORT") + port,
        SUB, " ARROW SETTINGS:              |", RULE,
        label("ARROW MODE") + s.get("heading_mode", "mode"),
        label("INPUT PORT") + s.get("heading_mode", "input_port"),
        label("ARROW BASELINE LENGTH [m]") + "%.3f" % s.get("heading_baseline", "baseline"),
        label("ARROW HEADING OFFSET [deg]") + "%.3f" % s.get("heading_offsets", "azimuth"),
        label("ARROW ELEVATION OFFSET [deg]") + "%.3f" % s.get("heading_offsets", "elevation"),
        label("ARROW MAX ELEVATION [deg]") + "%d" % s.get("heading_param", "max_baseline_elev"),
        label("ARROW BASELINE LEN SIGMA [m]") + "%.3f" % s.get("heading_param", "max_baseline_error"),
    ]
    return framed(" RTK SETTINGS:                |", lines)


BAUDS = ["300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", "230400", "460800",
         "921600", "1428571", "2500000", "5000000"]


def secret(text):
    return "########" if text else ""


def bluetooth_pin(pin):
    # "-1" is the PIN switched off: no secret, shown as it is.
    return pin if pin == "-1" else secret(pin)


def section_ports(store, model):
    s = store

    def port(k):
        code = s.get("config_port", "code_baud_rate", k)
        return "%d (%sbds)" % (code, BAUDS[code])

    lines = [label("PORT A") + port(0) + ", RTS/CTS %s, RS%s" % (s.get("config_port", "cts_protocol", 0),
                                                              s.get("config_port", "type_serial", 0))]
    if model == 2:
        lines.append(label("PORT B") + port(1) + ", RTS/CTS %s" % s.get("config_port", "cts_protocol", 1))
    lines.append(label("PORT C (BLUETOOTH)") + "NAME: %s PIN: %s" % (Facts.bluetooth, bluetooth_pin(s.get("BTH", "pin"))))
    lines.append(label("PORT D (INTERNAL RADIO)") + port(3))
    if model == 2:
        lines.append(label("PORT F") + port(5) + ", RTS/CTS %s" % s.get("config_port", "cts_protocol", 5))
        lines.append(label("EXTENDED PORT") + s.get("power_component", "ECP_ports"))
    return framed(" PORT SETTINGS:               |", lines)


MEMORY = {0: "INTERNAL", 1: "SD CARD", 2: "USB MEMORY"}
MOVE = {0: "INTERNAL", 1: "EXTERNAL", 2: "EXTERNAL"}
NOYES = {0: "NO", 1: "YES", 2: "YES"}
RINEX = ["NO", "V2.11", "V2.11 - HATANAKA", "V3.01", "V3.01 - HATANAKA"]


def section_memory(store):
    s = store
    total, used = Facts.internal
    lines = [
        label("CURRENT MEMORY") + MEMORY[s.get("supportSelected", "recordTarget")],
        label("EXTENDED INTERNAL MEMORY") + "NOT AVAILABLE",
        label("INTERNAL SIZE (bytes)") + "%.0f" % total,
        label("INTERNAL USED (bytes)") + "%.0f (%3.f%%)" % (used, used / total * 100),
        # No USB medium in the test.
        label("EXTERNAL SIZE (bytes)") + "...",
        label("EXTERNAL USED (bytes)") + "... (...%)",
        label("RECORD STATUS") + ("YES" if Facts.record_letter in "YR" else "NO"),
        label("DATA RECORDING DURATION") + "%dmn" % s.get("DRDuration", "duration"),
        label("RING FILE BUFFER") + ("YES" if s.get("ring_file", "state") == "Y" else "NO"),
        label("RING FILE BUFFER DURATION") + "%dmn" % s.get("ring_file", "duration"),
        label("RECORD FILE TYPE") + "%d" % s.get("record_file_type", "type"),
        label("RING FILE MEMORY") + ("YES" if s.get("ring_file_memory", "state") == "Y" else "NO"),
    ]
    return framed(" MEMORY INFORMATION:          |", lines)


def section_sessions(store, model):
    s = store

    def p(item):
        return s.get("ses_par", item)

    def f(item):
        return s.get("ses_ftp_settings", item)

    offset = p("offset")
    lines = [
        label("SESSION IN USE") + ("YES" if p("use") == "Y" else "NO"),
        label("REFERENCE DAY") + "%d" % p("reference_day"),
        label("OFFSET [hh:mm:ss]") + "%02d:%02d:%02d" % (0, offset // 100, offset % 100),
        label("SITE NAME") + p("site"),
        label("MEMORY LOCATION") + MEMORY[p("memory")],
        label("RINEX CONVERSION") + RINEX[p("conversion")],
        label("FILE COMPRESSION") + NOYES[p("compression")],
        label("RINEX PERIOD 1") + "%d" % p("per"),
        label("RINEX PERIOD 2") + "%d" % p("pe2"),
        label("RINEX GLONASS") + p("glo_conversion"),
        label("RINEX SBAS") + p("sba_conversion"),
        label("RINEX GALILEO") + "OFF",
        label("G-FILE DELETION") + NOYES[p("gfile_deletion")],
    ]
    # SLEEP MODE only on model 2 with an 800 board: the test's board is not.
    lines += [
        label("FILE MOVE") + NOYES[p("file_move_into")],
        label("FILE MOVE LOCATION") + MOVE[p("memory_to_move")],
        label("SUBDIRECTORY FORMAT") + p("subdirectory_format"),
        label("AUTOMATIC FTP TRANSFER") + NOYES[p("ftp_transfer")],
    ]
    if model == 2:
        path = f("remote_path")
        backup_path = f("backup_remote_path")
        lines += [
            label("FTP SERVER ADDRESS") + f("ip_host_address"),
            label("FTP PORT") + "%d" % f("port"),
            label("FTP LOGIN") + f("login"),
            label("FTP PASSWORD") + secret(f("password")),
            label("FTP PATH") + ("" if path == "." else path),
            label("FTP SUBDIRECTORY FORMAT") + f("subdirectory_format"),
            label("INTERNET PORT USED") + f("ipp_port"),
            label("BACK-UP FTP MODE") + "%d" % f("backup_mode"),
            label("BACK-UP FTP SERVER ADDRESS") + f("backup_ip_host_address"),
            label("BACK-UP FTP PORT") + "%d" % f("backup_port"),
            label("BACK-UP FTP LOGIN") + f("backup_login"),
            label("BACK-UP FTP PASSWORD") + secret(f("backup_password")),
            label("BACK-UP FTP PATH") + ("" if backup_path == "." else backup_path),
        ]
    count = s.get("ses_set", "nb_sessions", 0)
    lines.append(label("SESSION NUMBER") + "%d" % count)
    assert count == 0  # no sessions in the start-up configuration
    return framed(" SESSION INFORMATION:         |", lines)


def comment_lines(name, text):
    pieces = text.split("\\n")
    out = [label(name) + pieces[0]]
    out += [" " * 30 + "| " + piece for piece in pieces[1:] if piece]
    return out


def section_rinex(store):
    s = store

    def r(item):
        return s.get("embedded_rinex", item)

    versions = ["2.11", "2.11 - Hatanaka", "3.01", "3.01 - Hatanaka"]
    lines = [
        label("VERSION") + versions[r("version")],
        label("COMPRESSION") + "%d" % r("compression"),
        label("PERIOD") + "%d" % r("per"),
        label("GLONASS") + r("glo_conversion"),
        label("SBAS") + r("sba_conversion"),
        label("GALILEO") + "OFF",
        SUB, " RINEX CONVERTER INFORMATION: |", RULE,
        label("AGENCY") + r("agency_name"),
        label("OBSERVER") + r("observer_name"),
        label("ANTENNA MARKER NAME") + r("antenna_marker_name"),
        label("ANTENNA MARKER NUMBER") + r("antenna_marker_number"),
    ]
    lines += comment_lines("OBSERVATION COMMENT", r("observation_comments"))
    lines += comment_lines("GPS NAVIGATION COMMENT", r("gps_navigation_comments"))
    lines += comment_lines("GLONASS NAVIGATION COMMENT", r("glo_navigation_comments"))
    lines += comment_lines("SBAS NAVIGATION COMMENT", r("sbas_navigation_comments"))
    lines += comment_lines("METEO COMMENT", r("meteo_comments"))
    lines += [
        label("SENSOR MODEL") + r("sensor_model"),
        label("SENSOR TYPE") + r("sensor_type"),
        label("PR ACCURACY [mbar]") + "%.1f" % r("acc_pressure"),
        label("TD ACCURACY [deg Celsius]") + "%.1f" % r("acc_temperature"),
        label("HR ACCURACY [percent]") + "%.1f" % r("acc_humidity"),
    ]
    return framed(" RINEX CONVERTER SETTINGS:    |", lines)


OFFON = ["OFF", "ON"]


# The links of the connected listing (par-net-links.txt), as the listing test
# sets them up: port E's modem is on, dials an NTRIP caster and reads signal
# level 17 on a "Q26EX001" module in a 3G network; port P's direct-IP link is
# connected; port Q's NTRIP link has automatic dialling set; port I's server
# listens, with data stream 1 a server entry holding 2 clients and stream 2 a
# client entry in progress.
LINKS = {
    "E": {"mode": 2, "connected": False, "dialing": True, "auto": False},
    "P": {"mode": 1, "connected": True, "dialing": False, "auto": False},
    "Q": {"mode": 2, "connected": False, "dialing": False, "auto": True},
}
STREAMS = {1: {"mode": 1, "clients": 2}, 2: {"mode": 2, "state": 2}}


def link_state(links, port, kind):
    link = (links or {}).get(port)
    if link is None or link["mode"] != kind:
        return "NOT CONNECTED"
    if link["connected"]:
        return "CONNECTED"
    if link["dialing"]:
        return "DIALING"
    if link["auto"]:
        return "AUTOMATIC DIAL PROGRAMMED"
    return "NOT CONNECTED"


def section_ethernet(store, model, connected=False):
    if model != 2:
        return None
    s = store

    def address(item):
        return ".".join("%d" % s.get_element("ethernet_component", item, 0, e) for e in range(4))

    e = "email_info"
    d = "dyn_info"
    lines = [
        label("ETHERNET PORT") + s.get("ethernet_component", "power"),
        label("ETHERNET STATUS") + ("CONNECTED" if connected else "NOT CONNECTED"),
        label("MAC ADDRESS") + "00:00:00:00:00:00",
        label("CURRENT IP ADDRESS") + "0.0.0.0",
        label("DHCP MODE") + OFFON[0],
        label("IP ADDRESS") + address("IPaddress"),
        label("SUB NETWORK MASK") + address("network_mask"),
        label("GATEWAY IP ADDRESS") + "0.0.0.0",
        label("DNS1 IP ADDRESS") + "0.0.0.0",
        label("DNS2 IP ADDRESS") + "0.0.0.0",
        " DynDNS                       | " + ("ON" if s.get(d, "mode") != 0 else "OFF"),
        " DynDNS SYSTEM                | " + s.get(d, "system"),
        " DynDNS USERNAME              | " + s.get(d, "username"),
        " DynDNS HOSTNAME              | " + s.get(d, "hostname"),
        " DynDNS PERIOD                | %d" % s.get(d, "period"),
        label("TCP/IP MODE (I)") + ["OFF", "ON/PROTECTED", "ON/NOT PROTECTED"][s.get("TCP_settings", "mode")],
        label("TCP/IP PORT") + "%d" % s.get("TCP_settings", "port"),
        label("WEB MODE") + s.get("web_info", "web_state"),
        label("WEB PORT") + "0",
        label("SMTP SERVER") + s.get(e, "smtp_name"),
        label("SMTP PORT") + "%d" % s.get(e, "smtp_port"),
        label("SMTP USERNAME") + s.get(e, "user_name"),
        label("SMTP PASSWORD") + secret(s.get(e, "user_password")),
        label("INTERNET PORT USED") + s.get(e, "IPP_port"),
        label("SENDER") + s.get(e, "sender_address"),
        label("EMAIL ADDRESS") + s.get(e, "dest_address"),
        label("EMAIL NOTIFICATION LEVEL") + "%d" % s.get(e, "level"),
    ]
    return framed(" ETHERNET INFORMATION:        |", lines)


def section_radio(store):
    s = store
    kind = s.get("typeTD", "typeTD", 2)
    lines = [
        label("TYPE") + kind,
        label("POWER") + OFFON[0],  # device 2 unpowered, no power-state bits
        label("POWER MODE") + ("AUTOMATIC" if s.get("configTD", "power", 2) == "AUT" else "MANUAL"),
    ]
    assert kind in ("NONE", "UNKNOWN")
    for k in (0, 1, 3):
        assert s.get("typeTD", "typeTD", k) == "NONE"
    return framed(" INTERNAL RADIO:              |", lines)


def section_modem(store=None, modem=None):
    if modem is None:
        # No network link on port E.
        return framed(" MODEM:                       |", [label("STATUS") + "NONE"])
    s = store
    g = "gsm_param"
    if modem["connected"]:
        status = "ONLINE"
    elif not modem["powered"]:
        status = "OFF"
    elif modem["state"] == 2:
        status = "DIALING" if modem["level"] == -2 else "INIT"
    else:
        status = "ON"
    model = {"Q2687H": "Q2687", "Q26EX001": "Q26 Extreme"}.get(modem["model"], "")
    network = "2G"
    if modem["board800"] and s.get(g, "network") == "AUT":
        network = "Automatic(%s)" % ("3G" if modem["type"] == 2 else "2G")
    lines = [
        label("STATUS") + status,
        label("POWER MODE") + ("AUTOMATIC" if s.get(g, "power_mode") == "AUT" else "MANUAL"),
        label("PIN CODE") + secret(s.get(g, "pin_code")),
        label("NETWORK") + s.get(g, "network"),
        label("BAND") + ["850/1900", "900/1800", "900/1900"][s.get(g, "band")],
        label("PROTOCOL") + ["CSD", "PSD"][s.get(g, "protocol")],
        label("CSD MODE") + ["V.32", "V.110"][s.get(g, "csd_mode")],
        label("APN") + s.get(g, "apn"),
        label("APN LOGIN") + s.get(g, "login"),
        label("APN PASSWORD") + secret(s.get(g, "password")),
        label("IP PROTOCOL") + ["TCP", "UDP"][s.get(g, "type")],
        label("PHONE NUMBER") + s.get("csd_mode", "phone_number"),
        label("AUTO-CONNECT") + ("YES" if s.get("csd_mode", "auto_dial") == "Y" else "NO"),
        label("MAX REDIAL") + "%d" % s.get("csd_mode", "number_of_redial"),
        label("LEVEL") + "%.0f" % modem["level"],
        label("WATCHDOG TIMEOUT (minutes)") + "%d" % s.get("modem_watchdog", "modem_timeout"),
        label("MODEL") + model,
        label("NETWORK") + network,
    ]
    return framed(" MODEM:                       |", lines)


def section_network(store, model, links=None, streams=None):
    s = store
    count = 3 if model == 2 else 1
    titles = {"E": "MODEM (E)", "P": "ETHERNET (P)", "Q": "ETHERNET (Q)"}
    lines = []
    for k in range(count):
        port = s.get("psd_mode", "ipp_port", k)
        lines += [FRAME if k == 0 else SUB, (" DIRECT IP - " + titles.get(port, titles["Q"]) + ":").ljust(30) + "|", RULE,
                  label("STATUS") + link_state(links, port, 1),
                  label("ADDRESS") + s.get("psd_mode", "dip_address", k),
                  label("PORT") + "%d" % s.get("psd_mode", "dip_port", k),
                  label("LOGIN") + s.get("psd_mode", "dip_login", k),
                  label("PASSWORD") + secret(s.get("psd_mode", "dip_password", k))]
    for k in range(count):
        port = s.get("psd_mode", "ipp_port", k)
        lines += [SUB, (" NTRIP - " + titles.get(port, titles["Q"]) + ":").ljust(30) + "|", RULE,
                  label("STATUS") + link_state(links, port, 2),
                  label("ADDRESS") + s.get("psd_mode", "ip_address", k),
                  label("PORT") + "%d" % s.get("psd_mode", "port", k),
                  label("LOGIN") + s.get("psd_mode", "login", k),
                  label("PASSWORD") + secret(s.get("psd_mode", "password", k)),
                  label("MODE") + ("SERVER" if s.get("psd_mode", "type", k) != 0 else "CLIENT"),
                  label("MOUNT POINT") + s.get("psd_mode", "mountpoint", k)]
    if model == 2:
        lines += [SUB, " DATA STREAMING:              |", RULE]
        for n in range(1, 10):
            g = "data_streaming"
            enable = s.get(g, "enable", n - 1)
            state = enable
            if enable == "ON":
                entry = (streams or {}).get(n, {})
                if streams is not None and s.get(g, "mode", n - 1) == 1:
                    state += " - CONNECTED (%d)" % entry.get("clients", 0)
                elif streams is not None and s.get(g, "mode", n - 1) == 2:
                    state += {1: " - INIT", 2: " - IN PROGRESS", 3: " - CONNECTED"}.get(entry.get("state", 0),
                                                                                    " - NOT CONNECTED")
                else:
                    state += " - NOT CONNECTED"
            lines.append(label("I%d STATUS" % n) + state)
            mode = s.get(g, "mode", n - 1)
            text = "%s - %s " % ({1: "SERVER", 2: "CLIENT"}.get(mode, ""), ["TCP/IP", "UDP/IP"][s.get(g, "IP_mode", n - 1)])
            if mode == 1:
                text += " - %d" % s.get(g, "port", n - 1)
            else:
                text += " - %s:%d" % (s.get(g, "host", n - 1), s.get(g, "port", n - 1))
            lines.append(label("I%d CONNECTION TYPE" % n) + text)
    return lines + [FRAME]


def section_sensors(store, model):
    s = store
    lines = []
    for k in (0, 1):
        if k == 1:
            lines += [SUB, " TILTMETER:                   |", RULE]
        for e in (0,) if model == 1 else (0, 1, 2):
            c = s.get_element("sensor", "port", k, e)
            lines += [
                (" %s: STATUS" % c).ljust(30) + "| " + s.get_element("sensor", "power", k, e),
                (" %s: INITIALIZATION STRING" % c).ljust(30) + "| " + s.get_element("sensor", "init", k, e),
                (" %s: TRIGGER COMMAND" % c).ljust(30) + "| " + s.get_element("sensor", "trigger", k, e),
                (" %s: INTERVAL (s)" % c).ljust(30) + "| %d" % s.get_element("sensor", "interval", k, e),
            ]
    return framed(" METEOROLOGICAL UNIT:         |", lines)


SKIPPED = {1: "BDEFIPQS", 2: "DS", 3: "DR"}


def period_form(enable, rate):
    if enable == "OFF":
        return "%-3s " % enable
    if rate < 0.1:
        return ".05 "
    if rate < 1:
        return "%.1f " % rate
    return "%03d " % int(rate)


def section_outputs(store, model):
    s = store

    def rows(group, raw=False):
        g = SCHEMA[(group, "ident_port")][0]
        count = int(re.search(r"\* (\d+)", SCHEMA[(group, "ident_port")][2]).group(1))
        out = []
        for e in range(count):
            letter = s.get_element(group, "ident_port", 0, e)
            if letter.isdigit():
                if model != 2:
                    continue
                head = " I%s: " % letter
            else:
                if letter in SKIPPED[model] or (raw and model == 2 and letter == "E"):
                    continue
                head = " %s:  " % letter
            out.append((e, head))
        return out

    def cell(group, k, e, period):
        enable = s.get_element(group, "enable", k, e)
        if not period:
            return "%-3s " % enable
        return period_form(enable, float(s.get_element(group, "outputRate", k, e)))

    def nmea_cell(k, e):
        enable = s.get_element("outputNMEAMsg", "enable", k, e)
        rate = float(s.get_element("outputNMEAMsg", "outputRate", k, e))
        if enable != "OFF" and (k == 12 or rate < 0.0001):
            return " ON "
        return period_form(enable, rate)

    lines = [" RAW:", "     MPC DPC PBN SNV SNG SNW SAL SAG SAW ION SBD"]
    for e, head in rows("raw_output_message", raw=True):
        lines.append(head + "".join(cell("raw_output_message", k, e, k <= 2) for k in range(11)))
    lines += ["", " KLP:", "     MES PVT ATR NAV DAT EVT RNX"]
    for e, head in rows("kelp_output_message"):
        lines.append(head + "".join(cell("kelp_output_message", k, e, k <= 2) for k in range(1, 8)))
    lines += ["", " NME:", "     ALM DTM GGA GLL GNS GRS GSA GST GSV HDT RMC VTG XDR ZDA"]
    nmea_rows = rows("outputNMEAMsg")
    for e, head in nmea_rows:
        lines.append(head + "".join(nmea_cell(k, e) for k in range(14)))
    lines.append("")
    lines.append("     ATT CRT DCR DDS DPO POS RRE SAT SGA SGL SGP VEC LTN PTT" + (" TTT" if model == 2 else ""))
    for e, head in nmea_rows:
        text = head + "".join(nmea_cell(k, e) for k in list(range(15, 20)) + list(range(22, 29)) + [31])
        text += "%-3s " % s.get_element("outputEVENTMsg", "enable", 0, e)
        if model == 2:
            text += "%-3s " % s.get_element("outputEVENTMsg", "enable", 1, e)
        lines.append(text)
    return framed(" OUTPUT INFORMATION           |", lines)


def framed(title, lines):
    return [FRAME, title, RULE] + lines + [FRAME]


# ---------------------------------------------------------------------------
# Blocks


def listing(sections):
    out = []
    for n, lines in enumerate(sections):
        block = 0
        text = []
        for k, line in enumerate(lines):
            size = len(line) + 2
            last = k == len(lines) - 1
            if not last and block + size >= 2048:
                out += text + ["#### block %d bytes" % block, "#### pause 100 ms"]
                block, text = 0, []
            block += size
            text.append(line)
        out += text + ["#### block %d bytes" % block, "#### pause 100 ms"]
        if n != len(sections) - 1:
            out.append("#### pause 100 ms")
    return "\n".join(out) + "\n"


def main():
    check = "--check" in sys.argv
    differ = False
    for model in (1, 2, 3):
        path = os.path.join(HERE, "par-model%d.txt" % model)
        store = Store(model)
        sections = [section_status(store), section_common(store, model), section_rtk(store),
                    section_ports(store, model), section_memory(store), section_sessions(store, model),
                    section_rinex(store), section_ethernet(store, model), section_radio(store), section_modem(),
                    section_network(store, model), section_sensors(store, model), section_outputs(store, model)]
        sections = [x for x in sections if x is not None]
        text = listing(sections)
        if not os.path.exists(path) or open(path, encoding="utf-8").read() != text:
            differ = True
            print("differs:", path)
            if not check:
                open(path, "w", encoding="utf-8").write(text)
    # The network sections of model 2 with its links up (LINKS, STREAMS): the
    # store as the test sets it, data streams 1 and 2 switched on.
    path = os.path.join(HERE, "par-net-links.txt")
    store = Store(2)
    for n, entry in STREAMS.items():
        store.set("data_streaming", "enable", "ON", n - 1)
        store.set("data_streaming", "mode", entry["mode"], n - 1)
    modem = {"connected": False, "powered": True, "state": 0, "level": 17, "model": "Q26EX001", "type": 2,
             "board800": False}
    text = listing([section_ethernet(store, 2, connected=True), section_modem(store, modem),
                    section_network(store, 2, LINKS, STREAMS)])
    if not os.path.exists(path) or open(path, encoding="utf-8").read() != text:
        differ = True
        print("differs:", path)
        if not check:
            open(path, "w", encoding="utf-8").write(text)
    # The status section alone, with an epoch: no pause after it.
    path = os.path.join(HERE, "par-sta-epoch.txt")
    text = listing([section_status(Store(3), Epoch())])
    if not os.path.exists(path) or open(path, encoding="utf-8").read() != text:
        differ = True
        print("differs:", path)
        if not check:
            open(path, "w", encoding="utf-8").write(text)
    return 1 if check and differ else 0


if __name__ == "__main__":
    sys.exit(main())
