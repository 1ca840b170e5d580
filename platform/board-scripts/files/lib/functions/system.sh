# MAC address and board name helpers of the board scripts.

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
