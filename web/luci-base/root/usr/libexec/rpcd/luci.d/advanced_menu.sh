# The advanced menu: present while the flag exists (of any file type); the
# web framework's menu files and the network controller test the same path.
# Sourced by the `luci` plug-in.
more_methods="${more_methods}isAdvancedMenuEnabled {}
toggleAdvancedMenu {}
"

advanced_menu_flag=/var/advanced_menu

# True for anything at the path, a dangling link included.
advanced_menu_on() {
	[ -e "$advanced_menu_flag" ] || [ -L "$advanced_menu_flag" ]
}

m_isAdvancedMenuEnabled() {
	json_init
	if advanced_menu_on; then
		json_add_boolean result 1
	else
		json_add_boolean result 0
	fi
	json_dump
}

# /var is /tmp, which anyone may write: the flag is created only where nothing
# is (noclobber opens with O_EXCL, so a planted link is never followed), and
# removing it removes a link itself, never its target. A failure is the bus's
# error, not a reply of success; the menu caches go in any case.
m_toggleAdvancedMenu() {
	local ok=1
	if advanced_menu_on; then
		if [ -d "$advanced_menu_flag" ] && [ ! -L "$advanced_menu_flag" ]; then
			rmdir "$advanced_menu_flag" 2>/dev/null || ok=0
		else
			rm -f "$advanced_menu_flag" 2>/dev/null || ok=0
		fi
	else
		(set -C; : >"$advanced_menu_flag") 2>/dev/null || ok=0
	fi
	rm -rf /tmp/luci-* 2>/dev/null || ok=0
	[ "$ok" = 1 ] || fail 9
	json_init
	json_add_boolean result 1
	json_dump
}
