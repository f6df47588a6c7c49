"""The HTML reports of scan, inventory, audit and diff (--html), opened in a
real browser: headless Chromium driven by Selenium, from file:// with no
network.

    /usr/bin/python3 report_browser_test.py --tool build/native/tool/quillon
        [--screenshots DIR] [--rows N]

Each report is checked against the tool's own --json run: its counts, its
rows, names that hold markup shown as written with nothing of them run, a
name that is not UTF-8 shown escaped as the text output shows it, the
table's filter and sort, and that the page loads nothing. The last case
scans a tree of N files (100,000 unless --rows says) and reports how long
its page takes to open and to filter; the bound it checks is generous, a
guard against a page that renders every row, not a timing test.

Exits 77 (ctest's skip) when Chromium, its driver or Selenium is missing.
"""

import argparse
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

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:  # reported by main()
    webdriver = None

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


def start_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    profile = tempfile.mkdtemp(prefix="quillon-chromium-")
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 f"--user-data-dir={profile}", "--window-size=1280,900"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": WATCH})
    return driver, profile


class Reports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="quillon-reports-")
        cls.driver, cls.profile = start_browser()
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

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def open_page(self, page):
        self.driver.get_log("performance")  # what came before
        self.driver.get("file://" + page)
        WebDriverWait(self.driver, 30).until(
            lambda d: d.execute_script("return document.body.getAttribute('data-ready')") == "true")
        if ARGS.screenshots:
            os.makedirs(ARGS.screenshots, exist_ok=True)
            self.driver.save_screenshot(os.path.join(ARGS.screenshots, os.path.basename(page)[:-5] + ".png"))

    # What every page must hold to: no console error, nothing loaded, nothing
    # of its data run.
    def check_clean(self):
        driver = self.driver
        errors = [entry for entry in driver.get_log("browser") if entry["level"] in ("SEVERE", "ERROR")]
        self.assertEqual(errors, [])
        self.assertEqual(driver.execute_script("return performance.getEntriesByType('resource').length"), 0)
        self.assertEqual(self.requests(), [])
        self.assertEqual(driver.execute_script("return window.__violations"), [])
        self.assertEqual(driver.execute_script("return window.__alerts"), 0)
        self.assertIsNone(driver.execute_script("return window.pwned === undefined ? null : window.pwned"))
        self.assertEqual(driver.execute_script("return document.querySelectorAll('img, svg script, iframe').length"),
                         0)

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

    def count(self, key):
        return int(self.driver.find_element(By.CSS_SELECTOR, f'[data-count="{key}"]').text)

    def shown_rows(self, table="rows"):
        return int(self.driver.find_element(By.CSS_SELECTOR, f"#{table} .shown").get_attribute("data-shown"))

    def column_texts(self, column, table="rows"):
        index = self.driver.execute_script(
            f"return Array.from(document.querySelectorAll('#{table} thead th'))"
            f".findIndex(th => th.getAttribute('data-column') === '{column}')")
        return self.driver.execute_script(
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
        status = Select(self.driver.find_element(By.CSS_SELECTOR, "#rows select.filter-status"))
        status.select_by_value("unknown")
        self.assertEqual(self.shown_rows(), sum(row["status"] == "unknown" for row in rows))
        self.assertEqual(set(self.column_texts("status")), {"unknown"})
        status.select_by_value("")
        package = self.driver.find_element(By.CSS_SELECTOR, "#rows input.filter-package")
        package.send_keys("SCRIPT>")
        self.assertEqual(self.shown_rows(), 2)
        package.clear()
        package.send_keys(" ")  # clear() sends no input event: a space, then nothing
        package.send_keys("\b")
        path = self.driver.find_element(By.CSS_SELECTOR, "#rows input.filter-path")
        path.send_keys("/opt/")
        self.assertEqual(sorted(self.column_texts("path")), sorted(p for p in paths if "/opt/" in p))
        path.send_keys("\b" * 5)
        self.assertEqual(self.shown_rows(), len(rows))

        # Sort by path, then the other way.
        header = self.driver.find_element(By.CSS_SELECTOR, '#rows th[data-column="path"]')
        header.click()
        self.assertEqual(self.column_texts("path"), sorted(paths))
        header.click()
        self.assertEqual(self.column_texts("path"), sorted(paths, reverse=True))
        self.assertEqual(header.get_attribute("aria-sort"), "descending")

        # The bars by directory name the tree's first level.
        labels = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('.chart text.bar-label')).map(t => t.textContent)")
        self.assertTrue(any(label.endswith("tree/opt") for label in labels), labels)

    def test_scan_page_loads_nothing(self):
        page = self.path("blocked.html")
        run_tool("scan", "-q", self.db, self.path("tree"), "--html", page)
        self.open_page(page)
        # Whatever the page would be made to load is refused, and never asked for.
        self.driver.execute_script("""
            var img = document.createElement('img'); img.src = 'http://127.0.0.1:9/x.png';
            document.body.appendChild(img);
            var s = document.createElement('script'); s.src = 'http://127.0.0.1:9/x.js';
            document.body.appendChild(s);
            fetch('http://127.0.0.1:9/x').catch(function () {});
        """)
        WebDriverWait(self.driver, 10).until(lambda d: len(d.execute_script("return window.__violations")) >= 3)
        violations = self.driver.execute_script("return window.__violations")
        self.assertTrue(any(v.startswith("img-src") for v in violations), violations)
        self.assertTrue(any(v.startswith("script-src") for v in violations), violations)
        self.assertTrue(any(v.startswith("connect-src") for v in violations), violations)
        # Chromium keeps an entry of what it refused, with nothing received.
        entries = self.driver.execute_script(
            "return performance.getEntriesByType('resource').map(e => [e.transferSize, e.responseStatus])")
        self.assertEqual(entries, [[0, 0]] * len(entries))
        self.assertEqual(self.requests(), [["http://127.0.0.1:9/x.js", "csp"], ["http://127.0.0.1:9/x.png", "csp"]])
        self.driver.get_log("browser")  # the refusals' own messages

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
        folded = self.driver.find_element(By.ID, "matched")
        self.assertIsNone(folded.get_attribute("open"))
        folded.find_element(By.TAG_NAME, "summary").click()
        WebDriverWait(self.driver, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#matched-rows .shown"))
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
        bars = self.driver.execute_script("return document.querySelectorAll('.chart rect').length")
        self.assertGreater(bars, 0)

    def test_large_scan(self):
        count = ARGS.rows
        tree = self.path("large")
        for i in range(count):
            folder = os.path.join(tree, f"d{i % 50}")
            if i < 50:
                os.makedirs(folder)
            with open(os.path.join(folder, f"f{i}"), "w") as f:
                f.write(str(i % 1000))
        page = self.path("large.html")
        run_tool("scan", "-q", self.db, tree, "--html", page)
        size = os.path.getsize(page)
        started = time.monotonic()
        self.open_page(page)
        opened = time.monotonic() - started
        self.assertEqual(self.count("unknown") + self.count("content"), count)
        self.assertEqual(self.shown_rows(), count)
        # Only the rows in view are made.
        self.assertLess(len(self.column_texts("path")), 200)
        started = time.monotonic()
        self.driver.find_element(By.CSS_SELECTOR, "#rows input.filter-path").send_keys("/d7/")
        filtered = self.shown_rows()
        filter_time = time.monotonic() - started
        self.assertEqual(filtered, count // 50)
        started = time.monotonic()
        self.driver.find_element(By.CSS_SELECTOR, '#rows th[data-column="path"]').click()
        sort_time = time.monotonic() - started
        print(f"\nlarge scan report: {count} rows, {size / 1e6:.1f} MB: opened in {opened:.2f} s, "
              f"filtered in {filter_time:.2f} s, sorted in {sort_time:.2f} s", file=sys.stderr)
        self.check_clean()
        # The goal is 3 s; this bound only catches a page that makes every row.
        self.assertLess(opened, 30)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--screenshots")
    parser.add_argument("--rows", type=int, default=100000)
    ARGS, rest = parser.parse_known_args()
    missing = [what for what, there in (("python3-selenium", webdriver is not None),
                                       ("chromium", os.access(CHROMIUM, os.X_OK)),
                                       ("chromium-driver", os.access(DRIVER, os.X_OK))) if not there]
    if missing:
        print(f"report_browser_test: SKIPPED: not installed: {', '.join(missing)}")
        return SKIP
    program = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
