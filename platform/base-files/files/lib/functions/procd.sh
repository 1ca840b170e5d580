# The shell side of procd: an init script describes its service with these
# functions, and the description goes to procd in one `ubus call service set`.
#
#   procd_open_instance [NAME]
#   procd_set_param command|env|respawn|file|stdout|stderr|term_timeout VALUE...
#   procd_append_param TYPE VALUE...
#   procd_close_instance
#   procd_add_reload_trigger PACKAGE...
#   procd_add_interface_trigger EVENT INTERFACE ACTION...
#   procd_add_config_trigger config.change PACKAGE ACTION...
#   procd_kill SERVICE [INSTANCE]; procd_running SERVICE [INSTANCE]

. /usr/share/libubox/jshn.sh

# procd runs a trigger's action this long after the event.
PROCD_RELOAD_DELAY=1000
# Defaults of `respawn` given without values; the first `service` section of
# the package `system` may set others.
PROCD_RESPAWN_THRESHOLD=3600
PROCD_RESPAWN_TIMEOUT=5
PROCD_RESPAWN_RETRY=5

_PROCD_PARAMS="command env respawn file stdout stderr term_timeout"
_procd_nl='
'

_procd_ubus() {
	ubus call service "$@"
}

procd_open_service() {
	_procd_service=$1
	_procd_triggers=""
	_procd_instance_count=0
	_procd_in_instance=""
	json_init
	json_add_string name "$1"
	[ -n "$2" ] && json_add_string script "$2"
	json_add_object instances
}

procd_open_instance() {
	_procd_instance_count=$((_procd_instance_count + 1))
	_procd_in_instance=${1:-instance$_procd_instance_count}
	local p
	for p in $_PROCD_PARAMS; do
		eval "_procd_p_$p=''; _procd_has_$p=''"
	done
}

_procd_check_param() {
	case " $_PROCD_PARAMS " in
	*" $1 "*) return 0 ;;
	esac
	echo "procd: unknown instance parameter '$1'" >&2
	return 1
}

# Each parameter is kept as its values, one a line, until the instance closes.
procd_set_param() {
	local type=$1
	shift
	_procd_check_param "$type" || return 1
	eval "_procd_p_$type=''; _procd_has_$type=1"
	procd_append_param "$type" "$@"
}

procd_append_param() {
	local type=$1 v cur
	shift
	_procd_check_param "$type" || return 1
	eval "_procd_has_$type=1; cur=\$_procd_p_$type"
	for v in "$@"; do
		cur="$cur$v$_procd_nl"
	done
	eval "_procd_p_$type=\$cur"
}

_procd_uci_default() {
	local v
	v=$(uci -q get "system.@service[0].$1" 2>/dev/null)
	case "$v" in
	'' | *[!0-9]*) echo "$2" ;;
	*) echo "$v" ;;
	esac
}

# Adds the lines of $2 as the strings of array $1.
_procd_add_lines() {
	local line
	json_add_array "$1"
	while IFS= read -r line; do
		json_add_string "" "$line"
	done <<LINES
$2
LINES
	json_close_array
}

_procd_emit_instance() {
	local line key cur
	json_add_object "$_procd_in_instance"
	_procd_add_lines command "${_procd_p_command%$_procd_nl}"
	if [ -n "$_procd_has_env" ]; then
		json_add_object env
		while IFS= read -r line; do
			[ -n "$line" ] || continue
			key=${line%%=*}
			[ "$key" != "$line" ] || continue
			json_add_string "$key" "${line#*=}"
		done <<LINES
$_procd_p_env
LINES
		json_close_object
	fi
	if [ -n "$_procd_has_respawn" ]; then
		# split into words, none taken as a file name pattern
		case $- in
		*f*) set -- $_procd_p_respawn ;;
		*) set -f; set -- $_procd_p_respawn; set +f ;;
		esac
		json_add_array respawn
		json_add_string "" "${1:-$(_procd_uci_default respawn_threshold $PROCD_RESPAWN_THRESHOLD)}"
		json_add_string "" "${2:-$(_procd_uci_default respawn_timeout $PROCD_RESPAWN_TIMEOUT)}"
		json_add_string "" "${3:-$(_procd_uci_default respawn_retry $PROCD_RESPAWN_RETRY)}"
		json_close_array
	fi
	[ -n "$_procd_has_file" ] && _procd_add_lines file "${_procd_p_file%$_procd_nl}"
	for key in stdout stderr term_timeout; do
		eval "[ -n \"\$_procd_has_$key\" ] || continue; cur=\$_procd_p_$key"
		cur=${cur%$_procd_nl}
		case "$cur" in
		'' | *[!0-9]*) echo "procd: $key wants a number, not '$cur'" >&2 ;;
		*) json_add_int "$key" "$cur" ;;
		esac
	done
	json_close_object
}

