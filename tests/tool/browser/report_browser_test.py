"""The HTML reports of scan, inventory, audit and diff (--html), opened in
real browsers from file:// with no network: headless Chromium driven by
Selenium, and headless Firefox driven over WebDriver BiDi (firefox_bidi.py),
the same checks in each that is installed.

    /usr/bin/python3 report_browser_test.py --tool build/native/tool/quillon
        [--screenshots DIR] [--rows N]

Each report is checked against the tool's own --json run: its counts, its
rows, names that hold markup shown as written with nothing of them run, a
name that is not UTF-8 shown escaped as the text output shows it, the
table's filter and sort, and that the page loads nothing. The last case
scans a tree of N files (100,000 unless --rows says) and reports how long
its page takes to open and to filter; the bound it checks is generous, a
guard against a page that renders every row, not a timing test.
Screenshots are Chromium's in DIR and Firefox's in DIR/firefox.

A browser whose packages are missing (Chromium: chromium, chromium-driver,
python3-selenium; Firefox: firefox-esr, python3-websocket) has its cases
skipped; with neither the test exits 77 (ctest's skip).
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SKIP = 77
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
FIREFOX = shutil.which("firefox-esr") or shutil.which("firefox") or "/usr/bin/firefox-esr"
# How long any one wait on a browser may take before the case fails.
TIMEOUT = 30

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
except ImportError:  # reported by main()
    webdriver = None

try:
    from firefox_bidi import HeadlessFirefox, local_value
except ImportError:  # python3-websocket missing; reported by main()
    HeadlessFirefox = None

ARGS = None

# Names that are markup, as a file name (no '/') and as a package name.
IMG_NAME = "<img src=x onerror=alert(1)>.txt"
SVG_NAME = '"><svg onload=window.pwned=1>.txt'
SCRIPT_PACKAGE = '"><script>window.pwned=1</script>'
BAD_NAME = b"bad\xff\xfe.txt"  # not UTF-8

# Before any script of the page runs: alert and its kin only count, and every
# policy violation is kept.
WATCH = """
window.__alerts = 0;
window.alert = window.confirm = window.prompt = function () { window.__alerts++; };
window.__violations = [];
document.addEventListener('securitypolicyviolation', function (e) {
  window.__violations.push(e.violatedDirective + ' ' + e.blockedURI);
});
"""


def run_tool(*arguments, check=True):
    result = subprocess.run([ARGS.tool, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if check and result.returncode not in (0, 1):
        raise AssertionError(f"quillon {' '.join(arguments)}: exit {result.returncode}: {result.stderr!r}")
    return result


def json_lines(text):
    return [json.loads(line) for line in text.decode().splitlines() if line.strip()]


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content if isinstance(content, bytes) else content.encode())


def wait_until(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {timeout} s: {what}")
        time.sleep(0.05)


class ChromiumBrowser:
    """Headless Chromium through Selenium and chromedriver: the few things
    the checks do to a page."""

    name = "chromium"
    # Chromium lists a load the page's policy refused among its requests.
    lists_refused_requests = True

    @staticmethod
    def missing():
        return [what for what, there in (("python3-selenium", webdriver is not None),
                                         ("chromium", os.access(CHROMIUM, os.X_OK)),
                                         ("chromium-driver", os.access(DRIVER, os.X_OK))) if not there]

    def __init__(self):
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        self.profile = tempfile.mkdtemp(prefix="quillon-chromium-")
        for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                     f"--user-data-dir={self.profile}", "--window-size=1280,900"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        self.driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        self.driver.set_script_timeout(TIMEOUT)
        self.driver.set_page_load_timeout(TIMEOUT)
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": WATCH})

    def quit(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, url):
        self.driver.get_log("performance")  # what came before
        self.driver.get(url)

    def script(self, body, *arguments):
        return self.driver.execute_script(body, *arguments)

    def text(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector).text

    def attribute(self, selector, name):
        return self.driver.find_element(By.CSS_SELECTOR, selector).get_attribute(name)

    def click(self, selector):
        self.driver.find_element(By.CSS_SELECTOR, selector).click()

    def type(self, selector, keys):
        self.driver.find_element(By.CSS_SELECTOR, selector).send_keys(keys)

    def clear(self, selector):
        self.driver.find_element(By.CSS_SELECTOR, selector).clear()

    def select(self, selector, value):
        Select(self.driver.find_element(By.CSS_SELECTOR, selector)).select_by_value(value)

    def screenshot(self, path):
        self.driver.save_screenshot(path)

    # The console's errors since the last call.
    def console_errors(self):
        return [entry for entry in self.driver.get_log("browser") if entry["level"] in ("SEVERE", "ERROR")]

    # What the page asked the network for since the last call (the page
    # itself aside), each as [url, why it was refused or None].
    def requests(self):
        asked, refused = {}, {}
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            params = message.get("params", {})
            if message.get("method") == "Network.requestWillBeSent":
                url = params["request"]["url"]
                if not url.startswith(("file://", "chrome://", "devtools://")):
                    asked[params["requestId"]] = url
            elif message.get("method") == "Network.loadingFailed":
                refused[params["requestId"]] = params.get("blockedReason")
        return sorted([url, refused.get(request)] for request, url in asked.items())


class FirefoxBrowser:
    """Headless Firefox over WebDriver BiDi: the same few things the checks
    do to a page, in one tab."""

    name = "firefox"
    # Firefox refuses what the page's policy forbids before any request is
    # made, so no request of it is listed.
    lists_refused_requests = False
    NETWORK = ("network.beforeRequestSent", "network.fetchError")
    KEYS = {"\b": "\ue003"}  # the WebDriver key for Backspace

    @staticmethod
    def missing():
        return [what for what, there in (("python3-websocket", HeadlessFirefox is not None),
                                         ("firefox-esr", os.access(FIREFOX, os.X_OK))) if not there]

    def __init__(self):
        self.firefox = HeadlessFirefox(FIREFOX, timeout=TIMEOUT)
        self.firefox.start()
        try:
            self.bidi = self.firefox.bidi
            self.context = self.bidi.command("browsingContext.getTree", {})["contexts"][0]["context"]
            self.bidi.command("browsingContext.setViewport",
                              {"context": self.context, "viewport": {"width": 1280, "height": 900}})
            self.bidi.command("session.subscribe", {"events": ["log.entryAdded", *self.NETWORK]})
            self.bidi.command("script.addPreloadScript", {"functionDeclaration": "function () {" + WATCH + "}"})
        except BaseException:
            self.firefox.close()
            raise

    def quit(self):
        self.firefox.close()

    def open(self, url):
        self.requests()  # what came before
        self.bidi.command("browsingContext.navigate", {"context": self.context, "url": url, "wait": "complete"})

    def call(self, function, *arguments):
        answer = self.bidi.command("script.callFunction", {
            "functionDeclaration": function, "awaitPromise": False, "target": {"context": self.context},
            "arguments": [{"type": "string", "value": argument} for argument in arguments]})
        if answer["type"] == "exception":
            raise AssertionError(f"in the page: {answer['exceptionDetails']['text']}")
        return answer["result"]

    def script(self, body, *arguments):
        return local_value(self.call("function () {\n" + body + "\n}", *arguments))

    # The element, scrolled into view, as BiDi refers to it.
    def element(self, selector):
        node = self.call("function (selector) {"
                         "  const element = document.querySelector(selector);"
                         "  if (!element) throw new Error('no element ' + selector);"
                         "  element.scrollIntoView({block: 'center', inline: 'nearest'});"
                         "  return element;"
                         "}", selector)
        return {"sharedId": node["sharedId"]}

    def text(self, selector):
        return self.script("return document.querySelector(arguments[0]).innerText.trim()", selector)

    def attribute(self, selector, name):
        return self.script("return document.querySelector(arguments[0]).getAttribute(arguments[1])", selector, name)

    # A press of the mouse's first button on the element's middle.
    def click(self, selector):
        over = {"type": "pointerMove", "x": 0, "y": 0, "origin": {"type": "element", "element": self.element(selector)}}
        self.bidi.command("input.performActions", {"context": self.context, "actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [over, {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})

    # Keys into the element, focused with the caret at its end, as a
    # WebDriver client sends them.
    def type(self, selector, keys):
        self.script("const e = document.querySelector(arguments[0]); e.focus();"
                    "e.setSelectionRange(e.value.length, e.value.length);", selector)
        actions = []
        for key in keys:
            value = self.KEYS.get(key, key)
            actions += [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
        self.bidi.command("input.performActions", {"context": self.context, "actions": [
            {"type": "key", "id": "keyboard", "actions": actions}]})

    # The value emptied with no event, as WebDriver's clear() leaves it.
    def clear(self, selector):
        self.script("document.querySelector(arguments[0]).value = ''", selector)

    # An option chosen as the user chooses it: the value, then its events.
    def select(self, selector, value):
        self.script("const e = document.querySelector(arguments[0]);"
                    "if (!Array.from(e.options).some(o => o.value === arguments[1]))"
                    "  throw new Error('no option ' + arguments[1]);"
                    "e.value = arguments[1];"
                    "e.dispatchEvent(new Event('input', {bubbles: true}));"
                    "e.dispatchEvent(new Event('change', {bubbles: true}));", selector, value)

    def screenshot(self, path):
        shot = self.bidi.command("browsingContext.captureScreenshot", {"context": self.context})
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def console_errors(self):
        self.script("return 0")  # what was logged before reaches us before this answer
        return [f"{entry['type']}: {entry['text']}" for entry in self.bidi.take_events("log.entryAdded")
                if entry["level"] == "error"]

    # Firefox's own stylesheet draws list and disclosure markers in a font
    # it gives as a data: URL; it is listed as the page's, though neither
    # the page nor the network has a part in it. A font of the page's own
    # would be refused by the page's policy, and seen as a violation.
    @staticmethod
    def own(request):
        url = request["url"]
        return url.startswith(("file://", "about:", "resource://", "chrome://")) or (
            url.startswith("data:font/") and request.get("destination") == "font")

    def requests(self):
        self.script("return 0")
        asked = {event["request"]["request"]: event["request"]["url"]
                 for event in self.bidi.take_events("network.beforeRequestSent") if not self.own(event["request"])}
        refused = {event["request"]["request"]: event["errorText"]
                   for event in self.bidi.take_events("network.fetchError")}
        return sorted([url, refused.get(request)] for request, url in asked.items())


# The large tree's page, made once for every browser: [path, size], in
# LARGE_DIRECTORY, which lasts as long as the module's cases.
LARGE_PAGE = []
LARGE_DIRECTORY = None


def setUpModule():
    global LARGE_DIRECTORY
    LARGE_DIRECTORY = tempfile.mkdtemp(prefix="quillon-large-report-")


def tearDownModule():
    shutil.rmtree(LARGE_DIRECTORY, ignore_errors=True)


def large_page(directory):
    if not LARGE_PAGE:
        tree = os.path.join(directory, "large")
        for i in range(ARGS.rows):
            folder = os.path.join(tree, f"d{i % 50}")
            if i < 50:
                os.makedirs(folder)
            with open(os.path.join(folder, f"f{i}"), "w") as f:
                f.write(str(i % 1000))
        database = os.path.join(directory, "known.kfix")
        write(os.path.join(directory, "known/one"), "1")
        run_tool("build", "-q", "-o", database, "--package", "digits", os.path.join(directory, "known"))
        page = os.path.join(directory, "large.html")
        run_tool("scan", "-q", database, tree, "--html", page)
        LARGE_PAGE.extend([page, os.path.getsize(page)])
    return LARGE_PAGE


class Reports:
    """The checks of every report, in the browser that BROWSER drives."""

    BROWSER = None

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="quillon-reports-")
        d = cls.path
        # A package of three files, another of two; a tree with two of the
        # first, one of the second, and strangers with hostile names.
        write(d("pkg/a/one"), "one")
        write(d("pkg/a/two"), "two")
        write(d("pkg/b/three"), "three")
        write(d("other/four"), "four")
        write(d("other/five"), "five")
        cls.db = d("known.kfix")
        run_tool("build", "-q", "-o", cls.db, "--package", SCRIPT_PACKAGE, d("pkg"), "--package", "other 1",
                 d("other"))
        write(d("tree/usr/one"), "one")
        write(d("tree/usr/two"), "two")
        write(d("tree/opt/four"), "four")
        write(d("tree/opt/" + IMG_NAME), "img")
        write(d("tree/home/" + SVG_NAME), "svg")
        write(os.path.join(os.fsencode(d("tree/home")), BAD_NAME), b"bad")
        try:
            cls.browser = cls.BROWSER()
        except BaseException:  # no tearDownClass follows a failed setUpClass
            shutil.rmtree(cls.dir, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def open_page(self, page):
        self.browser.open("file://" + page)
        wait_until(lambda: self.browser.script("return document.body.getAttribute('data-ready')") == "true",
                   f"{page} ready")
        if ARGS.screenshots:
            folder = ARGS.screenshots if self.browser.name == "chromium" else os.path.join(ARGS.screenshots,
                                                                                           self.browser.name)
            os.makedirs(folder, exist_ok=True)
            self.browser.screenshot(os.path.join(folder, os.path.basename(page)[:-5] + ".png"))

    # What every page must hold to: no console error, nothing loaded, nothing
    # of its data run.
    def check_clean(self):
        browser = self.browser
        self.assertEqual(browser.console_errors(), [])
        self.assertEqual(browser.script("return performance.getEntriesByType('resource').length"), 0)
        self.assertEqual(browser.requests(), [])
        self.assertEqual(browser.script("return window.__violations"), [])
        self.assertEqual(browser.script("return window.__alerts"), 0)
        self.assertIsNone(browser.script("return window.pwned === undefined ? null : window.pwned"))
        self.assertEqual(browser.script("return document.querySelectorAll('img, svg script, iframe').length"), 0)

    def count(self, key):
        return int(self.browser.text(f'[data-count="{key}"]'))

    def shown_rows(self, table="rows"):
        return int(self.browser.attribute(f"#{table} .shown", "data-shown"))

    def column_texts(self, column, table="rows"):
        index = self.browser.script(
            f"return Array.from(document.querySelectorAll('#{table} thead th'))"
            f".findIndex(th => th.getAttribute('data-column') === '{column}')")
        return self.browser.script(
            f"return Array.from(document.querySelectorAll('#{table} tbody tr.row'))"
            f".map(tr => tr.children[{index}].textContent)")

    def test_scan(self):
        page = self.path("scan.html")
        result = run_tool("scan", self.db, self.path("tree"), "--html", page)
        rows = json_lines(run_tool("scan", self.db, self.path("tree"), "--json").stdout)
        self.open_page(page)
        self.check_clean()
        for status in ("content", "name", "unknown", "error"):
            self.assertEqual(self.count(status), sum(row["status"] == status for row in rows), status)
        self.assertTrue(result.stderr.decode().find(f"{self.count('content')} known by content") > 0)

        # The hostile names, and the one that is not UTF-8 as --json shows it.
        paths = self.column_texts("path")
        self.assertEqual(sorted(paths), sorted(row["path"] for row in rows))
        self.assertTrue(any(p.endswith("/" + IMG_NAME) for p in paths), paths)
        self.assertTrue(any(p.endswith("/" + SVG_NAME) for p in paths), paths)
        bad = [row["path"] for row in rows if "path_bytes" in row]
        self.assertEqual(len(bad), 1)
        self.assertTrue(bad[0].endswith("bad\\xff\\xfe.txt"), bad)
        self.assertIn(bad[0], paths)
        self.assertIn(SCRIPT_PACKAGE, self.column_texts("package"))

        # Filter by status, by package and by path text.
        browser = self.browser
        status = "#rows select.filter-status"
        browser.select(status, "unknown")
        self.assertEqual(self.shown_rows(), sum(row["status"] == "unknown" for row in rows))
        self.assertEqual(set(self.column_texts("status")), {"unknown"})
        browser.select(status, "")
        package = "#rows input.filter-package"
        browser.type(package, "SCRIPT>")
        self.assertEqual(self.shown_rows(), 2)
        browser.clear(package)
        browser.type(package, " ")  # clear() sends no input event: a space, then nothing
        browser.type(package, "\b")
        path = "#rows input.filter-path"
        browser.type(path, "/opt/")
        self.assertEqual(sorted(self.column_texts("path")), sorted(p for p in paths if "/opt/" in p))
        browser.type(path, "\b" * 5)
        self.assertEqual(self.shown_rows(), len(rows))

        # Sort by path, then the other way.
        header = '#rows th[data-column="path"]'
        browser.click(header)
        self.assertEqual(self.column_texts("path"), sorted(paths))
        browser.click(header)
        self.assertEqual(self.column_texts("path"), sorted(paths, reverse=True))
        self.assertEqual(browser.attribute(header, "aria-sort"), "descending")

        # The bars by directory name the tree's first level.
        labels = browser.script(
            "return Array.from(document.querySelectorAll('.chart text.bar-label')).map(t => t.textContent)")
        self.assertTrue(any(label.endswith("tree/opt") for label in labels), labels)

    def test_scan_page_loads_nothing(self):
        page = self.path("blocked.html")
        run_tool("scan", "-q", self.db, self.path("tree"), "--html", page)
        self.open_page(page)
        # Whatever the page would be made to load is refused, and never asked for.
        self.browser.script("""
            var img = document.createElement('img'); img.src = 'http://127.0.0.1:9/x.png';
            document.body.appendChild(img);
            var s = document.createElement('script'); s.src = 'http://127.0.0.1:9/x.js';
            document.body.appendChild(s);
            fetch('http://127.0.0.1:9/x').catch(function () {});
        """)
        wait_until(lambda: len(self.browser.script("return window.__violations")) >= 3, "three refusals")
        violations = self.browser.script("return window.__violations")
        self.assertTrue(any(v.startswith("img-src") for v in violations), violations)
        self.assertTrue(any(v.startswith("script-src") for v in violations), violations)
        self.assertTrue(any(v.startswith("connect-src") for v in violations), violations)
        # Chromium keeps an entry of what it refused, with nothing received;
        # Firefox none.
        entries = self.browser.script(
            "return performance.getEntriesByType('resource').map(e => [e.transferSize, e.responseStatus])")
        self.assertEqual(entries, [[0, 0]] * len(entries))
        # Chromium lists the refused loads as requests it blocked; Firefox
        # refuses them before it makes a request.
        refused = [["http://127.0.0.1:9/x.js", "csp"], ["http://127.0.0.1:9/x.png", "csp"]]
        self.assertEqual(self.browser.requests(), refused if self.browser.lists_refused_requests else [])
        self.browser.console_errors()  # the refusals' own messages

    def test_inventory(self):
        page = self.path("inventory.html")
        run_tool("inventory", self.db, self.path("tree"), "--html", page)
        rows = json_lines(run_tool("inventory", "-q", self.db, self.path("tree"), "--json").stdout)
        self.open_page(page)
        self.check_clean()
        self.assertEqual(self.count("present"), sum(row["present"] for row in rows))
        self.assertEqual(self.count("packages"), len(rows))
        self.assertEqual(self.shown_rows(), len(rows))
        self.assertEqual(sorted(self.column_texts("package")), sorted(row["package"] for row in rows))
        shares = self.column_texts("share")
        self.assertEqual(shares, [f"{round(row['share'] * 100)}%" if row["share"] is not None else "" for row in rows])
        classes = self.column_texts("class")
        self.assertEqual(classes, [row["status"] for row in rows])

    def test_audit(self):
        listing = self.path("tree.listing")
        with open(listing, "wb") as f:
            f.write(run_tool("hash", "--listing", self.path("tree")).stdout)
        write(self.path("tree/usr/one"), "changed")
        os.remove(self.path("tree/opt/four"))
        write(self.path("tree/opt/new " + IMG_NAME), "new")
        try:
            page = self.path("audit.html")
            run_tool("audit", listing, self.path("tree"), "--html", page)
            rows = json_lines(run_tool("audit", "-q", listing, self.path("tree"), "--json").stdout)
        finally:
            write(self.path("tree/usr/one"), "one")
            write(self.path("tree/opt/four"), "four")
            os.remove(self.path("tree/opt/new " + IMG_NAME))
        self.open_page(page)
        self.check_clean()
        for status in ("matched", "moved", "modified", "new", "no-hash", "missing"):
            self.assertEqual(self.count(status), sum(row["status"] == status for row in rows), status)
        self.assertGreater(self.count("modified"), 0)
        # The changes first, in class order; the matched files folded away.
        statuses = self.column_texts("status")
        self.assertEqual(statuses[0], "modified")
        self.assertNotIn("matched", statuses)
        self.assertEqual(len(statuses), sum(row["status"] != "matched" for row in rows))
        self.assertIsNone(self.browser.attribute("#matched", "open"))
        self.browser.click("#matched summary")
        wait_until(lambda: self.browser.script("return document.querySelector('#matched-rows .shown') !== null"),
                   "the matched files unfolded")
        self.assertEqual(self.shown_rows("matched-rows"), self.count("matched"))
        directories = self.column_texts("directory", "directories")
        # Paths as the listing gives them, as given to hash --listing: the
        # two directories with a change first.
        self.assertEqual(sorted(directories[:2]), [self.path("tree/opt"), self.path("tree/usr")])
        self.assertEqual(directories[2:], [self.path("tree/home")])

    def test_diff(self):
        newer = self.path("newer.kfix")
        write(self.path("pkg2/a/one"), "one")
        write(self.path("pkg2/a/six"), "six")
        run_tool("build", "-q", "-o", newer, "--package", SCRIPT_PACKAGE, self.path("pkg2"), "--package", "brand new",
                 self.path("other"))
        page = self.path("diff.html")
        run_tool("diff", self.db, newer, "--html", page)
        summary = json_lines(run_tool("diff", self.db, newer, "--json").stdout)[-1]
        self.open_page(page)
        self.check_clean()
        for key in ("packages_added", "packages_removed", "records_added", "records_removed", "records_moved",
                    "tags_changed", "name_keys_added", "name_keys_removed"):
            self.assertEqual(self.count(key), summary[key], key)
        self.assertIn(SCRIPT_PACKAGE, self.column_texts("package"))
        bars = self.browser.script("return document.querySelectorAll('.chart rect').length")
        self.assertGreater(bars, 0)

    def test_large_scan(self):
        count = ARGS.rows
        page, size = large_page(LARGE_DIRECTORY)
        started = time.monotonic()
        self.open_page(page)
        opened = time.monotonic() - started
        self.assertEqual(self.count("unknown") + self.count("content"), count)
        self.assertEqual(self.shown_rows(), count)
        # Only the rows in view are made.
        self.assertLess(len(self.column_texts("path")), 200)
        started = time.monotonic()
        self.browser.type("#rows input.filter-path", "/d7/")
        filtered = self.shown_rows()
        filter_time = time.monotonic() - started
        self.assertEqual(filtered, count // 50)
        started = time.monotonic()
        self.browser.click('#rows th[data-column="path"]')
        sort_time = time.monotonic() - started
        print(f"\nlarge scan report in {self.browser.name}: {count} rows, {size / 1e6:.1f} MB: "
              f"opened in {opened:.2f} s, filtered in {filter_time:.2f} s, sorted in {sort_time:.2f} s",
              file=sys.stderr)
        self.check_clean()
        # The goal is 3 s; this bound only catches a page that makes every row.
        self.assertLess(opened, 30)


BROWSERS = (ChromiumBrowser, FirefoxBrowser)


def browser_cases(browser):
    missing = browser.missing()
    skip = unittest.skipIf(missing, f"not installed: {', '.join(missing)}")
    return skip(type(f"{browser.name.capitalize()}Reports", (Reports, unittest.TestCase), {"BROWSER": browser}))


ChromiumReports = browser_cases(ChromiumBrowser)
FirefoxReports = browser_cases(FirefoxBrowser)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--screenshots")
    parser.add_argument("--rows", type=int, default=100000)
    ARGS, rest = parser.parse_known_args()
    missing = [what for browser in BROWSERS for what in browser.missing()]
    if all(browser.missing() for browser in BROWSERS):
        print(f"report_browser_test: SKIPPED: not installed: {', '.join(missing)}")
        return SKIP
    if missing:
        print(f"report_browser_test: cases of a browser skipped: not installed: {', '.join(missing)}")
    program = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
