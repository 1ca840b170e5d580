"""A throw-away root for running the board's shell scripts at their fixed
paths (/etc/config, /dev/cdc-wdm0, /dev/mtd2, /etc/board.json) without
touching this machine: the installed tree as the lower layer of an overlay,
BusyBox as shell and tools, private /dev and /tmp, all inside a mount
namespace of its own. Files the scripts write land in the overlay's upper
directory, where the test reads them."""

import os
import shlex
import stat
import subprocess

BUSYBOX = "/bin/busybox"


def rootfs():
    return os.environ["VAMO_ROOTFS"]


class MiniRoot:
    def __init__(self, base):
        self.base = str(base)
        self.upper = os.path.join(self.base, "upper")
        for d in ("upper", "work", "merged"):
            os.makedirs(os.path.join(self.base, d), exist_ok=True)
        self.devices = []   # (path, kind, major, minor) or (path, "file", host_file)

    def put(self, path, data, mode=0o644):
        """Place a file into the root before it is run."""
        dest = os.path.join(self.upper, path.lstrip("/"))
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        with open(dest, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        os.chmod(dest, mode)

    def remove(self, path):
        """Hide a file of the installed tree (an overlay whiteout)."""
        dest = os.path.join(self.upper, path.lstrip("/"))
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        if os.path.lexists(dest):
            os.remove(dest)
        os.mknod(dest, 0o600 | 0o020000, os.makedev(0, 0))

    def chardev(self, path, major=180, minor=0):
        self.devices.append(("c", path, major, minor))

    def dev_file(self, path, data):
        host = os.path.join(self.base, "devfile-" + os.path.basename(path))
        with open(host, "wb") as f:
            f.write(data)
        self.devices.append(("f", path, host, None))

    def dev_dir(self, path):
        self.devices.append(("d", path, None, None))

    def read(self, path):
        """A file as the run left it, or None."""
        p = os.path.join(self.upper, path.lstrip("/"))
        if not os.path.exists(p):
            p = os.path.join(rootfs(), path.lstrip("/"))
        if not os.path.isfile(p):
            return None
        with open(p) as f:
            return f.read()

    def exists(self, path):
        up = os.path.join(self.upper, path.lstrip("/"))
        if os.path.lexists(up):
            st = os.lstat(up)
            return not (stat.S_ISCHR(st.st_mode) and st.st_rdev == 0)
        return os.path.lexists(os.path.join(rootfs(), path.lstrip("/")))

    def run(self, script, timeout=60):
        m = os.path.join(self.base, "merged")
        q = shlex.quote
        setup = [
            "set -e",
            f"mount -t overlay overlay -o lowerdir={q(rootfs())},upperdir={q(self.upper)},"
            f"workdir={q(os.path.join(self.base, 'work'))} {q(m)}",
            f"mkdir -p {q(m)}/bin {q(m)}/dev {q(m)}/tmp {q(m)}/proc {q(m)}/etc/config "
            f"{q(m)}/usr/lib/x86_64-linux-gnu {q(m)}/lib/x86_64-linux-gnu {q(m)}/lib64",
            # the stand-in's programs are host programs: lend them the host's libraries
            f"mount --bind -o ro /usr/lib/x86_64-linux-gnu {q(m)}/usr/lib/x86_64-linux-gnu",
            f"mount --bind -o ro /usr/lib/x86_64-linux-gnu {q(m)}/lib/x86_64-linux-gnu",
            f"mount --bind -o ro /usr/lib64 {q(m)}/lib64",
            f"[ -e {q(m)}/bin/busybox ] || touch {q(m)}/bin/busybox",
            f"mount --bind -o ro {BUSYBOX} {q(m)}/bin/busybox",
            f"mount -t tmpfs tmpfs {q(m)}/dev",
            f"mount -t tmpfs tmpfs {q(m)}/tmp",
            f"mknod -m 666 {q(m)}/dev/null c 1 3",
            f"mknod -m 666 {q(m)}/dev/zero c 1 5",
        ]
        for kind, path, a, b in self.devices:
            target = q(m + path)
            setup.append(f"mkdir -p $(dirname {target})")
            if kind == "c":
                setup.append(f"mknod -m 600 {target} c {a} {b}")
            elif kind == "f":
                setup.append(f"cp {q(a)} {target}")
            else:
                setup.append(f"mkdir -p {target}")
        setup.append(f"exec chroot {q(m)} /bin/busybox env -i "
                     "PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "
                     f"/bin/busybox sh -c {q(script)}")
        self._applets(m)
        return subprocess.run(["unshare", "-m", "--propagation", "private",
                               "sh", "-c", "\n".join(setup)],
                              capture_output=True, text=True, timeout=timeout)

    def _applets(self, merged):
        """BusyBox applets for every tool name the installed tree lacks, as
        links in the upper layer."""
        names = subprocess.run([BUSYBOX, "--list-full"], capture_output=True,
                               text=True, check=True).stdout.split()
        for rel in names:
            if os.path.basename(rel) == "busybox":
                continue
            if os.path.lexists(os.path.join(rootfs(), rel)):
                continue
            link = os.path.join(self.upper, rel)
            if not os.path.lexists(link):
                os.makedirs(os.path.dirname(link), exist_ok=True)
                os.symlink("/bin/busybox", link)
