#!/bin/sh
# The demonstration's file digest: the FIPS 180-2 SHA-256 value of "abc" for a file, and a clear
# error with exit status 1 for a missing file and for a directory.
# usage: demo_file_test.sh <scratch directory> <demonstration> [emulator command]
set -u
dir=$1
demo=$2
emulator=${3:-}
mkdir -p "$dir"
printf abc > "$dir/abc"
out=$($emulator "$demo" SHA256 "$dir/abc") || { echo "digest of $dir/abc failed: $out"; exit 1; }
want="SHA256($dir/abc)= ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
case $out in
  *"$want"*) ;;
  *) echo "wrong digest: $out"; exit 1 ;;
esac
for bad in "$dir/missing" "$dir"; do
  err=$($emulator "$demo" SHA256 "$bad" 2>&1 >/dev/null)
  rc=$?
  [ "$rc" -eq 1 ] || { echo "$bad: exit status $rc: $err"; exit 1; }
  case $err in
    *"cannot read $bad: "*) ;;
    *) echo "$bad: $err"; exit 1 ;;
  esac
done