procd_close_instance() {
	[ -n "$_procd_in_instance" ] || return 1
	if [ -z "$_procd_p_command" ]; then
		echo "procd: instance $_procd_in_instance of $_procd_service has no command" >&2
		_procd_in_instance=""
		return 1
	fi
	_procd_emit_instance
	_procd_in_instance=""
}

procd_open_trigger() { :; }
procd_close_trigger() { :; }

# A trigger is kept as one line: TYPE MATCH ACTION... (tab separated).
_procd_add_trigger() {
	local type=$1 match=$2 line
	shift 2
	line="$type	$match"
	for a in "$@"; do
		line="$line	$a"
	done
	_procd_triggers="$_procd_triggers$line$_procd_nl"
}

procd_add_reload_trigger() {
	local pkg
	for pkg in "$@"; do
		_procd_add_trigger config.change "$pkg" "/etc/init.d/$_procd_service" reload
	done
}

procd_add_config_trigger() {
	local type=$1 pkg=$2
	shift 2
	_procd_add_trigger "$type" "$pkg" "$@"
}

procd_add_interface_trigger() {
	local event=$1 iface=$2
	shift 2
	[ $# -gt 0 ] || set -- "/etc/init.d/$_procd_service" reload
	_procd_add_trigger "$event" "$iface" "$@"
}

procd_add_interface_reload_trigger() {
	local iface
	for iface in "$@"; do
		procd_add_interface_trigger "interface.*" "$iface"
	done
}

_procd_emit_triggers() {
	local line type match key
	json_add_array triggers
	while IFS= read -r line; do
		[ -n "$line" ] || continue
		local IFS='	'
		# "interface.*" is an event type, not a file name pattern
		case $- in
		*f*) set -- $line ;;
		*) set -f; set -- $line; set +f ;;
		esac
		unset IFS
		type=$1 match=$2
		shift 2
		json_add_object ""
		json_add_string type "$type"
		if [ "$type" = config.change ]; then key=package; else key=interface; fi
		json_add_string "$key" "$match"
		json_add_array action
		for a in "$@"; do
			json_add_string "" "$a"
		done
		json_close_array
		json_add_int delay "$PROCD_RELOAD_DELAY"
		json_close_object
	done <<LINES
$_procd_triggers
LINES
	json_close_array
}

procd_close_service() {
	[ -n "$_procd_service" ] || return 1
	json_close_object
	_procd_emit_triggers
	_procd_service=""
	_procd_ubus set "$(json_dump)"
}

procd_kill() {
	json_init
	json_add_string name "$1"
	[ -n "$2" ] && json_add_string instance "$2"
	_procd_ubus delete "$(json_dump)" >/dev/null 2>&1
	return 0
}

# Succeeds while the service (or its one instance) has a running process.
procd_running() {
	local service=$1 instance=$2 reply inst running keys
	json_init
	json_add_string name "$service"
	reply=$(_procd_ubus list "$(json_dump)" 2>/dev/null) || return 1
	json_load "$reply" 2>/dev/null || return 1
	json_select "$service" 2>/dev/null || return 1
	json_select instances 2>/dev/null || return 1
	json_get_keys keys
	for inst in $keys; do
		[ -z "$instance" ] || [ "$inst" = "$instance" ] || continue
		json_select "$inst"
		json_get_var running running
		json_select ..
		[ "$running" = 1 ] && return 0
	done
	return 1
}
