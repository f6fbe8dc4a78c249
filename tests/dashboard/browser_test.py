#!/usr/bin/python3
"""The dashboard in a real browser (Debian's chromium, driven by selenium).

Records runs with quillfen-run on quillfen-sim (and a series on one station
whose node Tx=40,Rx=3 drifts after its baseline), serves them with
quillfen-dashboard and checks, in one browser session: every view loads with
no console error; the overview's figures equal `quillfen-records stats`; the
Cpk table's first row equals `quillfen-records spc capability --json`; a
drift alarm opens its node's chart; a cause in the failures view lists exactly
the runs whose advice gave it; a run made while the overview is open shows
within 2 s; a label that is markup shows as text; a dashboard with a token
refuses the API until the page hands it over.

  browser_test.py --build BUILD_DIR [--screenshots DIR]

With --screenshots, it also saves each view at 1280 x 800, at scale 1 and 2.
"""
import argparse
import datetime
import json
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
        # The station's instance lock and settings of its own: a baseline
        # learned from 20 runs.
        runtime = os.path.join(folder, "runtime")
        os.mkdir(runtime, 0o700)
        os.makedirs(os.path.join(folder, "config", "quillfen"))
        with open(os.path.join(folder, "config", "quillfen", "quillfen.conf"), "w") as f:
            f.write("[spc]\nbaseline_runs = 20\n")
        self.env = dict(os.environ, QUILLFEN_RECORDS=self.store, XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(folder, "config"))

    def run(self, station, scenario, label, *board, repeat=1):
        subprocess.run([f"{self.build}/boardsim/quillfen-sim", "--scenario", scenario, *board, "--",
                        f"{self.build}/runner/quillfen-run", "--label", label, "--repeat", str(repeat), "-q"],
                       env=dict(self.env, QUILLFEN_STATION=station), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120 * SCALE * repeat)

    def drifting_series(self):
        """36 runs of st-9 whose references vary by 30 counts; node Tx=40,Rx=3
        moves up by 15 counts a run after the 22nd: its drift alarm is raised
        once the baseline of 20 runs judges it."""
        self.run("st-9", "healthy", "B-0009", "--finger-size", "52", "--node-sigma", "30",
                 "--drift-node", "3,40", "--drift-after", "22", "--drift-step", "15", repeat=36)

    def tool(self, *args):
        return subprocess.run([f"{self.build}/tools/quillfen-records", *args, "--records", self.store],
                              capture_output=True, text=True, check=True,
                              env=dict(os.environ, COLUMNS="120")).stdout

    def runs_of_cause(self, cause, since):
        """The ids of the runs a finding ended whose failing test's advice has
        the cause as a line, its number ("->1：") left out."""
        runs = json.loads(self.tool("export", "--format", "json", "--since", since))
        ids = set()
        for run in runs:
            failed = [t for t in run["tests"] if t["number"] == run["end_test"] and t["outcome"] == "finding"]
            if run["verdict"] == "finding" and failed and any(
                    re.sub(r"^(->)?\d+(：|:|、|\.)", "", line) == cause for line in failed[0]["advice"]):
                ids.add(run["id"])
        return ids

    def stats(self):
        """runs, passes, failures, access errors and first-pass yield of today, as
        quillfen-records prints them: how runs ended, then the yields."""
        out = self.tool("stats", "--since", "today")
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
        ("spc", "#spc", "table.capability td"),
        ("spc-chart", "#spc?station=st-9&node=40,3", ".spc-chart canvas"),
        ("maps-cpk", "#maps/cpk?station=st-9", "canvas.node-map"),
        ("maps-drift", "#maps/drift?station=st-9", "canvas.node-map"),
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
        station.drifting_series()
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

        # The process-control view: its worst characteristic is the records
        # tool's for the same selection, and the drift alarm opens its chart.
        since = (datetime.datetime.now(datetime.timezone.utc).date() - datetime.timedelta(days=29)).isoformat()
        open_view(driver, dash.url + "#spc?since=" + since, "table.capability td")
        cells = [td.text for td in driver.find_elements(By.CSS_SELECTOR, "table.capability tbody tr:first-child td")]
        worst = json.loads(station.tool("spc", "capability", "--json", "--since", since))[0]
        expected = [worst["station"], worst["characteristic"], str(worst["n"]), f"{worst['mean']:.1f}",
                    f"{worst['within_sigma']:.2f}", f"{worst['overall_sigma']:.2f}",
                    f"{worst['cpk']:.2f} ({worst['cpk_lower_95']:.2f})", f"{worst['ppk']:.2f}"]
        check.that(cells[:8] == expected, f"the Cpk table's first row {cells[:8]} is spc capability's {expected}")
        alarms = driver.find_elements(By.CSS_SELECTOR, "table.alarms a.chart-link")
        check.that([a.text for a in alarms] == ["Tx=40,Rx=3"], f"the drifting node's alarm is listed {[a.text for a in alarms]}")
        if alarms:
            alarms[0].click()
            WebDriverWait(driver, 10 * SCALE).until(lambda d: d.find_elements(By.CSS_SELECTOR, ".spc-chart canvas"))
            title = driver.find_element(By.CSS_SELECTOR, "#view section h2").text
            marked = driver.find_elements(By.CSS_SELECTOR, "table.violations tbody tr")
            check.that("Tx=40,Rx=3 on st-9" in title and marked and not console_errors(driver),
                       f"the alarm opens its node's chart with its run-rule violations listed: {title!r}, {len(marked)}")

        # A failing test lists the runs a finding ended there, as many as its bar counts.
        open_view(driver, dash.url + "#failures?since=" + since, ".pareto-row")
        bars = [(row.find_element(By.CSS_SELECTOR, "a").text, row.find_element(By.CSS_SELECTOR, ".pareto-count").text)
                for row in driver.find_elements(By.CSS_SELECTOR, "section:nth-of-type(1) .pareto-row")]
        for index, (test, count) in enumerate(bars):
            open_view(driver, dash.url + "#failures?since=" + since, ".pareto-row")
            driver.find_elements(By.CSS_SELECTOR, "section:nth-of-type(1) .pareto-label a")[index].click()
            WebDriverWait(driver, 10 * SCALE).until(lambda d: d.find_elements(By.CSS_SELECTOR, "table.runs td"))
            rows = driver.find_elements(By.CSS_SELECTOR, "table.runs tbody tr")
            ended = {r.find_elements(By.CSS_SELECTOR, "td")[5].text for r in rows}
            check.that(str(len(rows)) == count and ended == {test.split()[-1]},
                       f"{test} lists its {count} failed runs ({len(rows)} listed, last tests {ended})")

        # A cause lists exactly the runs whose advice gave it.
        open_view(driver, dash.url + "#failures?since=" + since, ".pareto-row")
        causes = driver.find_elements(By.CSS_SELECTOR, "section:nth-of-type(2) .pareto-label a")
        check.that(bool(causes), "the failures view links its causes")
        for index in range(len(causes)):
            open_view(driver, dash.url + "#failures?since=" + since, ".pareto-row")
            link = driver.find_elements(By.CSS_SELECTOR, "section:nth-of-type(2) .pareto-label a")[index]
            cause = link.text
            link.click()
            WebDriverWait(driver, 10 * SCALE).until(
                lambda d: "Runs failed with" in d.find_element(By.CSS_SELECTOR, "#view").text)
            time.sleep(0.3)
            listed = {a.get_attribute("href").split("#run/")[1]
                      for a in driver.find_elements(By.CSS_SELECTOR, "table.runs td a[href*='#run/']")}
            expected_ids = station.runs_of_cause(cause, since)
            check.that(listed == expected_ids and listed,
                       f"cause {cause!r} lists its {len(expected_ids)} runs exactly ({len(listed)} listed)")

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
