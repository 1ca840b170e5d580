"""The virtual device for tests: a context manager over tools/vdev.

    with VirtualDevice(modem1="home-lte", modem2="searching", leds=True,
                       mtd2=None, files={"/etc/config/x": "text"}) as dev:
        r = dev.exec("ubus call cellular status", timeout=30)
        dev.read(path); dev.write(path, data); dev.log()
        dev.wait_for(lambda: ..., timeout=20)
        dev.unplug(1); dev.plug(1, "roaming")

With web=True the device's web server is reachable from the host:
dev.web_url("http") / dev.web_url("https") give its base addresses on
127.0.0.1 (ports chosen free at start).

modem1/modem2: a scenario name or file, None for no modem. mtd2: a factory
data file, None for the default one, "none" for no /dev/mtd2. files: device
path -> text or bytes, placed before boot. Boot ends when procd has run
every start script.
"""

import importlib.machinery
import importlib.util
import itertools
import os
import subprocess
import tempfile
import time

_SOURCE = os.environ.get("VAMO_SOURCE") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
_TOOL = os.path.join(_SOURCE, "tools", "vdev")

_loader = importlib.machinery.SourceFileLoader("vamo_vdev_tool", _TOOL)
_spec = importlib.util.spec_from_loader("vamo_vdev_tool", _loader)
tool = importlib.util.module_from_spec(_spec)
_loader.exec_module(tool)

_counter = itertools.count()


def default_rootfs():
    return os.environ.get("VAMO_ROOTFS") or tool.DEFAULT_ROOTFS


class VirtualDevice:
    def __init__(self, modem1="home-lte", modem2="searching", leds=True, mtd2=None,
                 files=None, qmi1=True, qmi2=True, rootfs=None, name=None, boot_timeout=30,
                 busybox=None, web=False):
        self.name = name or f"t{os.getpid()}-{next(_counter)}-{os.urandom(3).hex()}"
        self.rootfs = rootfs or default_rootfs()
        self.modems = [modem1, modem2]
        self.qmi = [qmi1, qmi2]
        self.leds = leds
        self.mtd2 = mtd2
        self.files = files or {}
        self.boot_timeout = boot_timeout
        self.state = None
        self.busybox = busybox or tool.BUSYBOX
        self.web = web

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        if self.running():
            raise tool.VdevError(f"device {self.name} is running already")
        with tempfile.TemporaryDirectory(prefix="vdev-files-") as tmp:
            placed = []
            for i, (path, data) in enumerate(self.files.items()):
                host = os.path.join(tmp, f"f{i}")
                with open(host, "wb") as f:
                    f.write(data.encode() if isinstance(data, str) else data)
                # First-boot scripts stay plain files: the boot service reads
                # them into a shell, it does not execute them.
                if path.startswith(("/etc/init.d/", "/etc/rc.d/",
                                    "/etc/hotplug.d/", "/usr/bin/", "/usr/sbin/", "/bin/",
                                    "/sbin/")):
                    os.chmod(host, 0o755)
                placed.append((path, host))
            try:
                self.state = tool.start(self.name, self.rootfs, self.modems, self.qmi,
                                        self.leds, self.mtd2, placed, timeout=self.boot_timeout,
                                        quiet=True, busybox=self.busybox, owner=os.getpid(),
                                        web=self.web)
            except BaseException:
                # a device that did not finish booting is not left running
                tool.stop(self.name)
                raise

    def stop(self):
        tool.stop(self.name)

    def link(self, other, ifname="eth1", other_ifname="eth1"):
        """A veth pair between this device (IFNAME) and OTHER (OTHER_IFNAME)."""
        tool.link(self.name, other.name, ifname, other_ifname)

    def web_url(self, scheme="http"):
        """Base address of the device's web server on the host's loopback."""
        ports = tool.web_ports(tool.state_dir(self.name))
        if not ports:
            raise tool.VdevError(f"device {self.name} was started without web=True")
        return f"{scheme}://127.0.0.1:{ports[scheme]}"

    def unplug(self, modem):
        """Modem 1 or 2 leaves the USB bus: its AT port goes away."""
        tool.unplug(self.name, str(modem))

    def plug(self, modem, scenario=None):
        """Modem 1 or 2 comes back on a new port (default: its start scenario)."""
        tool.plug(self.name, str(modem), scenario)

    def running(self):
        return tool.init_pid(tool.state_dir(self.name)) is not None

    def exec(self, command, timeout=30, input=None, check=False):
        """Runs a shell command line in the device; a CompletedProcess of text
        (a byte that is no UTF-8, as a modem may send and the log then holds,
        as a backslash escape)."""
        argv = tool.exec_argv(self.name, command)
        return subprocess.run(argv, input=input, capture_output=True, text=True,
                              errors="backslashreplace", timeout=timeout, check=check,
                              preexec_fn=tool.drop_caps)

    def read(self, path, binary=False):
        argv = tool.exec_argv(self.name, 'cat -- "$0"')
        r = subprocess.run(argv + [path], capture_output=True, timeout=30,
                           preexec_fn=tool.drop_caps)
        if r.returncode != 0:
            raise FileNotFoundError(path)
        return r.stdout if binary else r.stdout.decode()

    def write(self, path, data, mode=None):
        data = data.encode() if isinstance(data, str) else data
        script = 'mkdir -p "${0%/*}" && cat > "$0"' + (f' && chmod {mode:o} "$0"' if mode is not None else "")
        argv = tool.exec_argv(self.name, script)
        subprocess.run(argv + [path], input=data, check=True, capture_output=True,
                       timeout=30, preexec_fn=tool.drop_caps)

    def exists(self, path):
        argv = tool.exec_argv(self.name, 'test -e "$0"')
        return subprocess.run(argv + [path], capture_output=True, timeout=30,
                              preexec_fn=tool.drop_caps).returncode == 0

    def log(self):
        """The system log (the console's lines when syslogd is not running).
        Lines handed to syslogd before the call are in it: syslogd takes its
        socket's messages in order, so the log holds them all once a line sent
        after them is there."""
        token = os.urandom(6).hex()
        command = f"logger -t vdev-sync {token}; logread"
        deadline = time.monotonic() + 10
        while True:
            r = self.exec(command)
            if r.returncode != 0:
                return self.console()
            if token in r.stdout or time.monotonic() > deadline:
                return "".join(l for l in r.stdout.splitlines(True) if " vdev-sync: " not in l)
            command = "logread"
            time.sleep(0.05)

    def console(self):
        with open(os.path.join(tool.state_dir(self.name), "console.log"), "rb") as f:
            return f.read().decode(errors="replace")

    def wait_for(self, predicate, timeout=20, interval=0.1, what="condition"):
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(f"{what} not met within {timeout} s")
            time.sleep(interval)
