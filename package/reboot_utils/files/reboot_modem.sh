#!/bin/sh
# reboot_modem.sh [ID]: asks the modem manager to restart modem ID, or the
# modem the watchdog would choose (board description, else gsmd's list).

. /lib/functions/reboot_utils.sh

id=$1
[ -n "$id" ] || get_modem id
reinit_modem "$id"
