# Shell functions of the configuration store, for BusyBox ash and any POSIX sh.
#
# config_load PACKAGE reads a package into shell variables:
#   CONFIG_SECTIONS          section names, file order (unnamed ones as cfgXXXXXX)
#   CONFIG_<sec>_TYPE        section type
#   CONFIG_<sec>_<opt>       option value; for a list, its items joined by blanks
#   CONFIG_<sec>_<opt>_LENGTH, CONFIG_<sec>_<opt>_ITEM<n>   list items, from 1
# The package comes from `uci export`, whose output is these very shell
# commands (config, option, list) with every value in single quotes, so values
# with blanks, quotes and newlines arrive unchanged.
#
# UCI_CONFIG_DIR, when set, is the configuration directory passed to uci.

# Called for each section (with type and name), option and list item while a
# package loads; scripts may redefine them.
config_cb() { return 0; }
option_cb() { return 0; }
list_cb() { return 0; }
reset_cb() {
	config_cb() { return 0; }
	option_cb() { return 0; }
	list_cb() { return 0; }
}

# True when every argument is a shell variable name fragment.
_config_name_ok() {
	while [ "$#" -gt 0 ]; do
		case "$1" in
		"" | *[!A-Za-z0-9_]*) return 1 ;;
		esac
		shift
	done
	return 0
}

_uci() {
	uci ${UCI_CONFIG_DIR:+-c "$UCI_CONFIG_DIR"} "$@"
}

# append VAR VALUE [SEP]: VAR="$VAR${SEP}VALUE", SEP (a blank by default)
# only between two non-empty parts.
append() {
	_config_name_ok "$1" || return 1
	local __ap_sep="${3- }"
	eval "$1=\"\${$1:+\${$1}\${2:+\$__ap_sep}}\$2\""
}

# list_contains VAR WORD: true when WORD is one of VAR's blank-separated words.
list_contains() {
	_config_name_ok "$1" || return 1
	local __lc_val
	eval "__lc_val=\" \${$1} \""
	case "$__lc_val" in
	*" $2 "*) return 0 ;;
	esac
	return 1
}

# config_set SECTION OPTION VALUE
config_set() {
	_config_name_ok "$1" "$2" || return 1
	eval "CONFIG_${1}_${2}=\$3"
	append _CONFIG_VARS "CONFIG_${1}_${2}"
}

# config_get VAR SECTION OPTION [DEFAULT]: VAR gets the value, or DEFAULT
# when the option is missing or empty. config_get SECTION OPTION (no third
# word, or an empty one) prints the value instead.
config_get() {
	if [ -z "$3" ]; then
		_config_name_ok "$1" "$2" || return 1
		eval "printf '%s\n' \"\${CONFIG_${1}_${2}}\""
		return 0
	fi
	_config_name_ok "$1" "$2" "$3" || return 1
	eval "$1=\"\${CONFIG_${2}_${3}:-\$4}\""
}

# get_bool VALUE [DEFAULT]: prints 1 or 0 for the words of an on/off option,
# else DEFAULT.
get_bool() {
	case "$1" in
	1 | on | true | yes | enabled) printf '1' ;;
	0 | off | false | no | disabled) printf '0' ;;
	*) printf '%s' "$2" ;;
	esac
}

# config_get_bool VAR SECTION OPTION [DEFAULT]: 1 or 0, else DEFAULT. A
# missing or empty option takes DEFAULT, which is itself read as on/off word.
config_get_bool() {
	_config_name_ok "$1" || return 1
	local __gb_val
	config_get __gb_val "$2" "$3" "$4" || return 1
	case "$__gb_val" in
	1 | on | true | yes | enabled) __gb_val=1 ;;
	0 | off | false | no | disabled) __gb_val=0 ;;
	*) __gb_val="$4" ;;
	esac
	eval "$1=\$__gb_val"
}

# config_foreach FUNCTION [TYPE [ARGS...]]: FUNCTION SECTION ARGS... for each
# section (of TYPE, when given and not empty), in file order.
config_foreach() {
	local __cf_fn="$1" __cf_type __cf_section __cf_t
	[ "$#" -ge 1 ] && shift
	__cf_type="$1"
	[ "$#" -ge 1 ] && shift
	[ -n "$__cf_fn" ] || return 1
	for __cf_section in $CONFIG_SECTIONS; do
		if [ -n "$__cf_type" ]; then
			eval "__cf_t=\${CONFIG_${__cf_section}_TYPE}"
			[ "$__cf_t" = "$__cf_type" ] || continue
		fi
		"$__cf_fn" "$__cf_section" "$@"
	done
	return 0
}

