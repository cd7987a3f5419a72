# Sourced by the other scripts: installs the Debian packages the build needs when they are
# missing, as root directly, through sudo otherwise.
set -euo pipefail

VARNOK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VARNOK_BUILD=${VARNOK_BUILD:-$VARNOK_ROOT/build}
# What building and running the programs needs: scripts/run installs these and nothing more (a
# broker or a debugger installed here would start services the user never asked for).
VARNOK_PACKAGES=(cmake make g++ pkg-config qt6-base-dev qt6-serialport-dev qt6-qpa-plugins
                 fonts-dejavu-core scdoc libmosquitto-dev libssl-dev)
# What the test suite needs on top of that; scripts/test installs both lists. A test that needs
# another Debian package adds it here, and to .ci/run.
VARNOK_TEST_PACKAGES=(valgrind strace mosquitto mosquitto-clients openssl ca-certificates
                      xvfb xdotool x11-utils x11-apps netpbm adwaita-qt6 python3-pyatspi
                      at-spi2-core dbus man-db)

varnok_install() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Please install as root: ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q \
        "${missing[@]}"
}

varnok_build() {
    cmake -S "$VARNOK_ROOT" -B "$VARNOK_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$VARNOK_BUILD" --parallel "$(nproc)"
}
