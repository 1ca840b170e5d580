# The image's system and time defaults, written into fresh `system` packages
# by /bin/config_generate. The image has no zone database, so the POSIX
# time zone string rules; zonename is what the web interface shows.

generate_static_system() {
	uci -q batch >/dev/null <<-EOF
		add system system
		set system.@system[-1].hostname='Vamo'
		set system.@system[-1].timezone='IST-5:30'
		set system.@system[-1].zonename='Asia/Kolkata'
		set system.@system[-1].ttylogin='1'
		set system.@system[-1].log_size='64'
		set system.@system[-1].urandom_seed='0'
		delete system.ntp
		set system.ntp='timeserver'
		set system.ntp.enabled='1'
		set system.ntp.enable_server='0'
		add_list system.ntp.server='0.in.pool.ntp.org'
		add_list system.ntp.server='1.in.pool.ntp.org'
		add_list system.ntp.server='2.in.pool.ntp.org'
		add_list system.ntp.server='3.in.pool.ntp.org'
	EOF
}
