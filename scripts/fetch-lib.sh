# Steps shared by the fetch-* scripts, each of which keeps something from one
# Debian package (unpacked, not installed) in a directory of its own under
# /opt. Sourced after NAME is set to the script's name, for its messages.

# fetch_root: goes on only as root; anyone else is told what to run.
fetch_root() {
	if [ "$(id -u)" != 0 ]; then
		echo "$NAME: run as root: $0"
		exit 1
	fi
}

# fetch_mipsel: the mipsel archive is known to apt.
fetch_mipsel() {
	dpkg --print-foreign-architectures | grep -qx mipsel || {
		dpkg --add-architecture mipsel
		apt-get update -q
	}
}

# fetch_unpack PKG: downloads PKG into the temporary directory $work (gone at
# exit) and unpacks it into $work/pkg; $deb is the package file.
fetch_unpack() {
	work=$(mktemp -d)
	trap 'rm -rf "$work"' EXIT
	(cd "$work" && apt-get download -q "$1" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
	deb=$(ls "$work"/*.deb 2>/dev/null | head -n 1)
	[ -n "$deb" ] || { echo "$NAME: $1 is not in the archive" >&2; exit 1; }
	dpkg-deb -x "$deb" "$work/pkg"
}

# fetch_new DIR: an empty DIR.new to fill; fetch_place DIR: it becomes DIR, so
# a run that fails half-way leaves the cached DIR as it was.
fetch_new() {
	rm -rf "$1.new"
	mkdir -p "$1.new"
}
fetch_place() {
	rm -rf "$1"
	mv "$1.new" "$1"
}
