#!/usr/bin/env bash
# Installs the Debian packages and locales that building and testing need,
# when any is missing. Quick and silent when everything is there.
set -euo pipefail

packages=(cmake make g++ clang clang-tidy libclang-rt-14-dev libgtest-dev googletest
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  wine wine64 wine64-preloader xvfb xauth x11-utils imagemagick fonts-wqy-zenhei locales
  nginx-light aria2 osslsigncode openssl python3 curl ccache ninja-build
  # A signing key on a PKCS#11 token: osslsigncode's engine for it, p11tool
  # to read the token before the build, and the tests' software token.
  libengine-pkcs11-openssl gnutls-bin softhsm2)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
need_locales=0
for l in zh_CN.utf8 en_US.utf8; do
  locale -a 2>/dev/null | grep -qix "$l" || need_locales=1
done

# Debian 12's own osslsigncode (2.5), the oldest signer the publish command
# supports, beside the installed one: the publish test signs with it too.
# Its package file, unpacked under build/; nothing is installed.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
oldest_signer="$root/build/debian-osslsigncode-2.5"
sudo=""
fetch_oldest_signer() {
  [[ -x "$oldest_signer/usr/bin/osslsigncode" ]] || ! command -v apt-get >/dev/null && return 0
  # A new machine's package lists are empty until the install below reads them.
  [[ -n "$(ls /var/lib/apt/lists/ 2>/dev/null | grep -v -e lock -e partial -e auxfiles)" ]] || $sudo apt-get update -qq
  fetched=$(mktemp -d "$root/build/.osslsigncode.XXXXXX" 2>/dev/null || { mkdir -p "$root/build" && mktemp -d "$root/build/.osslsigncode.XXXXXX"; })
  if (cd "$fetched" && apt-get download -qq osslsigncode=2.5-4 >/dev/null 2>&1) &&
     dpkg-deb -x "$fetched"/osslsigncode_2.5-4_*.deb "$fetched/unpacked"; then
    rm -rf "$oldest_signer" && mv "$fetched/unpacked" "$oldest_signer"
  else
    echo "note: Debian 12's osslsigncode 2.5-4 could not be fetched (apt-get download); the publish test needs it"
  fi
  rm -rf "$fetched"
}

if ((${#missing[@]} == 0 && need_locales == 0)); then
  [[ $(id -u) != 0 ]] && command -v sudo >/dev/null && sudo=sudo
  fetch_oldest_signer
  exit 0
fi

sudo=""
if [[ $(id -u) != 0 ]]; then
  command -v sudo >/dev/null || { echo "install as root: apt-get install ${missing[*]} (and the zh_CN/en_US UTF-8 locales)"; exit 1; }
  sudo=sudo
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # nginx must not run as a system service: the tests start their own.
  $sudo service nginx stop >/dev/null 2>&1 || true
fi
# Wine takes its code page from the locale: both must exist.
if ((need_locales)) || ! locale -a 2>/dev/null | grep -qix zh_CN.utf8; then
  for l in 'zh_CN.UTF-8 UTF-8' 'en_US.UTF-8 UTF-8'; do
    grep -q "^$l" /etc/locale.gen 2>/dev/null || echo "$l" | $sudo tee -a /etc/locale.gen >/dev/null
  done
  $sudo locale-gen >/dev/null
fi
fetch_oldest_signer
