#!/bin/sh
# feed-key.sh OUT KEYID PRIVDIR SETTING
# Writes the package feed's public key file OUT in the signature tool's
# format: a comment line, then base64 of "Ed", the 8-byte key number and the
# 32-byte Ed25519 public key. SETTING holds the public key's base64 line, or
# nothing: then a development key pair with key number KEYID is made once in
# PRIVDIR and its public half written. The private half, PRIVDIR/feed-key.sec,
# is in the same tool's secret-key format (unencrypted), so the tool signs
# package indexes with it as it is.
set -eu
out="$1"
keyid="$2"
privdir="$3"
public=$(cat "$4")
secret="$privdir/feed-key.sec"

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

# The secret key record: "Ed", "BK" (its passphrase function), 0 rounds
# (no passphrase), 16 bytes of salt, the first 8 bytes of the SHA-512 of
# the secret key, the key number, then the 64-byte secret key (the 32-byte
# seed and the 32-byte public key).
make_secret() {
	local pem="$privdir/feed-key.pem" tmp="$privdir/new"
	rm -rf "$tmp"
	mkdir "$tmp"
	# a tree made before keeps its key: the earlier PEM form is converted
	if [ ! -s "$pem" ]; then
		pem="$tmp/key.pem"
		openssl genpkey -algorithm ed25519 -out "$pem"
	fi
	# the DER forms of an Ed25519 key end with its 32 raw bytes
	openssl pkey -in "$pem" -outform DER | tail -c 32 > "$tmp/seckey"
	openssl pkey -in "$pem" -pubout -outform DER | tail -c 32 >> "$tmp/seckey"
	[ "$(wc -c < "$tmp/seckey")" -eq 64 ] || fail "openssl gave no Ed25519 key"
	{
		printf 'EdBK\0\0\0\0'
		openssl rand 16
		openssl dgst -sha512 -binary "$tmp/seckey" | head -c 8
		keyid_bytes "$keyid"
		cat "$tmp/seckey"
	} > "$tmp/record"
	printf 'untrusted comment: Local build key, private half\n%s\n' \
		"$(base64 -w0 < "$tmp/record")" > "$tmp/feed-key.sec"
	mv "$tmp/feed-key.sec" "$secret"
	rm -rf "$tmp" "$privdir/feed-key.pem"
}

if [ -z "$public" ]; then
	command -v openssl >/dev/null || fail "openssl is needed to make a development key"
	( umask 077; mkdir -p "$privdir" )
	chmod 700 "$privdir"
	if [ ! -s "$secret" ]; then
		( umask 077; make_secret )
		echo "feed-key: made a development key pair for this build tree ($secret);" \
			"a release build must be given the release key's public half" >&2
	fi
	record=$(sed -n 2p "$secret" | base64 -d | od -An -v -tx1 | tr -d ' \n')
	[ ${#record} -eq 208 ] || fail "$secret is not a secret key of the signature tool"
	[ "$(echo "$record" | cut -c65-80)" = "$keyid" ] ||
		fail "$secret has key number $(echo "$record" | cut -c65-80), not $keyid"
	public=$( { printf 'Ed'; keyid_bytes "$keyid"
		sed -n 2p "$secret" | base64 -d | tail -c 32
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
