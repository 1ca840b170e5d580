#!/bin/sh
# Links every init script of the tree that has a START (and STOP) number into
# etc/rc.d, as the image build enables a package's services by default.
#   enable-services.sh ROOT
root=$1
[ -d "$root/etc/init.d" ] || exit 0
mkdir -p "$root/etc/rc.d"
for script in "$root"/etc/init.d/*; do
	[ -f "$script" ] || continue
	name=${script##*/}
	start=$(sed -n 's/^START=\([0-9][0-9]*\).*/\1/p' "$script" | head -n 1)
	stop=$(sed -n 's/^STOP=\([0-9][0-9]*\).*/\1/p' "$script" | head -n 1)
	[ -n "$start" ] && ln -sf "../init.d/$name" "$root/etc/rc.d/S$start$name"
	[ -n "$stop" ] && ln -sf "../init.d/$name" "$root/etc/rc.d/K$stop$name"
done
exit 0
