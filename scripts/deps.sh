# Sourced by the scripts: installs the Debian/Ubuntu packages that are missing.
# Usage: ldm_need_packages pkg...
ldm_need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}" >&2
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Packages to build against one Qt major (5 or 6).
ldm_build_packages() {
    # help2man makes the man pages from --help at build time.
    # libbenchmark-dev: the benchmarks in bench/ are built with the rest.
    local common=(cmake g++ make ninja-build pkg-config help2man libbenchmark-dev)
    if [ "$1" = 6 ]; then
        echo "${common[@]} qt6-base-dev qt6-serialport-dev qt6-charts-dev libgl-dev"
    else
        echo "${common[@]} qtbase5-dev libqt5serialport5-dev libqt5charts5-dev"
    fi
}
