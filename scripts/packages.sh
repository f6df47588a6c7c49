# Sourced by the scripts in this folder: require_packages NAME PACKAGE...
# makes sure the Debian packages are installed. Missing ones are installed
# with apt-get when running as root; otherwise the script names them and
# exits with status 2. Without dpkg it assumes they are there.

package_installed() {
  dpkg -s "$1" 2>/dev/null | grep -q '^Status: install ok installed$'
}

require_packages() {
  local script="$1"
  shift
  if ! command -v dpkg >/dev/null 2>&1; then
    echo "$script: no dpkg here; assuming these are installed: $*" >&2
    return 0
  fi
  local missing=()
  local package
  for package in "$@"; do
    package_installed "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$script: these Debian packages are missing: ${missing[*]}" >&2
    echo "$script: install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 2
  fi
  echo "==== Installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! apt-get update -q || ! apt-get install -y -q "${missing[@]}"; then
    echo "$script: apt-get could not install ${missing[*]}" >&2
    exit 2
  fi
}

# The tools with which the image tests make their images (none needs
# mounting). The tests skip, and say which, only what a missing tool would
# make; the scripts install them all when they can.
image_test_packages=(e2fsprogs dosfstools mtools ntfs-3g xorriso fdisk ewf-tools qemu-utils sleuthkit)

# What the browser test of the HTML reports drives: headless Chromium
# through Selenium, and headless Firefox over WebDriver BiDi (a WebSocket).
# Without a browser's packages its cases skip; without both, the test.
browser_test_packages=(chromium chromium-driver python3-selenium firefox-esr python3-websocket)

# offer_packages NAME PACKAGE...: as require_packages, but a package that
# cannot be installed (not root, or not in the archive) is only named, and
# the script goes on without it.
offer_packages() {
  local script="$1"
  shift
  command -v dpkg >/dev/null 2>&1 || return 0
  local missing=()
  local package
  for package in "$@"; do
    package_installed "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$script: not installed, so the tests that need them skip: ${missing[*]}" >&2
    echo "$script: install them with: sudo apt-get install -y ${missing[*]}" >&2
    return 0
  fi
  echo "==== Installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q || true
  if apt-get install -y -q "${missing[@]}"; then
    return 0
  fi
  # One at a time, so that one the archive lacks leaves the rest installed.
  local absent=()
  for package in "${missing[@]}"; do
    apt-get install -y -q "$package" || absent+=("$package")
  done
  if [ ${#absent[@]} -gt 0 ]; then
    echo "$script: apt-get could not install ${absent[*]}: the tests that need them skip" >&2
  fi
  return 0
}
