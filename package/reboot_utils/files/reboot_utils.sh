# Shell functions of the network watchdog, shared by the probe, the modem
# restart script and the two services that schedule them from cron.

. /usr/share/libubox/jshn.sh

# --------------------------------------------------------------------------
# Modem choice and restart through the modem manager (bus object gsmd)
# --------------------------------------------------------------------------

BOARD_JSON=/etc/board.json

# json_each_key FUNC: calls FUNC KEY for each member of the selected
# container, in order, until FUNC returns non-zero. The key list joins the
# keys with blanks, so a blank in it either ends a key or belongs to one:
# the longest run of words that names a member is taken as the key, always
# as one word and never expanded.
json_each_key() {
	local __jk_fn=$1 __jk_rest __jk_try __jk_key __jk_type
	json_get_keys __jk_rest
	while [ -n "$__jk_rest" ]; do
		__jk_try=$__jk_rest __jk_key=
		while :; do
			if json_get_type __jk_type "$__jk_try"; then
				__jk_key=$__jk_try
				break
			fi
			case "$__jk_try" in
			*" "*) __jk_try=${__jk_try% *} ;;
			*) break ;;
			esac
		done
		if [ -z "$__jk_key" ]; then
			# no member starts here: a word of no key, passed over
			case "$__jk_rest" in
			*" "*) __jk_rest=${__jk_rest#* } ;;
			*) __jk_rest= ;;
			esac
			continue
		fi
		"$__jk_fn" "$__jk_key" || return 0
		__jk_rest=${__jk_rest#"$__jk_key"}
		__jk_rest=${__jk_rest# }
	done
}

# modem_entry_id VAR KEY: VAR gets the string member `id` of the selected
# container's entry KEY; an entry that is no object, or whose id is no
# string (an object's id would read as jshn's own name for it), gives "".
modem_entry_id() {
	local __me_type
	eval "$1="
	json_select "$2" 2>/dev/null || return 1
	json_get_type __me_type id
	[ "$__me_type" = string ] && json_get_var "$1" id
	return 0
}

# get_modem VAR: VAR gets the id of the modem to restart: the board's primary
# modem, else its last built-in one, else the first that gsmd lists, else "".
# A member counts as set when its text is not empty, so false ("0") does
# and null does not.
get_modem() {
	local __gm_var=$1 __gm_chosen= __gm_candidate=

	# One board entry; returns 1 (stop) at a primary modem.
	get_modem_board() {
		local __gm_id __gm_builtin __gm_primary
		modem_entry_id __gm_id "$1" || return 0
		json_get_var __gm_builtin builtin
		json_get_var __gm_primary primary
		json_select ..
		[ -n "$__gm_builtin" ] && [ -n "$__gm_id" ] && __gm_candidate=$__gm_id
		if [ -n "$__gm_primary" ] && [ -n "$__gm_id" ]; then
			__gm_chosen=$__gm_id
			return 1
		fi
		return 0
	}
	# Only gsmd's first entry counts, whatever it holds.
	get_modem_gsmd() {
		modem_entry_id __gm_chosen "$1" && json_select ..
		return 1
	}

	if json_load_file "$BOARD_JSON" 2>/dev/null && json_select modems 2>/dev/null; then
		json_each_key get_modem_board
	fi
	[ -n "$__gm_chosen" ] || __gm_chosen=$__gm_candidate

	if [ -z "$__gm_chosen" ] &&
		json_load "$(ubus call gsmd get_modems 2>/dev/null)" 2>/dev/null &&
		json_select modems 2>/dev/null; then
		json_each_key get_modem_gsmd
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
# The edit's files sit beside the crontab directory, where cron does not look
# for tables, on the same file system, so that the new table takes the old
# one's place at once and cron never reads half of it.
CRONTAB_WORK=${CRONTAB%/*}.${CRONTAB##*/}
# Rounds an edit starts over because another writer changed the table: a
# writer that appends every few milliseconds holds it up for that long.
CRONTAB_ROUNDS=300

# The table's identity, size and modification time: a change means another
# writer touched it.
crontab_stamp() {
	stat -c '%d %i %s %y' "$1" 2>/dev/null
}

crontab_refuse() {
	logger -s -t "${TAG:-crontab}" "Cannot edit $CRONTAB: $1; the table stays as it was"
}

# crontab_kept SOURCE...: the lines of each SOURCE ("FILE", or "FILE@OFFSET"
# for the part of FILE after OFFSET bytes) that do not hold MARK.
crontab_kept() {
	local src
	for src; do
		case "$src" in
		*@*) tail -c "+$((${src##*@} + 1))" "${src%@*}" | grep -vF -e "$mark" ;;
		*) grep -vF -e "$mark" "$src" ;;
		esac
		# 1: no line left, which is fine; above: the source was not read
		[ $? -le 1 ] || return 1
	done
}

