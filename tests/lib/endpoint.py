"""Logging in to a virtual device's web stack from the host: password lines,
and the bus endpoint (/ubus) as the web interface's scripts reach it."""
import json
import subprocess
import urllib.request

# The session id of a caller that has not logged in.
ANON = "0" * 32


def md5crypt(password):
    """PASSWORD in the $1$ form of /etc/shadow and rpcd's login sections."""
    return subprocess.run(["openssl", "passwd", "-1", "-salt", "t3stsalt", password],
                          capture_output=True, text=True, check=True).stdout.strip()


def shadow_line(password, user="root"):
    """USER's line of /etc/shadow with PASSWORD."""
    return f"{user}:{md5crypt(password)}:18430:0:99999:7:::\n"


class Endpoint:
    def __init__(self, dev):
        self.dev = dev
        self.url = dev.web_url("http") + "/ubus"

    def post(self, body, raw=False):
        """The endpoint's answer to BODY (an object, or bytes sent as they are)."""
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        req = urllib.request.Request(self.url, data=data,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=30) as r:
            text = r.read().decode()
        return text if raw else json.loads(text)

    def call(self, sid, obj, method, args=None):
        """The whole answer: {"result": [status, data?]} or {"error": {...}}."""
        return self.post({"jsonrpc": "2.0", "id": 1, "method": "call",
                          "params": [sid, obj, method, args or {}]})

    def result(self, sid, obj, method, args=None):
        """[status, data?] of one call, or its error object."""
        answer = self.call(sid, obj, method, args)
        return answer.get("result", answer.get("error"))

    def login(self, user, password, timeout=None):
        """A new session's id."""
        args = {"username": user, "password": password}
        if timeout:
            args["timeout"] = timeout
        result = self.result(ANON, "session", "login", args)
        assert result[0] == 0, result
        return result[1]["ubus_rpc_session"]
