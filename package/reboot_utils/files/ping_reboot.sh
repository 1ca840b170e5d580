#!/bin/sh
# One probe run of the watchdog rule named by $1 (a section of the package
# ping_reboot), started by cron once per interval: one echo request or one
# fetch of the rule's target. A success clears the rule's count; after
# `retry` failed runs in a row the rule's action fires: 1 reboots the device,
# 2 restarts a modem, anything else does nothing. The count lives in the
# rule's own section, so runs share no state but the configuration.

. /lib/functions/reboot_utils.sh

TAG=ping_reboot.sh
section=$1
# Each rule fetches into its own download file under its own lock, so that
# a slow target holds up no other rule; overlapping runs of one rule take
# turns. Section names hold only letters, digits and "_".
DOWNLOAD=/tmp/wget_check_file.$section
DOWNLOAD_LOCK=/var/lock/wget_check_file.$section.lock

log() {
	logger -t "$TAG" "$1"
}

get() {
	uci -q get "ping_reboot.$section.$1"
}

# A write that does not stick (a full /tmp, where the store keeps its
# changes) is logged: the count would never reach `retry` otherwise, and
# nothing else would say why the rule never acts.
set_option() {
	uci -q set "ping_reboot.$section.$1=$2"
	uci commit ping_reboot
	[ "$(get "$1")" = "$2" ] || log "Cannot store $1 '$2' of rule $section in the configuration"
}

# A stored count that is not a plain number (or too long to be one) counts
# as 0; leading zeros are no octal.
as_count() {
	local n=$1
	case "$n" in
	'' | *[!0-9]*) echo 0; return ;;
	esac
	n=${n#"${n%%[!0]*}"}
	[ ${#n} -le 9 ] || n=0
	echo "${n:-0}"
}

probe_ping() {
	ping -W "$time_out" -s "$packet_size" -q -c 1 -- "$host" >/dev/null 2>&1
}

# The fetch tool's -T bounds each read, not the whole fetch: a target that
# trickles would hold the run as long as it likes. So the fetch is ended
# once time_out seconds have gone by, and counts as failed then. (The
# shell reports the ending on standard error, which the caller discards.)
fetch() {
	local pid guard
	wget -q -T "$time_out" -O "$DOWNLOAD" -- "$host" >/dev/null 2>&1 &
	pid=$!
	(
		sleep "$time_out" &
		trap 'kill $! 2>/dev/null; exit 0' TERM
		wait
		kill -9 "$pid"
	) >/dev/null 2>&1 &
	guard=$!
	wait "$pid"
	[ $? -ne 137 ] || { rm -f -- "$DOWNLOAD"; return 1; }
	kill "$guard" 2>/dev/null
	wait "$guard"
	return 0
}

# Succeeds when the fetch left a non-empty download file. The file is made
# afresh by this run, exclusively, so a link planted under its name is never
# followed; whatever stands there is removed again at the end.
probe_wget() {
	mkdir -p "${DOWNLOAD_LOCK%/*}"
	(
		flock 8 || exit 1
		rm -f -- "$DOWNLOAD"
		(set -C; : >"$DOWNLOAD") 2>/dev/null &&
			[ -f "$DOWNLOAD" ] && [ ! -L "$DOWNLOAD" ] && [ -O "$DOWNLOAD" ] &&
			fetch 2>/dev/null
		[ -f "$DOWNLOAD" ] && [ ! -L "$DOWNLOAD" ] && [ -s "$DOWNLOAD" ]
		ok=$?
		rm -f -- "$DOWNLOAD"
		exit $ok
	) 8>"$DOWNLOAD_LOCK"
}

exec_action() {
	set_option current_try 0
	case "$action" in
	1)
		log "Rebooting router after $retry unsuccessful tries"
		reboot
		;;
	2)
		log "Restarting modem after $retry unsuccessful tries"
		reinit_modem "$modem"
		;;
	esac
}

enable=$(get enable)
time_out=$(get time_out)
retry=$(get retry)
host=$(get host)
action=$(get action)
current_try=$(get current_try)
packet_size=$(get packet_size)
modem=$(get modem)
type=$(get type)

[ "$enable" = 1 ] || exit 0

if [ -z "$modem" ]; then
	get_modem modem
	set_option modem "$modem"
fi

current_try=$(($(as_count "$current_try") + 1))
set_option current_try "$current_try"

case "$type" in
wget)
	what=wget probe=probe_wget
	success="Wget URL successful." failure="Can't wget URL."
	;;
*)
	what=ping probe=probe_ping
	success="Ping URL successful." failure="Can't ping URL."
	;;
esac

if $probe; then
	set_option current_try 0
	log "$success"
	exit 0
fi

log "$failure"
if [ "$current_try" -ge "$retry" ] 2>/dev/null; then
	exec_action
else
	log "Will be retrying $what"
fi