# crontab_write OUT SOURCE...: OUT gets the kept lines of the sources, then
# LINES. Ends 0 only when OUT holds exactly that and is flushed: grep's
# status says nothing about its output (a full file system still gives 0),
# so the written table is read back against what was meant.
crontab_write() {
	local out=$1
	shift
	crontab_kept "$@" >"$out" && printf '%s' "$lines" >>"$out" &&
		{ crontab_kept "$@" && printf '%s' "$lines"; } | cmp -s - "$out" &&
		sync -- "$out"
}

# crontab_round: one attempt. 0 done, 1 failed (message given), 2 the table
# changed under the edit: start over. LATE names the part of the previous
# round's table that another writer appended after that round's rename.
crontab_round() {
	local snap tmp stamp mode owner
	tmp=$(mktemp "$CRONTAB_WORK.XXXXXX") || { crontab_refuse "no room for the new table"; return 1; }
	if [ ! -e "$CRONTAB" ]; then
		[ -n "$lines$late" ] || { rm -f "$tmp"; return 0; }
		crontab_write "$tmp" ${late:+"$late"} ||
			{ rm -f "$tmp"; crontab_refuse "the new table could not be written in full"; return 1; }
		chmod 0644 "$tmp"
		# A link fails where a table has appeared meanwhile.
		ln "$tmp" "$CRONTAB" 2>/dev/null || { rm -f "$tmp"; return 2; }
		rm -f "$tmp"
		late=
		return 0
	fi

	# A second name for the old table: it stays readable, and shows what
	# others write into it, also after the new one has taken its place.
	snap=$(mktemp -u "$CRONTAB_WORK.XXXXXX") && ln "$CRONTAB" "$snap" 2>/dev/null ||
		{ rm -f "$tmp"; [ -e "$CRONTAB" ] || return 2; crontab_refuse "cannot link the old table"; return 1; }
	stamp=$(crontab_stamp "$snap")
	mode=$(stat -c %a "$snap") && owner=$(stat -c %u:%g "$snap") &&
		chmod "$mode" "$tmp" && chown "$owner" "$tmp" ||
		{ rm -f "$tmp" "$snap"; crontab_refuse "cannot keep the table's mode and owner"; return 1; }
	if ! crontab_write "$tmp" "$snap" ${late:+"$late"}; then
		rm -f "$tmp"
		if [ "$(crontab_stamp "$snap")" != "$stamp" ]; then
			rm -f "$snap"
			return 2
		fi
		rm -f "$snap"
		crontab_refuse "the new table could not be written in full"
		return 1
	fi
	# Changed since it was read (appended to, or replaced by another
	# writer's rename): start over from what is there now.
	if [ ! "$CRONTAB" -ef "$snap" ] || [ "$(crontab_stamp "$snap")" != "$stamp" ]; then
		rm -f "$tmp" "$snap"
		return 2
	fi
	mv -f "$tmp" "$CRONTAB" || { rm -f "$tmp" "$snap"; crontab_refuse "cannot replace the table"; return 1; }
	# A writer that opened the old table just before the rename writes into
	# it afterwards: what it added goes into the next round.
	[ -n "$late" ] && rm -f "${late%@*}"
	late=
	if [ "$(crontab_stamp "$snap")" != "$stamp" ]; then
		late="$snap@$(echo "$stamp" | cut -d' ' -f3)"
		return 2
	fi
	rm -f "$snap"
	return 0
}

# crontab_own_lines MARK LINES: drops every line of the crontab that holds
# MARK (a fixed string) and appends LINES (each ending in a newline); the
# other lines stay as they are, as do the table's mode and owner. The old
# table is replaced only by a new one written in full; when that cannot be
# done the failure is logged and the status is 1. A table that another
# writer changes meanwhile is edited again from what it holds then.
crontab_own_lines() {
	local mark=$1 lines=$2
	# (in a subshell: a failed redirection of ":" ends the shell it runs in)
	if ! (mkdir -p "${CRONTAB_LOCK%/*}" && : >>"$CRONTAB_LOCK") 2>/dev/null; then
		crontab_refuse "cannot create the lock $CRONTAB_LOCK"
		return 1
	fi
	(
		flock 9 || { crontab_refuse "cannot take the lock $CRONTAB_LOCK"; exit 1; }
		# Whatever an edit killed part-way left behind.
		rm -f "$CRONTAB_WORK".??????
		late= round=0
		while :; do
			crontab_round
			case $? in
			0) exit 0 ;;
			1) [ -z "$late" ] || rm -f "${late%@*}"; exit 1 ;;
			esac
			round=$((round + 1))
			if [ "$round" -ge "$CRONTAB_ROUNDS" ]; then
				[ -z "$late" ] || rm -f "${late%@*}"
				crontab_refuse "it kept changing under the edit"
				exit 1
			fi
		done
	) 9>"$CRONTAB_LOCK"
}

# fail_at_exit: the service's command ends with status 1, after the rest of
# it has run (so that procd still learns of the service and its trigger).
fail_at_exit() {
	trap 'exit 1' EXIT
}
