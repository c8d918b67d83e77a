#!/usr/bin/env bash
# Installs what building and running Tessivar needs on Debian 12: the Debian packages that are
# missing, then the interface's npm packages; with --e2e also the end-to-end flows' packages,
# which only the tests use. Each npm folder is installed again only when its lock file changed
# or an earlier install did not finish, so a second run costs a second or two.
set -euo pipefail
cd "$(dirname "$0")/.."

with_e2e=0
for a in "$@"; do
  case "$a" in
    --e2e) with_e2e=1 ;;
    *) echo "install-deps: unknown option $a" >&2; exit 2 ;;
  esac
done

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

# One query for every package: a query per package costs a second or more on its own.
missing=()
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '/ install ok installed$/ {print $1}' || true)
for p in "${packages[@]}"; do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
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

# `npm ci` empties node_modules before it installs, so the stamp written after it succeeds is
# gone whenever an install was interrupted: the next run installs again instead of trusting a
# half-filled folder.
npm_install() {
  local dir=$1
  [ -f "$dir/package-lock.json" ] || return 0
  local want stamp="$dir/node_modules/.tessivar-installed"
  want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    return 0
  fi
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  mkdir -p "$dir/node_modules"  # a folder with no packages gets none
  echo "$want" >"$stamp"
}

npm_install ui
if [ $with_e2e -eq 1 ]; then
  npm_install e2e
fi
