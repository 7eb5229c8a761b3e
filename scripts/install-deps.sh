#!/usr/bin/env bash
# Installs the Debian packages that build, run and test the manager. Idempotent:
# when everything is present it touches nothing and asks no package index.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qtbase5-private-dev libqt5sql5-sqlite libsqlite3-dev libssl-dev zlib1g-dev libdeflate-dev
  sqlite3 openssl xvfb xauth fonts-dejavu-core
  clang libclang-rt-14-dev
  imagemagick xdotool trayer python3-aiosmtpd swaks rclone curl
  locales qttranslations5-l10n iproute2
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Tests pin these locales.
need_locale=0
for l in ru_RU.utf8 en_US.utf8; do
  locale -a 2>/dev/null | grep -qi "^$l\$" || need_locale=1
done
if [ $need_locale -eq 1 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO sed -i -E 's/^# *(ru_RU.UTF-8 UTF-8|en_US.UTF-8 UTF-8)/\1/' /etc/locale.gen
  grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
