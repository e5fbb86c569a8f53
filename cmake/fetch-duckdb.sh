#!/usr/bin/env bash
# Provisions DuckDB 1.4.4 (shared library + C header) from the npm registry into $1,
# refusing any tarball whose sha512 differs from the pinned one.
set -euo pipefail
dest=$1
lib_pkg="@duckdb/node-bindings-linux-x64@1.4.4-r.4"
lib_sha="jBTL/WvfwxLToFa/pVHfT6elMtltJGnc3wSuxZD9OfMltit9YUdVFS37vBFQzXMT1Z8OWjtSjMh+zPKxOwHLHA=="
hdr_pkg="duckdb@1.4.4"
hdr_sha="hEJJ5hyVF0VLj3dmOLpsWrQR0b3d4Ykqtygm6iUXjHJDDnSqg/USKxcb5qvNrOhFYPgktayU6dXCtgPqcmmpog=="

if [ -f "$dest/lib/libduckdb.so" ] && [ -f "$dest/include/duckdb.h" ] && [ -f "$dest/.complete" ]; then
  exit 0
fi
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fetch() { # package expected-sha512 -> prints tarball path
  local pkg=$1 want=$2 tgz got
  tgz=$(cd "$work" && npm pack --ignore-scripts --silent "$pkg" | tail -n 1)
  got=$(openssl dgst -sha512 -binary "$work/$tgz" | base64 -w0)
  if [ "$got" != "$want" ]; then
    echo "fetch-duckdb: $pkg has sha512 $got, expected $want; refusing it" >&2
    exit 1
  fi
  echo "$work/$tgz"
}
lib_tgz=$(fetch "$lib_pkg" "$lib_sha")
hdr_tgz=$(fetch "$hdr_pkg" "$hdr_sha")
mkdir -p "$work/lib" "$work/hdr"
tar -xzf "$lib_tgz" -C "$work/lib"
tar -xzf "$hdr_tgz" -C "$work/hdr" package/src/duckdb/src/include/duckdb.h
rm -rf "$dest"; mkdir -p "$dest/lib" "$dest/include"
so=$(find "$work/lib" -name 'libduckdb.so' | head -n 1)
[ -n "$so" ] || { echo "fetch-duckdb: libduckdb.so not in $lib_pkg" >&2; exit 1; }
cp "$so" "$dest/lib/"
cp "$work/hdr/package/src/duckdb/src/include/duckdb.h" "$dest/include/"
touch "$dest/.complete"
echo "fetch-duckdb: DuckDB 1.4.4 in $dest"
