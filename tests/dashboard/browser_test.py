#!/usr/bin/python3
"""The dashboard in a real browser (Debian's chromium, driven by selenium).

Records runs with quillfen-run on quillfen-sim, serves them with
quillfen-dashboard and checks, in one browser session: every view loads with
no console error; the overview's figures equal `quillfen-records stats`; a run
made while the overview is open shows within 2 s; a label that is markup shows
as text; a dashboard with a token refuses the API until the page hands it over.

  browser_test.py --build BUILD_DIR [--screenshots DIR]

With --screenshots, it also saves each view at 1280 x 800, at scale 1 and 2.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed (scripts/setup.sh installs it)")
    sys.exit(77)

XSS_LABEL = "<script>alert(1)</script>"
TOKEN = "browser-test-token-0123456789"
SCALE = int(os.environ.get("QUILLFEN_TEST_TIME_SCALE", "1"))


class Station:
    """A folder with a store, filled by the station program on a simulated board."""

    def __init__(self, build, folder):
        self.build = build
        self.store = os.path.join(folder, "records.sqlite")

    def run(self, station, scenario, label):
        env = dict(os.environ, QUILLFEN_RECORDS=self.store, QUILLFEN_STATION=station)
        subprocess.run([f"{self.build}/boardsim/quillfen-sim", "--scenario", scenario, "--",
                        f"{self.build}/runner/quillfen-run", "--label", label, "-q"],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120 * SCALE)

    def stats(self):
        """runs, passes, failures, access errors and first-pass yield of today, as
        quillfen-records prints them: how runs ended, then the yields."""
        out = subprocess.run([f"{self.build}/tools/quillfen-records", "stats", "--records", self.store,
                              "--since", "today"], capture_output=True, text=True, check=True,
                             env=dict(os.environ, COLUMNS="120")).stdout
        ended, yields = [line.split() for line in out.splitlines() if line.startswith("all")][:2]
        return {"runs": ended[1], "passes": ended[2], "failures": ended[3], "errors": ended[4],
                "fpy": yields[2]}


class Dashboard:
    """quillfen-dashboard on a free port; stopped with the object."""

    def __init__(self, build, store, *extra):
        self.process = subprocess.Popen([f"{build}/dashboard/quillfen-dashboard", "--store", store,
                                         "--listen", "127.0.0.1:0", *extra],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not match:
            raise RuntimeError("the dashboard did not start: " + line)
        self.url = f"http://127.0.0.1:{match.group(1)}/"

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def browser(scale):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,800",
                f"--force-device-scale-factor={scale}", "--disable-dev-shm-usage"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class Check:
    def __init__(self):
        self.failures = []

    def that(self, ok, what):
        print(("ok    " if ok else "FAIL  ") + what, flush=True)
        if not ok:
            self.failures.append(what)


def console_errors(driver):
    return [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]


def open_view(driver, url, ready_css, timeout=10):
    driver.get(url)
    WebDriverWait(driver, timeout * SCALE).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, ready_css) or d.find_elements(By.CSS_SELECTOR, "#view .problem"))
    time.sleep(0.3)  # the charts and maps draw on the next frame


def views(driver, station_store_ids):
    run_id, label = station_store_ids
    return [
        ("overview", "#overview", "#today-runs"),
        ("failures", "#failures", ".pareto-row"),
        ("maps-failures", "#maps/failures", "canvas.node-map"),
        ("maps-raw-mean", "#maps/raw-mean", "canvas.node-map"),
        ("runs", "#runs", "table.runs td"),
        ("run", "#run/" + run_id, ".report span"),
        ("board", "#board/" + label, "table.runs td"),
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--screenshots")
    args = parser.parse_args()
    for program in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not os.path.exists(program):
            print(f"skipped: {program} is missing (scripts/setup.sh installs chromium and chromium-driver)")
            return 77
    build = os.path.abspath(args.build)
    check = Check()
    folder = tempfile.mkdtemp(prefix="quillfen-browser-")
    dashboards = []
    drivers = []
    try:
        station = Station(build, folder)
        for st, scenario, label in (("st-1", "healthy", "B-0001"), ("st-1", "short-to-ground", "B-0002"),
                                    ("st-2", "raw-too-high", "B-0003"), ("st-2", "healthy", "B-0003"),
                                    ("st-2", "healthy", XSS_LABEL)):
            station.run(st, scenario, label)
        dash = Dashboard(build, station.store)
        dashboards.append(dash)
        driver = browser(1)
        drivers.append(driver)

        # Every view, with no console error.
        driver.get(dash.url + "#runs")
        WebDriverWait(driver, 10 * SCALE).until(lambda d: d.find_elements(By.CSS_SELECTOR, "table.runs td a"))
        run_id = driver.find_element(By.CSS_SELECTOR, "table.runs td a").get_attribute("href").split("#run/")[1]
        for name, fragment, ready in views(driver, (run_id, "B-0003")):
            open_view(driver, dash.url + fragment, ready)
            shown = bool(driver.find_elements(By.CSS_SELECTOR, ready))
            errors = console_errors(driver)
            check.that(shown and not errors, f"view {name} loads with no console error {errors}")

        # The overview's figures are the records tool's.
        open_view(driver, dash.url + "#overview", "#today-runs")
        expected = station.stats()
        shown = {k: driver.find_element(By.ID, "today-" + k).text for k in ("runs", "passes", "failures", "errors", "fpy")}
        check.that(shown == expected, f"overview figures {shown} equal quillfen-records stats {expected}")

        # A new run appears on the open overview within 2 s of its end.
        WebDriverWait(driver, 5 * SCALE).until(lambda d: "live" in d.find_element(By.ID, "live").text)
        before = int(shown["runs"])
        station.run("st-3", "healthy", "B-0004")
        ended = time.monotonic()
        try:
            WebDriverWait(driver, 2 * SCALE, poll_frequency=0.05).until(
                lambda d: int(d.find_element(By.ID, "today-runs").text) == before + 1)
            check.that(True, f"a new run shows on the open overview in {time.monotonic() - ended:.2f} s")
        except Exception:
            check.that(False, "a new run shows on the open overview within 2 s")

        # The markup label is text on the page and ran nowhere.
        open_view(driver, dash.url + "#board/" + urllib.request.quote(XSS_LABEL, safe=""), "table.runs td")
        labels = [a.text for a in driver.find_elements(By.CSS_SELECTOR, "table.runs td a[href^='#board/']")]
        try:
            driver.switch_to.alert
            alerted = True
        except NoAlertPresentException:
            alerted = False
        check.that(XSS_LABEL in labels and not alerted, f"the label {XSS_LABEL} shows literally {labels}")

        # With a token: the API refuses until the page hands it over once.
        token_file = os.path.join(folder, "token")
        with open(token_file, "w") as f:
            f.write(TOKEN + "\n")
        guarded = Dashboard(build, station.store, "--token-file", token_file)
        dashboards.append(guarded)
        try:
            urllib.request.urlopen(guarded.url + "api/overview")
            refused = False
        except urllib.error.HTTPError as error:
            refused = error.code == 401
        check.that(refused, "a request without the token is refused")
        driver.get(guarded.url + "#overview")
        WebDriverWait(driver, 10 * SCALE).until(lambda d: d.find_element(By.ID, "token-dialog").is_displayed())
        driver.find_element(By.CSS_SELECTOR, "#token-form input[name=token]").send_keys(TOKEN + "\n")
        WebDriverWait(driver, 10 * SCALE).until(lambda d: d.find_elements(By.ID, "today-runs"))
        cookie = driver.get_cookie("quillfen_token") or {}
        check.that(cookie.get("httpOnly") is True and cookie.get("sameSite") == "Strict",
                   f"the page took the token once into an HttpOnly SameSite cookie {cookie}")

        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
            for scale in (1, 2):
                shot = browser(scale)
                drivers.append(shot)
                for name, fragment, ready in views(shot, (run_id, "B-0003")):
                    open_view(shot, dash.url + fragment, ready)
                    shot.save_screenshot(os.path.join(args.screenshots, f"dashboard-{name}-x{scale}.png"))
    finally:
        for d in drivers:
            d.quit()
        for d in dashboards:
            d.stop()
        shutil.rmtree(folder, ignore_errors=True)
    if check.failures:
        print(f"{len(check.failures)} checks failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
