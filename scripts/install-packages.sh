# Sourced by the scripts: install_packages PKG... installs the Debian packages given
# (as root), or prints the install line and ends the script (otherwise). Nothing to
# do when no package is given.
install_packages() {
    [ $# -gt 0 ] || return 0
    if [ "$(id -u)" = 0 ]; then
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
    else
        echo "Missing packages. Install them with:"
        echo "  sudo apt-get install -y $*"
        exit 1
    fi
}