# config_list_foreach SECTION OPTION FUNCTION [ARGS...]: FUNCTION ITEM ARGS...
# for each item of a list option. A plain option of that name is no list and
# calls nothing, as on the device.
config_list_foreach() {
	[ "$#" -ge 3 ] || return 0
	_config_name_ok "$1" "$2" || return 1
	local __lf_var="CONFIG_${1}_${2}" __lf_fn="$3" __lf_len __lf_i __lf_val
	shift 3
	eval "__lf_len=\${${__lf_var}_LENGTH:-}"
	[ -n "$__lf_len" ] || return 0
	__lf_i=1
	while [ "$__lf_i" -le "$__lf_len" ]; do
		eval "__lf_val=\${${__lf_var}_ITEM${__lf_i}}"
		"$__lf_fn" "$__lf_val" "$@"
		__lf_i=$((__lf_i + 1))
	done
}

# The statements of `uci export`, run by config_load.
package() { return 0; }

config() {
	_config_name_ok "$2" || return 1
	CONFIG_SECTION="$2"
	CONFIG_NUM_SECTIONS=$((CONFIG_NUM_SECTIONS + 1))
	append CONFIG_SECTIONS "$2"
	config_set "$2" TYPE "$1"
	config_cb "$1" "$2"
}

option() {
	[ -n "$CONFIG_SECTION" ] || return 1
	config_set "$CONFIG_SECTION" "$1" "$2" || return 1
	option_cb "$1" "$2"
}

list() {
	[ -n "$CONFIG_SECTION" ] || return 1
	_config_name_ok "$1" || return 1
	local _list_len _list_joined
	eval "_list_len=\${CONFIG_${CONFIG_SECTION}_${1}_LENGTH:-0}"
	_list_len=$((_list_len + 1))
	config_set "$CONFIG_SECTION" "${1}_ITEM${_list_len}" "$2"
	config_set "$CONFIG_SECTION" "${1}_LENGTH" "$_list_len"
	eval "_list_joined=\${CONFIG_${CONFIG_SECTION}_${1}:-}"
	[ "$_list_len" -gt 1 ] || _list_joined=
	append _list_joined "$2"
	config_set "$CONFIG_SECTION" "$1" "$_list_joined"
	list_cb "$1" "$2"
}

# uci_load PACKAGE: the package (with its pending changes) into CONFIG_
# variables; the previous package's variables are dropped first.
uci_load() {
	local _v _load_data _load_ret
	for _v in $_CONFIG_VARS; do
		unset "$_v"
	done
	_CONFIG_VARS=
	CONFIG_SECTIONS=
	CONFIG_NUM_SECTIONS=0
	CONFIG_SECTION=
	_load_data="$(_uci -n export "$1" 2>/dev/null)"
	_load_ret=$?
	if [ "$_load_ret" -eq 0 ] && [ -n "$_load_data" ]; then
		eval "$_load_data"
	fi
	[ -z "$CONFIG_SECTION" ] || config_cb
	return "$_load_ret"
}

config_load() {
	uci_load "$@"
}

# The uci command for scripts; each prints nothing on failure and returns
# uci's status.

# uci_set PACKAGE SECTION OPTION VALUE
uci_set() {
	_uci -q set "$1.$2.$3=$4"
}

# uci_get PACKAGE [SECTION [OPTION [DEFAULT]]]: prints the value, or DEFAULT.
uci_get() {
	local _uci_get_val _uci_get_ret
	_uci_get_val="$(_uci -q get "$1${2:+.$2}${3:+.$3}")"
	_uci_get_ret=$?
	if [ "$_uci_get_ret" -ne 0 ] || [ -z "$_uci_get_val" ]; then
		[ "$#" -ge 4 ] && { printf '%s\n' "$4"; return 0; }
	fi
	[ "$_uci_get_ret" -eq 0 ] && printf '%s\n' "$_uci_get_val"
	return "$_uci_get_ret"
}

# uci_add PACKAGE TYPE [NAME]: a new section; CONFIG_SECTION gets its name.
uci_add() {
	if [ -n "$3" ]; then
		_uci -q set "$1.$3=$2" || return $?
		CONFIG_SECTION="$3"
	else
		CONFIG_SECTION="$(_uci -q add "$1" "$2")" || return $?
	fi
}

# uci_add_list PACKAGE SECTION OPTION VALUE
uci_add_list() {
	_uci -q add_list "$1.$2.$3=$4"
}

# uci_remove_list PACKAGE SECTION OPTION VALUE
uci_remove_list() {
	_uci -q del_list "$1.$2.$3=$4"
}

# uci_remove PACKAGE SECTION [OPTION]
uci_remove() {
	_uci -q delete "$1.$2${3:+.$3}"
}

# uci_rename PACKAGE SECTION [OPTION] NAME
uci_rename() {
	if [ "$#" -ge 4 ]; then
		_uci -q rename "$1.$2.$3=$4"
	else
		_uci -q rename "$1.$2=$3"
	fi
}

# uci_commit [PACKAGE]
uci_commit() {
	_uci -q commit ${1:+"$1"}
}

# uci_revert PACKAGE [SECTION [OPTION]]
uci_revert() {
	_uci -q revert "$1${2:+.$2}${3:+.$3}"
}
