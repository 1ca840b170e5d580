# Shell functions for reading and writing JSON documents (BusyBox ash, POSIX sh).
#
# The document lives in exported shell variables so that `jshn -w` (run by
# json_dump) can see it. Each object or array C has
#   C_t       "object" or "array"
#   C_p       the enclosing container ("" for the root)
#   C_n       the number of members
#   C_<i>k    the key of member i (1, 2, ...; for arrays the index)
#   C_<i>t    its type: string int double boolean null object array
#   C_<i>v    its value; for an object or array, the container's name
# Members are kept in document order. JSON_CUR names the selected
# container, JSON_ROOT the top one.

JSHN="${JSHN:-jshn}"

_json_set() {
	eval "$1=\$2"
	export "$1"
}

_json_new_container() {
	# $1 type, $2 parent; the new name is left in _json_id
	JSON_SEQ=$((${JSON_SEQ:-0} + 1))
	_json_id="J_$JSON_SEQ"
	_json_set "${_json_id}_t" "$1"
	_json_set "${_json_id}_p" "$2"
	_json_set "${_json_id}_n" 0
	JSON_ALL="$JSON_ALL $_json_id"
}

_json_clear() {
	local c n i
	for c in $JSON_ALL; do
		eval "n=\${${c}_n:-0}"
		i=1
		while [ "$i" -le "$n" ]; do
			unset "${c}_${i}k" "${c}_${i}t" "${c}_${i}v"
			i=$((i + 1))
		done
		unset "${c}_t" "${c}_p" "${c}_n"
	done
	JSON_ALL=
	JSON_SEQ=0
}

# Index of member $2 of container $1 in _json_idx (empty when absent).
_json_find() {
	local n i k
	_json_idx=
	eval "n=\${${1}_n:-0}"
	i=1
	while [ "$i" -le "$n" ]; do
		eval "k=\${${1}_${i}k}"
		if [ "$k" = "$2" ]; then
			_json_idx=$i
			return 0
		fi
		i=$((i + 1))
	done
	return 1
}

# _json_add TYPE KEY VALUE: adds a member to the selected container; a key
# an object already has is given the new value in its old place.
_json_add() {
	local c="$JSON_CUR" t n i
	[ -n "$c" ] || json_init
	c="$JSON_CUR"
	eval "t=\${${c}_t}"
	i=
	if [ "$t" = object ]; then
		_json_find "$c" "$2" && i=$_json_idx
	fi
	if [ -z "$i" ]; then
		eval "n=\${${c}_n:-0}"
		i=$((n + 1))
		_json_set "${c}_n" "$i"
		if [ "$t" = array ]; then
			_json_set "${c}_${i}k" "$i"
		else
			_json_set "${c}_${i}k" "$2"
		fi
	fi
	_json_set "${c}_${i}t" "$1"
	_json_set "${c}_${i}v" "$3"
}

json_init() {
	_json_clear
	_json_new_container object ""
	JSON_ROOT=$_json_id
	JSON_CUR=$_json_id
	export JSON_ROOT
}

json_cleanup() {
	_json_clear
	JSON_ROOT=
	JSON_CUR=
	export JSON_ROOT
}

json_add_string() {
	_json_add string "$1" "$2"
}

json_add_int() {
	_json_add int "$1" "$2"
}

json_add_double() {
	_json_add double "$1" "$2"
}

json_add_boolean() {
	case "$2" in
	1|true) _json_add boolean "$1" 1 ;;
	*) _json_add boolean "$1" 0 ;;
	esac
}

json_add_null() {
	_json_add null "$1" ""
}

_json_open() {
	[ -n "$JSON_CUR" ] || json_init
	local parent="$JSON_CUR"
	_json_new_container "$1" "$parent"
	local child=$_json_id
	_json_add "$1" "$2" "$child"
	JSON_CUR=$child
}

json_add_object() {
	_json_open object "$1"
}

json_add_array() {
	_json_open array "$1"
}

_json_close() {
	local p
	[ -n "$JSON_CUR" ] || return 1
	eval "p=\${${JSON_CUR}_p}"
	[ -n "$p" ] || return 1
	JSON_CUR=$p
}

json_close_object() {
	_json_close
}

