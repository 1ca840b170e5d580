"""Runs the LED manager on a private bus for black-box tests.

Each rig has its own temp directory and its own mount namespace, in which
that directory's run/ is bound over /var/run: the manager, the bus daemon
and the stand-in status daemon meet on the bus's default socket without
touching this machine's /var/run. LED directories are plain directories in
the temp dir with `trigger` and `brightness` files; the configuration points
at them with `-p`.
"""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

ROOTFS = os.environ.get("VAMO_ROOTFS", "")
BUILD = os.environ.get("VAMO_BUILD", "")
LEDMAN = os.path.join(ROOTFS, "usr/bin/ledman")
UBUSD = os.path.join(ROOTFS, "sbin/ubusd")
STUB = os.path.join(BUILD, "ledman/tests/cellular_stub")

# What a test writes into every LED file before a poll, so that any file
# still holding it afterwards was not written by that poll.
SENTINEL = "untouched\n"


def namespaces_available():
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


def short_tmpdir():
    # LED paths are limited to 64 characters: keep the prefix short.
    return tempfile.mkdtemp(prefix="lm", dir="/tmp")


def uci_text(sections):
    """sections: list of dicts of option -> value (None: option left out)."""
    out = []
    for s in sections:
        name = s.get("_name")
        out.append("config modem" + (f" '{name}'" if name else ""))
        for k, v in s.items():
            if k != "_name" and v is not None:
                out.append(f"    option {k} '{v}'")
        out.append("")
    return "\n".join(out)


def run_isolated(args, tmp, timeout=20):
    """Runs ledman ARGS with an empty /var/run: no bus."""
    run = os.path.join(tmp, "run")
    os.makedirs(run, exist_ok=True)
    script = 'mount --bind "$1" /var/run && shift && exec "$@"'
    return subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                           run, LEDMAN, *args], capture_output=True, timeout=timeout)


