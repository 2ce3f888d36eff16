# Sourced by the scripts: the Debian/Ubuntu packages they need, and a
# function that installs the missing ones. Every package a build, a test or a
# script uses is named here; scripts/check-deps proves it against what the
# configure step found and the programs the scripts call.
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
    # libbenchmark-dev: the framer benchmark in bench/ is built with the rest.
    local common=(cmake g++ make ninja-build pkg-config help2man libbenchmark-dev)
    if [ "$1" = 6 ]; then
        echo "${common[@]} qt6-base-dev qt6-serialport-dev"
    else
        echo "${common[@]} qtbase5-dev libqt5serialport5-dev"
    fi
}

# What the window needs at run time beyond the Qt libraries: the form is
# laid out for Times New Roman 9 pt, which fontconfig draws in the
# metric-compatible Liberation Serif; a wider fallback clips the labels.
ldm_runtime_packages() {
    echo "fonts-liberation2"
}

# Driven by the tests: a virtual X display (the high-DPI check),
# desktop-file-validate (the install layout), the window's font (the
# check that every caption fits) and a Mosquitto broker with its clients
# (the README's recipe for many rigs).
ldm_test_packages() {
    echo "xvfb xdotool x11-xserver-utils desktop-file-utils mosquitto mosquitto-clients $(ldm_runtime_packages)"
}

# scripts/reliability: clang with its sanitizer and fuzzer runtimes.
ldm_reliability_packages() {
    echo "clang libclang-rt-14-dev llvm-14"
}

# scripts/package: dpkg-shlibdeps and file, for the .deb's dependencies.
ldm_package_packages() {
    echo "dpkg-dev file"
}

# scripts/screenshot and scripts/screenshot-series (scripts/bench: xvfb).
ldm_screenshot_packages() {
    echo "xvfb xdotool imagemagick $(ldm_runtime_packages)"
}

# Everything above, for both majors.
ldm_all_packages() {
    echo "$(ldm_build_packages 5) $(ldm_build_packages 6) $(ldm_test_packages)" \
         "$(ldm_reliability_packages) $(ldm_package_packages) $(ldm_screenshot_packages)"
}
