# Facts of logical interfaces, from the network daemon's interface dump. The
# dump is taken on the bus once, at the first question of a run, and the
# answers come from it (network_flush_cache takes it again).
#
#   network_get_ipaddr VAR IFACE      first IPv4 address
#   network_get_ipaddrs VAR IFACE     all IPv4 addresses
#   network_get_subnet VAR IFACE      first IPv4 address with prefix length
#   network_get_subnets VAR IFACE     all of them
#   network_get_ipaddr6 / network_get_ipaddrs6 / network_get_subnet6 / network_get_subnets6
#   network_get_device VAR IFACE      layer-3 device (while up)
#   network_get_physdev VAR IFACE     configured device
#   network_get_gateway VAR IFACE     default route's next hop
#   network_get_dnsserver VAR IFACE   DNS servers
#   network_get_protocol VAR IFACE
#   network_is_up IFACE

. /usr/share/libubox/jshn.sh

__network_cached=""

# The dump is read in a subshell of its own, which prints the facts as
# assignments of shell variables __net_<iface>_<fact> (uci interface names
# are shell names already); so the caller's own JSON (an init script that
# builds its registration while asking these questions) stays as it was.
__network_load() {
	[ -n "$__network_cached" ] && return 0
	__network_cached=1
	eval "$(__network_parse)"
}

__network_emit() {
	local q=\' v=$3
	v=${v//$q/$q\\$q$q}
	echo "__net_${1}_${2}='$v'"
}

__network_parse() {
	local dump keys k name v list idx fam i a m addrs t mk nh
	dump=$(ubus -t 5 call network.interface dump 2>/dev/null) || return 1
	json_load "$dump" 2>/dev/null || return 1
	json_select interface 2>/dev/null || return 1
	json_get_keys keys
	for k in $keys; do
		json_select "$k"
		json_get_var name interface
		case "$name" in
		'' | *[!A-Za-z0-9_]*) json_select ..; continue ;;
		esac
		json_get_var v up
		__network_emit "$name" up "$v"
		json_get_var v l3_device
		__network_emit "$name" l3 "$v"
		json_get_var v device
		__network_emit "$name" dev "$v"
		json_get_var v proto
		__network_emit "$name" proto "$v"
		for fam in 4 6; do
			list="" addrs=""
			if json_select "ipv$fam-address" 2>/dev/null; then
				json_get_keys idx
				for i in $idx; do
					json_select "$i"
					json_get_var a address
					json_get_var m mask
					json_select ..
					addrs="${addrs:+$addrs }$a"
					list="${list:+$list }$a/$m"
				done
				json_select ..
			fi
			__network_emit "$name" "addr$fam" "$addrs"
			__network_emit "$name" "subnet$fam" "$list"
		done
		v=""
		if json_select route 2>/dev/null; then
			json_get_keys idx
			for i in $idx; do
				json_select "$i"
				json_get_var t target
				json_get_var mk mask
				json_get_var nh nexthop
				json_select ..
				[ "$t" = 0.0.0.0 ] && [ "$mk" = 0 ] && [ -z "$v" ] && v=$nh
			done
			json_select ..
		fi
		__network_emit "$name" gw "$v"
		v=""
		if json_select dns-server 2>/dev/null; then
			json_get_keys idx
			for i in $idx; do
				json_get_var a "$i"
				v="${v:+$v }$a"
			done
			json_select ..
		fi
		__network_emit "$name" dns "$v"
		json_select ..
	done
}

network_flush_cache() {
	__network_cached=""
}

# __network_fact VAR IFACE FACT [first]
__network_fact() {
	local __var=$1 __iface=$2 __fact=$3 __v
	eval "$__var=''"
	case "$__iface" in
	'' | *[!A-Za-z0-9_]*) return 1 ;;
	esac
	__network_load
	eval "__v=\$__net_${__iface}_${__fact}"
	[ "$4" = first ] && __v=${__v%% *}
	eval "$__var=\$__v"
	[ -n "$__v" ]
}

network_get_ipaddr() { __network_fact "$1" "$2" addr4 first; }
network_get_ipaddrs() { __network_fact "$1" "$2" addr4; }
network_get_subnet() { __network_fact "$1" "$2" subnet4 first; }
network_get_subnets() { __network_fact "$1" "$2" subnet4; }
network_get_ipaddr6() { __network_fact "$1" "$2" addr6 first; }
network_get_ipaddrs6() { __network_fact "$1" "$2" addr6; }
network_get_subnet6() { __network_fact "$1" "$2" subnet6 first; }
network_get_subnets6() { __network_fact "$1" "$2" subnet6; }
network_get_device() { __network_fact "$1" "$2" l3; }
network_get_physdev() { __network_fact "$1" "$2" dev; }
network_get_gateway() { __network_fact "$1" "$2" gw; }
network_get_dnsserver() { __network_fact "$1" "$2" dns; }
network_get_protocol() { __network_fact "$1" "$2" proto; }

network_is_up() {
	local __up
	__network_fact __up "$1" up && [ "$__up" = 1 ]
}
