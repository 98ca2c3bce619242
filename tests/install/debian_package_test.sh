#!/usr/bin/env bash
# The Debian package built with CPack holds exactly the files "cmake --install" puts in place, names
# the packages of the shared libraries it needs, and its program runs once unpacked.
# Usage: debian_package_test.sh BUILD-FOLDER VERSION
set -euo pipefail
build="$1"
version="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.txt" 2>&1 ||
  { cat "$work/cpack.txt" >&2; fail "cpack -G DEB"; }
deb="$work/package/twlumtokelvra_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no package $deb: $(ls "$work/package")"

[ "$(dpkg-deb -f "$deb" Package)" = twlumtokelvra ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libsqlite3 libsodium libicu libpugixml libfmt libstdc++; do
  case "$depends" in
    *"$library"*) ;;
    *) fail "Depends does not name $library: $depends" ;;
  esac
done
echo "Depends: $depends"

# The package's files are those of an installation into /usr.
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./|/|' | sort >"$work/packaged.txt"
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
(cd "$work/stage" && find . -type f -o -type l) | sed 's|^\./|/|' | sort >"$work/installed.txt"
diff -u "$work/installed.txt" "$work/packaged.txt" || fail "the package does not hold the installed files"
grep -qx /usr/bin/TwLUMToKelvra "$work/packaged.txt" || fail "no /usr/bin/TwLUMToKelvra"
echo "contents: $(wc -l <"$work/packaged.txt") files, as installed"

dpkg-deb -x "$deb" "$work/root"
[ "$("$work/root/usr/bin/TwLUMToKelvra" --version)" = "TwLUMToKelvra $version" ] || fail "the packaged program"
