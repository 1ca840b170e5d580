# Shell functions of the network watchdog, shared by the probe, the modem
# restart script and the two services that schedule them from cron.

. /usr/share/libubox/jshn.sh

# --------------------------------------------------------------------------
# Modem choice and restart through the modem manager (bus object gsmd)
# --------------------------------------------------------------------------

BOARD_JSON=/etc/board.json

# get_modem VAR: VAR gets the id of the modem to restart: the board's primary
# modem, else its last built-in one, else the first that gsmd lists, else "".
# A member counts as set when its text is not empty, so false ("0") does
# and null does not.
get_modem() {
	local __gm_var=$1 __gm_keys __gm_k __gm_id __gm_builtin __gm_primary
	local __gm_chosen= __gm_candidate=

	if json_load_file "$BOARD_JSON" 2>/dev/null && json_select modems 2>/dev/null; then
		json_get_keys __gm_keys
		for __gm_k in $__gm_keys; do
			json_select "$__gm_k" 2>/dev/null || continue
			json_get_var __gm_id id
			json_get_var __gm_builtin builtin
			json_get_var __gm_primary primary
			json_select ..
			[ -n "$__gm_builtin" ] && [ -n "$__gm_id" ] && __gm_candidate=$__gm_id
			if [ -n "$__gm_primary" ] && [ -n "$__gm_id" ]; then
				__gm_chosen=$__gm_id
				break
			fi
		done
	fi
	[ -n "$__gm_chosen" ] || __gm_chosen=$__gm_candidate

	if [ -z "$__gm_chosen" ] &&
		json_load "$(ubus call gsmd get_modems 2>/dev/null)" 2>/dev/null &&
		json_select modems 2>/dev/null; then
		json_get_keys __gm_keys
		for __gm_k in $__gm_keys; do
			json_select "$__gm_k" 2>/dev/null || break
			json_get_var __gm_chosen id
			break
		done
	fi
	json_cleanup
	eval "$__gm_var=\$__gm_chosen"
}

# reinit_modem ID: asks the modem manager to restart modem ID (possibly
# empty). Nobody waits on the outcome: without gsmd this does nothing.
reinit_modem() {
	json_init
	json_add_string id "$1"
	ubus call gsmd reinit_modems "$(json_dump)" >/dev/null 2>&1
	json_cleanup
}

# --------------------------------------------------------------------------
# The root crontab, shared by both services and the administrator's own lines
# --------------------------------------------------------------------------

CRONTAB=/etc/crontabs/root
# Every edit of the crontab by either service holds this lock, so that a line
# one service adds is never lost to the other's rewrite.
CRONTAB_LOCK=/var/lock/crontabs_root.lock

# crontab_own_lines MARK LINES: drops every line of the crontab that holds
# MARK (a fixed string) and appends LINES (each ending in a newline). The new
# file is made beside the crontab directory, where cron does not look for
# tables, and takes the old one's place at once, so cron never reads half
# of it.
crontab_own_lines() {
	mkdir -p "${CRONTAB_LOCK%/*}"
	(
		flock 9 || exit 1
		if [ -f "$CRONTAB" ]; then
			tmp=$(mktemp "${CRONTAB%/*}.${CRONTAB##*/}.XXXXXX") || exit 1
			grep -vF -e "$1" "$CRONTAB" >"$tmp"
			# 1: no line left, which is fine; anything above: keep the old file
			if [ $? -gt 1 ] || ! printf '%s' "$2" >>"$tmp"; then
				rm -f "$tmp"
				exit 1
			fi
			mv -f "$tmp" "$CRONTAB"
		elif [ -n "$2" ]; then
			mkdir -p "${CRONTAB%/*}"
			printf '%s' "$2" >"$CRONTAB"
		fi
	) 9>"$CRONTAB_LOCK"
}
