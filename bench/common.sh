# What the benchmark scripts share, sourced from the repository's root: Debian peers installed when
# missing (without starting their services), the launcher built in Release, and puppeteer-core
# installed under build/ (never committed).

# Installs the Debian packages named that are not installed yet.
install_missing() {
  local missing=() p sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  # Installed without starting the system's services.
  printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
  $sudo chmod +x /usr/sbin/policy-rc.d
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  $sudo rm -f /usr/sbin/policy-rc.d
}

# Builds build/release/velmora, optimized, without the tests.
build_release_launcher() {
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
  cmake --build build/release -j "$(nproc)" --target velmora > build/release/build.log 2>&1 ||
    { cat build/release/build.log >&2; exit 1; }
}

# Installs node, npm and puppeteer-core under build/bench-node; prints that folder.
puppeteer_modules() {
  command -v npm >/dev/null || install_missing nodejs npm >&2
  local modules="$PWD/build/bench-node"
  [ -d "$modules/node_modules/puppeteer-core" ] ||
    npm install --silent --prefix "$modules" puppeteer-core >/dev/null
  echo "$modules"
}
