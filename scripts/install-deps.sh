#!/usr/bin/env bash
# Installs what building, running and testing Tessivar needs on Debian 12: the Debian
# packages that are missing, then the interface's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # libraries
  libgtest-dev libgmock-dev libasio-dev libssh-dev libssl-dev libsodium-dev libargon2-dev
  nlohmann-json3-dev libcurl4-openssl-dev libsecret-1-dev libnotify-dev libgit2-dev
  libzxcvbn-dev libbrotli-dev uuid-dev libgtk-3-dev libwebkit2gtk-4.1-dev libcpp-httplib-dev
  # test peers and tools
  webkit2gtk-driver xvfb xauth openssh-server openssh-client dbus dbus-x11 gnome-keyring
  putty-tools iputils-ping traceroute iputils-tracepath iproute2 brotli xdotool
)
# Node.js 20 (or newer) may come from elsewhere; Debian's own is used only when there is none.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The interface's build tools (Vite 7, Vitest 3) need Node.js 20.19 or newer.
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  echo "Node.js $(node --version) is too old: the interface needs Node.js 20.19 or newer" >&2
  exit 1
fi

if [ -f ui/package-lock.json ]; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
fi
if [ -f e2e/package-lock.json ]; then
  (cd e2e && npm ci --no-audit --no-fund --loglevel=error)
fi
