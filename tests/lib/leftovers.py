"""What a run of a tool leaves behind on this machine: its processes, known by
their process IDs and start times (a later process given a freed ID is not
counted), and any process whose command line names the run's own directory.
Only the run's own processes are looked at and ended, never another's.

    run = Run(argv, env)               # the tool, its output read as it comes
    run.wait(lambda: b"ready" in run.output, "readiness")
    procs = process_tree(run.proc.pid) # the tool and everything it started, now
    ... end the tool ...
    assert wait_gone(procs, directory) == []
    end(procs)                         # in the test's clean-up
"""

import os
import signal
import subprocess
import threading
import time


class Run:
    """A tool started with ARGV and ENV (without make's variables from a make
    above: a make it starts is a make of its own); its standard output and
    error gathered in `output` as they come, its input a pipe."""

    def __init__(self, argv, env):
        self.output = b""
        env = {k: v for k, v in env.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while chunk := self.proc.stdout.read1(4096):
            self.output += chunk

    def wait(self, predicate, what, timeout=60):
        deadline = time.monotonic() + timeout
        while not predicate():
            assert self.proc.poll() is None and time.monotonic() < deadline, \
                f"no {what}:\n" + self.output.decode(errors="replace")
            time.sleep(0.005)

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def close(self):
        """Kills the tool if it still runs (a test's clean-up)."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdin.close()


def _stat(pid):
    """(parent ID, start time) of a process, or None once it is gone or a
    zombie (ended, only not yet waited for)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    if fields[0] == "Z":
        return None
    return int(fields[1]), int(fields[19])


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return ""


def _all():
    return {int(p): s for p in os.listdir("/proc") if p.isdigit() and (s := _stat(p))}


def process_tree(root):
    """{pid: start time} of process ROOT and all its descendants, now."""
    table = _all()
    children = {}
    for pid, (ppid, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, todo = {}, [root]
    while todo:
        pid = todo.pop()
        if pid in table:
            found[pid] = table[pid][1]
            todo += children.get(pid, [])
    return found


def running(procs, directory=None):
    """[(pid, command line)] of PROCS still running, and of any other process
    whose command line names DIRECTORY."""
    left = {pid for pid, start in procs.items() if (s := _stat(pid)) and s[1] == start}
    if directory:
        left |= {pid for pid in _all() if directory in command_line(pid) and pid != os.getpid()}
    return sorted((pid, command_line(pid)) for pid in left)


def wait_gone(procs, directory=None, timeout=30):
    """Waits until nothing of PROCS (nor anything naming DIRECTORY) runs;
    returns what still runs after TIMEOUT seconds."""
    deadline = time.monotonic() + timeout
    while (left := running(procs, directory)) and time.monotonic() < deadline:
        time.sleep(0.1)
    return left


def end(procs, directory=None):
    """Kills what is left of PROCS (and whatever names DIRECTORY)."""
    for pid, _ in running(procs, directory):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
