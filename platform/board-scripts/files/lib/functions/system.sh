# MAC address and factory-data helpers of the board scripts.

# board_name: the board's first compatible entry, as early boot recorded it.
type board_name >/dev/null 2>&1 || board_name() {
	[ -e /tmp/sysinfo/board_name ] && cat /tmp/sysinfo/board_name || echo generic
}

# macaddr_add MAC N: MAC with N added to its last three bytes as one
# number modulo 2^24; the first three bytes (the vendor's) never change.
macaddr_add() {
	local mac="$1" incr="$2"
	local oui="${mac%:*:*:*}" nic="${mac#*:*:*:}"
	local n

	case "$mac" in
	[0-9a-fA-F][0-9a-fA-F]:[0-9a-fA-F][0-9a-fA-F]:[0-9a-fA-F][0-9a-fA-F]:[0-9a-fA-F][0-9a-fA-F]:[0-9a-fA-F][0-9a-fA-F]:[0-9a-fA-F][0-9a-fA-F]) ;;
	*) return 1 ;;
	esac
	case "$incr" in
	''|*[!0-9-]*) return 1 ;;
	esac
	n=$(( (0x${nic//:/} + incr) & 0xffffff ))
	printf '%s:%02x:%02x:%02x\n' "$oui" $((n >> 16)) $(((n >> 8) & 0xff)) $((n & 0xff))
}

# macaddr_add_last_byte MAC N: N added to the last byte alone, modulo 256,
# as the kernel applies an mtd-mac-address increment.
macaddr_add_last_byte() {
	local mac="$1" incr="$2"

	macaddr_add "$mac" 0 >/dev/null || return 1
	printf '%s:%02x\n' "${mac%:*}" $(( (0x${mac##*:} + incr) & 0xff ))
}

# macaddr_valid MAC: a unicast address that is not all zero.
macaddr_valid() {
	local mac="$1"

	macaddr_add "$mac" 0 >/dev/null || return 1
	[ "$mac" != "00:00:00:00:00:00" ] || return 1
	[ $(( 0x${mac%%:*} & 1 )) -eq 0 ]
}

# mtd_get_mac_binary_dev DEVICE OFFSET: the six bytes at OFFSET of a
# partition device as a lower-case colon-separated address.
mtd_get_mac_binary_dev() {
	local dev="$1" offset="$2"

	[ -r "$dev" ] || return 1
	hexdump -v -n 6 -s "$offset" -e '5/1 "%02x:" 1/1 "%02x"' "$dev" 2>/dev/null
}
