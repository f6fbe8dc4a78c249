#!/usr/bin/python3
"""The overview's first render in Debian's chromium: from the start of the
navigation until the page shows today's figures and the period's yield chart,
for a page opened cold (a fresh browser) and then reloaded after the
server's two-second answer cache has lapsed.

    bench/dashboard_first_render.py BUILD_DIR STORE [SELECTION] [LOADS]

STORE: a records file or the line's connection text; SELECTION: e.g.
"since=2024-12-02&until=2024-12-31" for the line benchmark's last 30 days.
"""
import statistics
import sys
import time

sys.path.insert(0, __file__.rsplit("/", 2)[0] + "/tests/dashboard")
from browser_test import Dashboard, browser  # noqa: E402

READY = """
const done = arguments[arguments.length - 1];
(function look() {
  if (document.querySelector('#today-runs') && document.querySelector('.uplot canvas'))
    done(performance.now());
  else
    requestAnimationFrame(look);
})();
"""


def main():
    build, store = sys.argv[1], sys.argv[2]
    selection = sys.argv[3] if len(sys.argv) > 3 else ""
    loads = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    server = Dashboard(build, store)
    times = []
    try:
        for _ in range(loads):
            driver = browser(1)
            try:
                driver.set_script_timeout(30)
                driver.get(server.url + "#overview" + ("?" + selection if selection else ""))
                times.append(driver.execute_async_script(READY))
            finally:
                driver.quit()
            time.sleep(2.5)  # past the server's answer cache
    finally:
        server.stop()
    print("overview first render (ms from navigation start), %d fresh browsers: %s" %
          (loads, ", ".join("%.0f" % t for t in times)))
    print("median %.0f ms, worst %.0f ms" % (statistics.median(times), max(times)))


if __name__ == "__main__":
    main()
