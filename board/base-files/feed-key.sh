#!/bin/sh
# feed-key.sh OUT KEYID PRIVDIR SETTING
# Writes the package feed's public key file OUT in the signature tool's
# format: a comment line, then base64 of "Ed", the 8-byte key number and the
# 32-byte Ed25519 public key. SETTING holds the public key's base64 line, or
# nothing: then a development key pair with key number KEYID is made once in
# PRIVDIR and its public half written.
set -eu
out="$1"
keyid="$2"
privdir="$3"
public=$(cat "$4")

fail() {
	echo "feed-key: $*" >&2
	exit 1
}

# KEYID as raw bytes, high digit pair first
keyid_bytes() {
	local hex="$1" fmt=""
	while [ -n "$hex" ]; do
		fmt="$fmt\\$(printf '%03o' "0x$(echo "$hex" | cut -c1-2)")"
		hex=$(echo "$hex" | cut -c3-)
	done
	printf "$fmt"
}

if [ -z "$public" ]; then
	command -v openssl >/dev/null || fail "openssl is needed to make a development key"
	mkdir -p "$privdir"
	chmod 700 "$privdir"
	if [ ! -s "$privdir/feed-key.pem" ]; then
		( umask 077; openssl genpkey -algorithm ed25519 -out "$privdir/feed-key.pem.tmp" )
		mv "$privdir/feed-key.pem.tmp" "$privdir/feed-key.pem"
	fi
	# the DER form of an Ed25519 public key ends with the 32 raw key bytes
	public=$( { printf 'Ed'; keyid_bytes "$keyid"
		openssl pkey -in "$privdir/feed-key.pem" -pubout -outform DER | tail -c 32
	} | base64 -w0)
fi

[ ${#public} -eq 56 ] || fail "the public key line must be 56 base64 characters"
got=$(printf '%s' "$public" | base64 -d 2>/dev/null | od -An -v -tx1 | tr -d ' \n')
[ ${#got} -eq 84 ] || fail "the public key line does not decode to 42 bytes"
[ "$(echo "$got" | cut -c1-4)" = 4564 ] || fail "the public key is not an Ed25519 key (\"Ed\")"
[ "$(echo "$got" | cut -c5-20)" = "$keyid" ] ||
	fail "the public key's number $(echo "$got" | cut -c5-20) is not $keyid"

mkdir -p "$(dirname "$out")"
printf 'untrusted comment: Local build key\n%s\n' "$public" > "$out.tmp"
mv "$out.tmp" "$out"
