#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing
# (with sudo unless run as root). ./scripts/test and ./scripts/run run it.
#
# --help (or -h) prints this text and does nothing else.
#
#   ./scripts/deps.sh
set -euo pipefail
for arg in "$@"; do
  case "$arg" in
    -h|--help)
      # The comment at the top of this file, without its first line.
      sed -n '2,/^set -euo/{/^#/{s/^# \{0,1\}//;p}}' "$0"
      exit 0 ;;
  esac
done
if [ $# -ne 0 ]; then
  echo "deps.sh: unknown argument $1" >&2
  echo "usage: ./scripts/deps.sh (it takes no arguments; --help says more)" >&2
  exit 2
fi
need=(cmake ninja-build g++ clang lld libclang-rt-14-dev googletest libgtest-dev libgmock-dev
      libbenchmark-dev ccache socat rtklib librtklib-dev gpsd-clients netcat-openbsd curl python3-aiosmtpd iproute2
      gpsd geographiclib-tools proj-bin libgeographiclib-dev)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
