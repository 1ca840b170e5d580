# Upgrade hooks of the ramips/mt7621 boards.

PART_NAME=firmware
REQUIRE_IMAGE_METADATA=1

platform_check_image() {
	return 0
}

platform_pre_upgrade() {
	local board=$(board_name)

	case "$board" in
	mikrotik,rb750gr3|\
	mikrotik,rbm11g|\
	mikrotik,rbm33g|\
	oruval,lh-62)
		# Running from RAM the partition may hold anything; start the
		# new image on a clean one.
		[ -z "$(rootfs_type)" ] && mtd erase firmware
		;;
	esac
}

platform_do_upgrade() {
	default_do_upgrade "$1"
}
