"""A private stand-in for the device around one cellulard process.

The daemon opens fixed paths (/dev/ttyUSB3, /dev/ttyUSB7, /var/cellular, the
bus socket under /var/run). Outside the virtual device those are given to it in
a private mount namespace: a tmpfs over /var and over /dev, the host's /dev/null
and pseudo-terminals bound back in, and each modem simulator's slave bound at
its port. Nothing is mounted or written outside that namespace and the test's
own temporary directory.
"""

import ast
import json
import os
import signal
import subprocess
import sys
import time

SOURCE = os.environ.get("VAMO_SOURCE", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
BUILD = os.environ.get("VAMO_BUILD", os.path.join(SOURCE, "build", "host"))
MODEM_SIM = os.path.join(SOURCE, "tools", "modem-sim", "modem-sim")
UBUSD = os.path.join(BUILD, "platform", "ubus", "ubusd")
UBUS = os.path.join(BUILD, "platform", "ubus", "ubus")
CELLULARD = os.path.join(BUILD, "cellulard", "src", "cellulard")

PORTS = ("/dev/ttyUSB3", "/dev/ttyUSB7")

# Runs inside the new mount namespace: lays out the device paths, reports
# "ready" and holds the namespace until its standard input closes.
HOLDER = r"""
import os, subprocess, sys
stage, slaves = sys.argv[1], sys.argv[2:]
def sh(*a): subprocess.run(a, check=True)
os.makedirs(stage + "/dev", exist_ok=True)
sh("mount", "--rbind", "/dev", stage + "/dev")
sh("mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/var")
os.makedirs("/var/run")
sh("mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/dev")
for node in ("null", "zero", "urandom", "random", "ptmx"):
    open("/dev/" + node, "w").close()
    sh("mount", "--bind", stage + "/dev/" + node, "/dev/" + node)
os.makedirs("/dev/pts")
sh("mount", "--rbind", stage + "/dev/pts", "/dev/pts")
for pair in slaves:
    port, slave = pair.split("=", 1)
    open(port, "w").close()
    sh("mount", "--bind", slave, port)
print("ready", flush=True)
sys.stdin.read()
"""


class Bench:
    def __init__(self, tmp, modems, marker=True, bus=True):
        """modems: {port: scenario name, scenario dict or None}; bus: whether
        a bus daemon serves the default socket."""
        self.tmp = str(tmp)
        self.sims = []
        self.daemon = None
        self.ubusd = None
        slaves = []
        for i, port in enumerate(PORTS):
            scenario = modems.get(port)
            if scenario is None:
                continue
            if isinstance(scenario, dict):
                path = os.path.join(self.tmp, f"scenario{i}.json")
                with open(path, "w") as f:
                    json.dump(scenario, f)
                scenario = path
            link = os.path.join(self.tmp, os.path.basename(port))
            p = subprocess.Popen([MODEM_SIM, "--pty-link", link, "--scenario", scenario,
                                  "--log", link + ".log"], stdin=subprocess.DEVNULL)
            self.sims.append(p)
            deadline = time.monotonic() + 10
            while not os.path.islink(link):
                if p.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"modem simulator for {port} did not start")
                time.sleep(0.01)
            slaves.append(f"{port}={os.path.realpath(link)}")
        self.holder = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", sys.executable, "-c", HOLDER,
             os.path.join(self.tmp, "stage")] + slaves,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.holder.stdout.readline().strip() != "ready":
            self.close()
            raise RuntimeError("private namespace did not come up")
        if bus:
            self.ubusd = self.spawn([UBUSD], "ubusd.log")
            deadline = time.monotonic() + 10
            while self.run("test", "-S", "/var/run/ubus.sock").returncode != 0:
                if time.monotonic() > deadline:
                    raise RuntimeError("ubusd did not come up")
                time.sleep(0.02)
        if marker:
            self.run("touch", "/var/cellular", check=True)

    def enter(self, argv):
        return ["nsenter", "-t", str(self.holder.pid), "-m", "--"] + list(argv)

    def spawn(self, argv, log, new_session=False):
        out = open(os.path.join(self.tmp, log), "wb")
        return subprocess.Popen(self.enter(argv), stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=new_session)

    def run(self, *argv, check=False, timeout=60):
        return subprocess.run(self.enter(argv), capture_output=True, text=True, check=check,
                              timeout=timeout)

    def start_daemon(self, wait_object=True):
        # In a session of its own, as procd starts it: the first AT port it
        # opens becomes its controlling terminal.
        self.daemon = self.spawn([CELLULARD], "cellulard.log", new_session=True)
        if wait_object:
            deadline = time.monotonic() + 10
            while self.run(UBUS, "list", "cellular").returncode != 0:
                if self.daemon.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("cellulard did not register its object:\n" + self.log())
                time.sleep(0.02)
        return self.daemon

    def status(self, args=None, timeout=30):
        argv = [UBUS, "-t", str(timeout), "call", "cellular", "status"]
        if args is not None:
            argv.append(args)
        return self.run(*argv, timeout=timeout + 10)

    def message(self, args=None, timeout=30):
        """The status text of a successful call."""
        r = self.status(args, timeout)
        assert r.returncode == 0, r.stderr
        return json.loads(r.stdout)["message"]

    def log(self):
        with open(os.path.join(self.tmp, "cellulard.log"), errors="replace", newline="") as f:
            return f.read()

    def wait_log(self, text, count=1, timeout=40):
        deadline = time.monotonic() + timeout
        while self.log().count(text) < count:
            if time.monotonic() > deadline:
                raise AssertionError(f"{text!r} x{count} not logged:\n{self.log()}")
            time.sleep(0.05)

    def modem_commands(self, port):
        """(arrival time, command) of every AT command the simulator at port
        has read, its clock being the test's time.monotonic()."""
        got = []
        with open(os.path.join(self.tmp, os.path.basename(port) + ".log")) as f:
            for record in f:
                stamp, direction, data = record.rstrip("\n").split(" ", 2)
                if direction != "<-":
                    continue
                for line in ast.literal_eval(data).replace("\r", "\n").split("\n"):
                    if line.strip():
                        got.append((float(stamp), line.strip()))
        return got

    def exists(self, path):
        return self.run("test", "-e", path).returncode == 0

    def close(self):
        for p in [self.daemon, self.ubusd]:
            if p and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if self.holder.poll() is None:
            self.holder.stdin.close()
            self.holder.wait(10)
        for p in self.sims:
            p.terminate()
            p.wait(5)