json_close_array() {
	_json_close
}

# json_load TEXT / json_load_file FILE: replace the document. Text that is
# not a JSON object leaves the current document as it was.
json_load() {
	local _json_script
	_json_script="$("$JSHN" -r "$1")" || return 1
	eval "$_json_script"
	JSON_CUR=$JSON_ROOT
}

json_load_file() {
	local _json_script
	_json_script="$("$JSHN" -R "$1")" || return 1
	eval "$_json_script"
	JSON_CUR=$JSON_ROOT
}

json_dump() {
	"$JSHN" "$@" -w
}

# json_get_var VAR KEY [DEFAULT]: the value of member KEY of the selected
# container; for an object or array, its container name.
json_get_var() {
	local _json_v
	if _json_find "$JSON_CUR" "$2"; then
		eval "_json_v=\${${JSON_CUR}_${_json_idx}v}"
		eval "$1=\$_json_v"
		return 0
	fi
	eval "$1=\$3"
	return 1
}

# json_get_vars KEY[:DEFAULT]...: each into the variable of the same name.
json_get_vars() {
	local _json_k _json_d
	for _json_k in "$@"; do
		case "$_json_k" in
		*:*) _json_d="${_json_k#*:}"; _json_k="${_json_k%%:*}" ;;
		*) _json_d= ;;
		esac
		json_get_var "$_json_k" "$_json_k" "$_json_d"
	done
}

json_get_type() {
	local _json_t
	if _json_find "$JSON_CUR" "$2"; then
		eval "_json_t=\${${JSON_CUR}_${_json_idx}t}"
		eval "$1=\$_json_t"
		return 0
	fi
	eval "$1="
	return 1
}

json_is_a() {
	local _json_type
	json_get_type _json_type "$1" || return 1
	[ "$_json_type" = "$2" ]
}

# Container of member $1 of the selected one in _json_id (the selected one
# itself when $1 is empty).
_json_container_of() {
	local t
	if [ -z "$1" ]; then
		_json_id=$JSON_CUR
		return 0
	fi
	_json_find "$JSON_CUR" "$1" || return 1
	eval "t=\${${JSON_CUR}_${_json_idx}t}"
	case "$t" in
	object|array) eval "_json_id=\${${JSON_CUR}_${_json_idx}v}" ;;
	*) return 1 ;;
	esac
}

# _json_list VAR KEY k|v: keys or values of a container, blank-separated.
_json_list() {
	local _json_out= _json_n _json_i _json_x
	if ! _json_container_of "$2"; then
		eval "$1="
		return 1
	fi
	eval "_json_n=\${${_json_id}_n:-0}"
	_json_i=1
	while [ "$_json_i" -le "$_json_n" ]; do
		eval "_json_x=\${${_json_id}_${_json_i}$3}"
		_json_out="${_json_out:+$_json_out }$_json_x"
		_json_i=$((_json_i + 1))
	done
	eval "$1=\$_json_out"
}

json_get_keys() {
	_json_list "$1" "$2" k
}

json_get_values() {
	_json_list "$1" "$2" v
}

# json_select KEY: select member KEY (an object or array); "..": the
# enclosing container; no KEY: the top.
json_select() {
	local target="$1"
	if [ -z "$target" ]; then
		JSON_CUR=$JSON_ROOT
		return 0
	fi
	if [ "$target" = ".." ]; then
		_json_close
		return $?
	fi
	if _json_container_of "$target"; then
		JSON_CUR=$_json_id
		return 0
	fi
	echo "WARNING: Variable '$target' does not exist or is not an array/object" >&2
	return 1
}

# json_for_each_item FUNC KEY [ARGS...]: calls FUNC VALUE ITEMKEY ARGS for
# each member of container KEY, in order, with that container selected.
# Members that are objects or arrays pass their container name as VALUE.
json_for_each_item() {
	local _json_fn="$1" _json_key="$2" _json_keys _json_k _json_val
	shift 2
	json_select "$_json_key" 2>/dev/null || return 1
	json_get_keys _json_keys
	for _json_k in $_json_keys; do
		json_get_var _json_val "$_json_k"
		"$_json_fn" "$_json_val" "$_json_k" "$@"
	done
	json_select ..
}
