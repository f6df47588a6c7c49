"""Headless Firefox driven over WebDriver BiDi, the protocol Firefox speaks
by itself, so that no separate driver is needed.

    with HeadlessFirefox() as firefox:
        context = firefox.bidi.command("browsingContext.getTree", {})["contexts"][0]["context"]

HeadlessFirefox starts Firefox on a fresh profile in a temporary directory,
on a port Firefox picks itself (port 0; the port it took is read from the
profile's WebDriverBiDiServer.json), opens one BiDi session and closes
Firefox again. BiDiConnection sends commands and keeps the events that
arrive between them. Every wait has a deadline: a Firefox that does not
start, or a command that gets no answer, fails with what Firefox wrote,
never hangs.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time

import websocket

# Whatever Firefox would do by itself at start: no first-run or welcome
# page, no update, no telemetry, no remote settings; and BiDi alone of the
# remote protocols.
PREFERENCES = {
    "remote.active-protocols": 1,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.page": 0,
    "browser.aboutwelcome.enabled": False,
    "startup.homepage_welcome_url": "about:blank",
    "app.update.disabledForTesting": True,
    "app.normandy.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.enabled": False,
    "messaging-system.rsexperimentloader.enabled": False,
    "services.settings.server": "data:,",
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "browser.safebrowsing.update.enabled": False,
    "extensions.update.enabled": False,
    "browser.search.update": False,
}


class BiDiError(Exception):
    pass


def local_value(remote):
    """A script's result, given as a BiDi remote value, as Python's: the
    primitives, arrays and plain objects; anything else (a node, a
    function) as its type's name."""
    kind = remote["type"]
    if kind in ("undefined", "null"):
        return None
    if kind == "number" and isinstance(remote["value"], str):
        return float(remote["value"].replace("Infinity", "inf"))  # NaN, -0, Infinity, -Infinity
    if kind in ("string", "number", "boolean"):
        return remote["value"]
    if kind == "array":
        return [local_value(item) for item in remote["value"]]
    if kind == "object":
        return {key: local_value(value) for key, value in remote["value"]}
    return kind


class BiDiConnection:
    """One WebSocket to Firefox's BiDi server: commands and their answers,
    and the events that came meanwhile."""

    def __init__(self, url, timeout):
        self.timeout = timeout
        # Firefox refuses a connection that names an origin it was not told
        # to allow.
        self.socket = websocket.create_connection(url, timeout=timeout, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def close(self):
        self.socket.close()

    def command(self, method, params, timeout=None):
        self.next_id += 1
        ident = self.next_id
        self.socket.send(json.dumps({"id": ident, "method": method, "params": params}))
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BiDiError(f"{method}: no answer within {timeout or self.timeout} s")
            self.socket.settimeout(left)
            try:
                message = json.loads(self.socket.recv())
            except websocket.WebSocketTimeoutException:
                continue
            if message.get("type") == "event":
                self.events.append(message)
            elif message.get("id") == ident:
                if message.get("type") == "error":
                    raise BiDiError(f"{method}: {message.get('error')}: {message.get('message')}")
                return message["result"]

    def take_events(self, method):
        """The events of this method that came so far, which are then no
        longer kept."""
        taken = [event["params"] for event in self.events if event["method"] == method]
        self.events = [event for event in self.events if event["method"] != method]
        return taken


class HeadlessFirefox:
    """A headless Firefox on a fresh profile with one BiDi session, from
    start to a clean shutdown."""

    def __init__(self, binary, timeout=30):
        self.binary = binary
        self.timeout = timeout
        self.profile = None
        self.output = None  # what Firefox writes, kept for a failure's message
        self.process = None
        self.bidi = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()

    def start(self):
        self.profile = tempfile.mkdtemp(prefix="quillon-firefox-")
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for name, value in PREFERENCES.items():
                f.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        try:
            self.output = open(os.path.join(self.profile, "firefox.log"), "wb")
            self.process = subprocess.Popen(
                [self.binary, "--headless", "--no-remote", "--remote-debugging-port", "0", "--profile", self.profile,
                 "about:blank"], stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT,
                env={**os.environ, "MOZ_CRASHREPORTER_DISABLE": "1"})
            port = self.wait_for_port()
            self.bidi = BiDiConnection(f"ws://127.0.0.1:{port}/session", self.timeout)
            self.bidi.command("session.new", {"capabilities": {}})
        except BaseException:
            self.close()
            raise

    def wait_for_port(self):
        server = os.path.join(self.profile, "WebDriverBiDiServer.json")
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise BiDiError(f"{self.binary} ended with status {self.process.returncode} before it listened: "
                                f"{self.log_tail()}")
            try:
                with open(server) as f:
                    return int(json.load(f)["ws_port"])
            except (OSError, ValueError, KeyError):
                time.sleep(0.1)  # not written yet, or written in part
        raise BiDiError(f"{self.binary} did not listen for WebDriver BiDi within {self.timeout} s: "
                        f"{self.log_tail()}")

    def log_tail(self):
        with open(os.path.join(self.profile, "firefox.log"), "rb") as f:
            return f.read()[-2000:].decode(errors="replace")

    def close(self):
        asked = self.bidi is not None
        if self.bidi is not None:
            try:
                self.bidi.command("browser.close", {}, timeout=10)
            except (BiDiError, OSError, websocket.WebSocketException):
                pass  # the session or the socket ends as Firefox does
            self.bidi.close()
            self.bidi = None
        if self.process is not None:
            try:
                # Asked to close, Firefox ends by itself; otherwise it is ended.
                self.process.wait(timeout=10 if asked else 0)
            except subprocess.TimeoutExpired:
                self.process.terminate()
                try:
                    self.process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            self.process = None
        if self.output is not None:
            self.output.close()
            self.output = None
        if self.profile is not None:
            shutil.rmtree(self.profile, ignore_errors=True)
            self.profile = None