class Rig:
    def __init__(self, config=None, leds=(), stub=True, args=None, setup=""):
        self.tmp = short_tmpdir()
        self.run = os.path.join(self.tmp, "run")
        self.conf = os.path.join(self.tmp, "conf")
        self.leds = os.path.join(self.tmp, "leds")
        for d in (self.run, self.conf, self.leds):
            os.mkdir(d)
        if config is not None:
            with open(os.path.join(self.conf, "cellular_led"), "w") as f:
                f.write(config)
        for name in leds:
            os.mkdir(self.path(name))
        self.reset_leds()
        self.reply_file = os.path.join(self.tmp, "reply.json")
        self.served_file = os.path.join(self.tmp, "served")
        self.out_file = os.path.join(self.tmp, "ledman.out")
        self.err_file = os.path.join(self.tmp, "ledman.err")
        self.stub = stub
        self.args = ["-p", self.conf] if args is None else args
        self.setup = setup  # shell commands run in the namespace before the manager
        self.seq = 0
        self.out_pos = 0
        self.err_pos = 0
        self.proc = None

    def write_config(self, text):
        with open(os.path.join(self.conf, "cellular_led"), "w") as f:
            f.write(text)

    def path(self, led):
        return os.path.join(self.leds, led)

    # --- life cycle -------------------------------------------------------
    def start(self):
        assert self.proc is None, "rig started twice"
        for program in (LEDMAN, UBUSD) + ((STUB,) if self.stub else ()):
            if not os.access(program, os.X_OK):
                self.close()
                raise AssertionError(f"{program} is not built and installed")
        script = r'''
T="$1"; UBUSD="$2"; STUB="$3"; WITH_STUB="$4"; SETUP="$5"; shift 5
mount --bind "$T/run" /var/run || exit 111
"$UBUSD" >"$T/ubusd.log" 2>&1 &
echo $! >"$T/ubusd.pid"
i=0; while [ ! -S /var/run/ubus.sock ]; do i=$((i+1)); [ $i -gt 200 ] && exit 112; sleep 0.05; done
if [ "$WITH_STUB" = 1 ]; then
  "$STUB" "$T/reply.json" "$T/served" >"$T/stub.out" 2>&1 &
  echo $! >"$T/stub.pid"
  i=0; while ! grep -q ready "$T/stub.out" 2>/dev/null; do i=$((i+1)); [ $i -gt 200 ] && exit 113; sleep 0.05; done
fi
eval "$SETUP" || exit 114
echo started >"$T/started"
exec "$@" >"$T/ledman.out" 2>"$T/ledman.err"
'''
        self.proc = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", self.tmp,
             UBUSD, STUB, "1" if self.stub else "0", self.setup, LEDMAN, *self.args],
            start_new_session=True)
        try:
            self._wait(lambda: os.path.exists(os.path.join(self.tmp, "started")), 15,
                       "bus and stand-in status daemon")
            # With -p the manager first says where it reads its configuration.
            expected = f"path: {self.conf}\n" if self.args == ["-p", self.conf] else ""
            self._wait(lambda: os.path.exists(self.out_file)
                       and open(self.out_file).read(len(expected)) == expected, 10,
                       "the path line")
            got = self.take_output()
            assert got == expected, f"start-up output {got!r}"
        except BaseException:
            self.close()
            raise
        return self

    def stop(self):
        """Ends the rig's whole process group (bus daemon and stand-in too,
        even when the manager itself has ended already)."""
        if not self.proc:
            return
        self._signal_group(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self._signal_group(signal.SIGKILL)
            self.proc.wait()
        # Whatever of the group outlived the manager goes too.
        self._signal_group(signal.SIGKILL)
        self.proc = None

    def _signal_group(self, signo):
        try:
            os.killpg(self.proc.pid, signo)
            return True
        except ProcessLookupError:
            return False

    def close(self):
        self.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def stop_status_daemon(self):
        with open(os.path.join(self.tmp, "stub.pid")) as f:
            os.kill(int(f.read()), signal.SIGTERM)

    # --- polls ------------------------------------------------------------
    def reply(self, table):
        """Makes the stand-in answer the next polls with TABLE (a dict)."""
        self.seq += 1
        body = dict(table, seq=self.seq)
        line = json.dumps(body, separators=(",", ":"))
        tmp = self.reply_file + ".new"
        with open(tmp, "w") as f:
            f.write(line)
        os.replace(tmp, self.reply_file)
        self._line = line

    def reply_status(self, elements):
        """Answers with a `message` holding ELEMENTS as the status array."""
        message = json.dumps(elements)
        self.reply({"message": message})
        return message

    def served(self):
        try:
            with open(self.served_file) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_poll(self, settle=0.8):
        """Waits until a poll has been answered with the latest reply and
        the manager has had time to act on it (the next poll is 5 s away)."""
        line = self._line
        self._wait(lambda: line in self.served(), 20, "a poll with the new reply")
        time.sleep(settle)

    def take_output(self):
        with open(self.out_file, errors="replace") as f:
            f.seek(self.out_pos)
            text = f.read()
            self.out_pos = f.tell()
        return text

    def take_errors(self):
        with open(self.err_file, errors="replace") as f:
            f.seek(self.err_pos)
            text = f.read()
            self.err_pos = f.tell()
        return text

    def errors_pending(self):
        try:
            with open(self.err_file, errors="replace") as f:
                f.seek(self.err_pos)
                return f.read()
        except FileNotFoundError:
            return ""

    def alive(self):
        return self.proc.poll() is None

    # --- LEDs -------------------------------------------------------------
    def reset_leds(self):
        for name in os.listdir(self.leds):
            d = self.path(name)
            for attr in os.listdir(d):
                os.unlink(os.path.join(d, attr))
            for attr in ("trigger", "brightness"):
                with open(os.path.join(d, attr), "w") as f:
                    f.write(SENTINEL)

    def led(self, name):
        """What the LED's files say: None (nothing written since the reset),
        ('solid', brightness) or ('blink', delay_on, delay_off)."""
        d = self.path(name)

        def attr(a):
            try:
                with open(os.path.join(d, a)) as f:
                    return f.read()
            except FileNotFoundError:
                return None

        trigger = attr("trigger")
        if trigger == SENTINEL and attr("brightness") == SENTINEL and attr("delay_on") is None:
            return None
        if trigger == "none\n":
            return ("solid", int(attr("brightness")))
        if trigger == "timer\n":
            return ("blink", int(attr("delay_on")), int(attr("delay_off")))
        return ("odd", trigger, attr("brightness"), attr("delay_on"), attr("delay_off"))

    def writes(self):
        return {n: s for n in sorted(os.listdir(self.leds)) if (s := self.led(n)) is not None}

    def _wait(self, cond, timeout, what):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if cond():
                return
            if self.proc and self.proc.poll() is not None and not cond():
                break
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}; ledman: "
                             f"{self._tail(self.out_file)} / {self._tail(self.err_file)}")

    @staticmethod
    def _tail(path):
        try:
            with open(path, errors="replace") as f:
                return f.read()[-2000:]
        except FileNotFoundError:
            return "(no output)"


# --- the manager's log lines, for expected transcripts ------------------------
def callback(message):
    return f"Callback received:< {message} >\n"


def turning_on(path):
    return f"Signal LED turning on{path}\n"


def disconnected(path):
    return f"Signal is diconnected, turning off led {path}\n"


def searching(path):
    return f"Signal is searching, blinking led {path}\n"


def solid(path, value):
    # No line end after the command: the next line continues it.
    return (f"LED {path} status {value} changed\n"
            f"LED Command echo none > {path}/trigger  && echo {value} > {path}/brightness")


def blink(path, on, off):
    return f"LED timer {path} status {on}: {off} changed\nChanging led {path}\n"
