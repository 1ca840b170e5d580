# Functions with which the scripts of /etc/board.d describe the board.
# Every script brackets its declarations with board_config_update and
# board_config_flush; the description accumulates in /etc/board.json.

. /usr/share/libubox/jshn.sh
. /lib/functions/system.sh

CFG="${CFG:-/etc/board.json}"

json_select_object() {
	json_select "$1" 2>/dev/null || {
		json_add_object "$1"
		json_close_object
		json_select "$1"
	}
}

json_select_array() {
	json_select "$1" 2>/dev/null || {
		json_add_array "$1"
		json_close_array
		json_select "$1"
	}
}

board_config_update() {
	json_init
	[ -s "$CFG" ] && json_load "$(cat "$CFG")"

	json_select_object model
	json_add_string id "$(board_name)"
	[ -s /tmp/sysinfo/model ] && json_add_string name "$(cat /tmp/sysinfo/model)"
	json_select ..
}

# Written to a temporary file first so a failed dump never leaves a
# truncated description behind.
board_config_flush() {
	json_dump -i > "$CFG.tmp" && mv "$CFG.tmp" "$CFG"
}

# ucidef_set_interface NAME KEY VALUE [KEY VALUE]...
ucidef_set_interface() {
	local network="$1"
	shift

	[ -n "$network" ] || return 1

	json_select_object network
	json_select_object "$network"
	while [ $# -ge 2 ]; do
		json_add_string "$1" "$2"
		shift 2
	done
	json_select ..
	json_select ..
}

ucidef_set_interface_lan() {
	ucidef_set_interface lan ifname "$1" protocol "${2:-static}"
}

ucidef_set_interface_wan() {
	ucidef_set_interface wan ifname "$1" protocol "${2:-dhcp}"
}

ucidef_set_interfaces_lan_wan() {
	ucidef_set_interface_lan "$1"
	ucidef_set_interface_wan "$2"
}

ucidef_set_interface_macaddr() {
	ucidef_set_interface "$1" macaddr "$2"
}

# ucidef_add_switch NAME PORT...
# A PORT is "N:role" (a member port of the role's VLAN) or "N@device" (a
# CPU port attached to that network device; "Nt" forces it tagged, "Nu"
# untagged). VLANs are numbered from 1 in the order the roles first
# appear; a CPU port that carries more than one role is tagged in each.
ucidef_add_switch() {
	local name="$1"
	shift
	local port num role device need_tag want_untag
	local roles="" roles_ifname="" cpu_num="" cpu_device="" cpu_tag=0 cpu_untag=0

	json_select_object switch
	json_select_object "$name"
	json_add_boolean enable 1
	json_add_boolean reset 1

	json_select_array ports
	for port in "$@"; do
		case "$port" in
		[0-9]*:*)
			num="${port%%:*}"
			role="${port#*:}"
			role="${role%%:*}"
			case "$role" in
			''|*[!a-z0-9_]*)
				echo "ucidef_add_switch: bad role in port '$port'" >&2
				continue
				;;
			esac
			json_add_object
			json_add_int num "$num"
			json_add_string role "$role"
			json_close_object
			case " $roles " in
			*" $role "*) ;;
			*) roles="${roles:+$roles }$role" ;;
			esac
			eval "_switch_ports_$role=\"\${_switch_ports_$role:+\$_switch_ports_$role }$num\""
			;;
		[0-9]*@*)
			num="${port%%@*}"
			device="${port#*@}"
			need_tag=0
			want_untag=0
			case "$num" in
			*t) num="${num%t}"; need_tag=1 ;;
			*u) num="${num%u}"; want_untag=1 ;;
			esac
			json_add_object
			json_add_int num "$num"
			json_add_string device "$device"
			json_add_boolean need_tag "$need_tag"
			json_add_boolean want_untag "$want_untag"
			json_close_object
			cpu_num="$num"
			cpu_device="$device"
			cpu_tag="$need_tag"
			cpu_untag="$want_untag"
			;;
		*)
			echo "ucidef_add_switch: bad port '$port'" >&2
			;;
		esac
	done
	json_select ..

	local n_roles=0 vlan=0 ports ifname
	for role in $roles; do
		n_roles=$((n_roles + 1))
	done
	[ "$n_roles" -gt 1 ] && [ "$cpu_untag" != 1 ] && cpu_tag=1

	json_select_array roles
	for role in $roles; do
		vlan=$((vlan + 1))
		eval "ports=\"\$_switch_ports_$role\""
		unset "_switch_ports_$role"
		ifname="$cpu_device"
		if [ -n "$cpu_num" ]; then
			if [ "$cpu_tag" = 1 ]; then
				ports="$ports ${cpu_num}t"
				ifname="$cpu_device.$vlan"
			else
				ports="$ports $cpu_num"
			fi
		fi
		json_add_object
		json_add_string role "$role"
		json_add_string ports "$ports"
		[ -n "$ifname" ] && json_add_string device "$ifname"
		json_close_object
		roles_ifname="${roles_ifname:+$roles_ifname }$role=$ifname"
	done
	json_select ..

	json_select ..
	json_select ..

	local entry
	for entry in $roles_ifname; do
		role="${entry%%=*}"
		ifname="${entry#*=}"
		[ -n "$ifname" ] || continue
		case "$role" in
		lan) ucidef_set_interface_lan "$ifname" ;;
		wan) ucidef_set_interface_wan "$ifname" ;;
		*) ucidef_set_interface "$role" ifname "$ifname" protocol none ;;
		esac
	done
}
