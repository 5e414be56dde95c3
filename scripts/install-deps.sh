#!/usr/bin/env bash
# Installs the Debian 12 packages the client needs to build, run and test.
# Idempotent: packages already present are skipped, so a warm machine costs seconds.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git python3 openssl
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev-tools libqt6opengl6-dev
  qt6-webengine-dev qt6-webengine-dev-tools libqt6webenginecore6-bin
  qt6-webchannel-dev qt6-declarative-dev qt6-multimedia-dev qt6-translations-l10n
  qt6-qpa-plugins qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-templates
  qml6-module-qtqml-workerscript qml6-module-qtquick-dialogs qml6-module-qtwebchannel
  qml6-module-qtmultimedia qml6-module-qttest qml6-module-qt-labs-platform qt6-declarative-private-dev
  libqt6multimedia6 pulseaudio pulseaudio-utils libpulse-dev
  # SDL's ALSA output: libasound's configuration read again, and the sound
  # server's ALSA plugin that its "default" device follows.
  libasound2-dev libasound2-plugins
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libsdl2-dev libcurl4-openssl-dev libssl-dev libzip-dev libarchive-dev libarchive-tools libxml2-dev libxml2-utils zlib1g-dev
  # A photo turned upright is encoded row by row, never held twice.
  libjpeg-dev
  libgl-dev libopengl-dev fonts-dejavu-core xauth libxcb1-dev xvfb
  libqt6svg6 fonts-inter poppler-utils qt6-image-formats-plugins
  clang libclang-rt-14-dev
  # Programs the tests and benchmarks start (priority optional, pulled in by
  # nothing above); tests/setup checks that every one started is listed here.
  zstd zip unzip curl
  # A window manager on the private X server, and what a taskbar sends it;
  # xprop reads the state the manager keeps of a window (WM_STATE).
  openbox xdotool wmctrl x11-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
