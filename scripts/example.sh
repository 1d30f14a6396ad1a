#!/usr/bin/env bash
# Builds TARNEL, compiles the example board (example/) in scratch/example and shows
# what tarnel wrote. Every run starts from a fresh copy, so a second run shows the
# same. Exits with tarnel's exit code (0 for the example), or with the code of a
# check that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build
scratch=$root/scratch/example

mkdir -p scratch
echo "Setting up and building in build/ (log: scratch/setup.log) ..."
if ! scripts/setup.sh build >scratch/setup.log 2>&1; then
    cat scratch/setup.log
    echo "example.sh: setting up failed, see above" >&2
    exit 1
fi

# The CD-ROM of an earlier run is read-only: give the write bits back to remove it.
if [ -e "$scratch" ]; then
    chmod -R u+w "$scratch"
    rm -rf "$scratch"
fi
mkdir -p "$scratch"
cp -R example/. "$scratch/"

# Fixed file dates in a fixed zone, so that the listings are the same every run.
export TZ=UTC0
find "$scratch/drive-c" "$scratch/drive-d" -type f -exec touch -d '2024-03-01 12:00:00' {} +

# Prints a command as the transcript shows it, then runs it with the programs of
# build/. Stops the script when it fails.
step() {
    echo "\$ $*"
    local program=$1
    shift
    "$build/$program" "$@"
}

echo
echo "# tarnel, tarnel-board and tarnel-inspect are the programs in build/."
echo "\$ cd scratch/example"
cd "$scratch"
step tarnel-board board.txt drive-c/MAX/MAX.PRM drive-c/MAX/FAREA.DAT
echo "\$ chmod -R a-w drive-d    # a CD-ROM: tarnel must not write there"
chmod -R a-w drive-d

echo
echo "# Drive C is the board, drive D the CD-ROM; MAXIMUS names the .PRM file."
echo "\$ export TZ=UTC0"
echo "\$ export TARNEL_DRIVE_C=$scratch/drive-c"
export TARNEL_DRIVE_C=$scratch/drive-c
echo "\$ export TARNEL_DRIVE_D=$scratch/drive-d"
export TARNEL_DRIVE_D=$scratch/drive-d
echo "\$ export MAXIMUS='C:\\MAX\\MAX'"
export MAXIMUS='C:\MAX\MAX'
echo "\$ cd drive-c"
cd drive-c
status=0
step tarnel -a || status=$?
echo
echo "# tarnel ended with exit code $status."

echo
echo "# UTILS: sizes and dates from the download folder, a missing file, a name"
echo "# with its own folder (on drive D), flag words and continuation lines."
step tarnel-inspect dat FILES/UTILS/FILES.DAT
echo
echo "# NEWS: sizes and dates from the list, month first."
step tarnel-inspect dat MAX/LISTS/NEWS.DAT
echo
echo "# The global index, with the names of the areas. CDROM is indexed, but"
echo "# nothing was written on drive D; OLDSTUFF is not compiled."
step tarnel-inspect idx MAX/MaxFiles.Idx --farea MAX/FAREA.DAT
echo
echo "# Every compiled area and both global indexes, checked against each other."
check=0
step tarnel-inspect check FILES/UTILS/FILES.DAT FILES/GAMES/FILES.DAT \
    MAX/LISTS/DOCS.DAT MAX/LISTS/NEWS.DAT FILES/ARCHIVE/FILES.DAT FILES/UPLOAD/FILES.DAT \
    --maxfiles MAX/MaxFiles.Idx --farea MAX/FAREA.DAT || check=$?
if [ "$check" = 0 ]; then
    step tarnel-inspect check --maxfiles MAX/UniFiles.Idx --farea MAX/FAREA.DAT || check=$?
fi

if [ "$status" = 0 ] && [ "$check" != 0 ]; then
    exit "$check"
fi
exit "$status"
