#!/usr/bin/python3
"""The web report in Debian's Chromium, headless, through ChromeDriver.

    check_pages.py --url URL --velmora BIN --out DIR [--fleet MACHINE] [--prefix NAME]

Loads every page at 1280x800 and at 390x844 and fails on any console error or a page wider than
the viewport; writes a screenshot of each to DIR; compares the figures in the DOM with what
`velmora ... --json` prints for the same database (the environment names it). With --fleet, the
machine chooser is switched to MACHINE and the pages are compared with that machine's reports.
Prints one line per failed check and exits 1 when there is any.
"""
import argparse
import datetime
import json
import os
import re
import subprocess
import sys
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

PAGES = ["adapters", "general", "monthly", "annually", "days", "hours", "applications", "plans"]
SIZES = [(1280, 800, False), (390, 844, True)]
ALL_CONNECTIONS = "{ ALL CONNECTIONS }"

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def check_equal(what, seen, wanted):
    if seen != wanted:
        fail("%s: the page shows %r, velmora says %r" % (what, seen, wanted))


class Velmora:
    def __init__(self, binary, host):
        self.binary = binary
        self.host = host

    def run(self, *args):
        """velmora's exit code and output."""
        run = subprocess.run([self.binary, *args], capture_output=True, text=True, timeout=60)
        return run.returncode, run.stdout

    def json(self, command, *args, host=True):
        extra = ["--host", self.host] if host and self.host and command == "report" else []
        code, out = self.run(command, "--json", *args, *extra)
        if code != 0:
            raise RuntimeError("velmora %s %s failed (%d)" % (command, " ".join(args), code))
        return json.loads(out)


def format_bytes(value):
    """The report's unit steps, written independently of the page's code."""
    for unit, power in (("TB", 40), ("GB", 30), ("MB", 20), ("KB", 10)):
        if value >= 1 << power:
            return "{:,.2f} {}".format(value / (1 << power), unit)
    return "{:,.2f} B".format(value)


def current(rows, days):
    """The row of a by-period report that holds the present moment (days=1: a day row, else a
    month row), from its start with the offset it was recorded in."""
    now = datetime.datetime.now(datetime.timezone.utc)
    for row in rows:
        start = datetime.datetime.fromisoformat(row["start"])
        if days:
            end = start + datetime.timedelta(days=1)
        else:
            end = start.replace(year=start.year + (start.month == 12), month=start.month % 12 + 1)
        if start <= now < end:
            return row
    return None


def figures(cells):
    """The exact byte counts of a row's cells, and their texts."""
    return ([int(c.get_attribute("data-bytes")) for c in cells], [c.text for c in cells])


def check_row(what, cells, wanted):
    counts, texts = figures(cells)
    check_equal(what + " (bytes)", counts, wanted)
    check_equal(what + " (text)", texts, [format_bytes(v) for v in wanted])


def rows_of(driver, table):
    return driver.find_elements(By.CSS_SELECTOR, "#%s tbody tr" % table)


def cells_of(row):
    return row.find_elements(By.CSS_SELECTOR, "td.bytes")


def check_adapters(driver, velmora):
    report = velmora.json("report")
    this_year = datetime.date.today().year
    wanted = {}
    for adapter in report["adapters"] + [dict(report["all_connections"] or {}, name=ALL_CONNECTIONS)]:
        name = adapter["name"]
        option = [] if name == ALL_CONNECTIONS else ["--adapter", name]
        day = current(velmora.json("report", "--days", *option)["rows"], True)
        month = current(velmora.json("report", "--months", *option)["rows"], False)
        year = adapter if report["year"] == this_year else None
        wanted[name] = [r[k] if r else 0 for r in (day, month, year)
                        for k in ("received", "sent", "total")]
    seen = driver.find_elements(By.CSS_SELECTOR, "#adapters-table tbody")
    check_equal("adapters", [b.get_attribute("data-adapter") for b in seen], list(wanted))
    for block in seen:
        name = block.get_attribute("data-adapter")
        check_row("adapter %s today/month/year" % name, cells_of(block), wanted.get(name))


def check_general(driver, velmora):
    if not Select(driver.find_element(By.ID, "general-year")).options:
        # Nothing recorded yet: no rows and an empty summary.
        check_equal("general without years", velmora.json("report")["years"], [])
        check_equal("general rows without years", len(rows_of(driver, "general-table")), 0)
        check_equal("general summary without years",
                    [c.text for c in driver.find_elements(By.CSS_SELECTOR, "#general-summary td")],
                    ["", "", ""])
        return
    year = Select(driver.find_element(By.ID, "general-year")).first_selected_option.text
    report = velmora.json("report", "--year", year)
    rows = rows_of(driver, "general-table")
    check_equal("general adapters", [r.get_attribute("data-adapter") for r in rows],
                [a["name"] for a in report["adapters"]])
    for row, adapter in zip(rows, report["adapters"]):
        # Descriptions may hold quotes, < and &: they must read exactly as recorded.
        check_equal("general description", row.find_elements(By.TAG_NAME, "td")[1].text,
                    adapter["description"])
        check_row("general " + adapter["name"], cells_of(row),
                  [adapter["received"], adapter["sent"], adapter["total"]])
    all_bytes = report["all_connections"]
    check_row("general summary", driver.find_elements(By.CSS_SELECTOR, "#general-summary td"),
              [all_bytes["total"], all_bytes["sent"], all_bytes["received"]])
    # The summary's texts are those of the command line's own report.
    code, text = velmora.run("report", "--year", year,
                             *(["--host", velmora.host] if velmora.host else []))
    line = [l for l in text.splitlines() if l.startswith("All Connections")]
    cli = re.findall(r"\d[\d,]*\.\d\d [KMGT]?B", line[0]) if line else []
    check_equal("general summary as the command line writes it",
                [c.text for c in driver.find_elements(By.CSS_SELECTOR, "#general-summary td")],
                [cli[2], cli[1], cli[0]] if len(cli) == 3 else cli)
    pie = driver.execute_script(
        "const c = Chart.getChart('general-pie'); return c ? c.data.datasets[0].data : null;")
    check_equal("general pie", pie,
                [a["total"] for a in report["adapters"] if a["index"] > 0 and a["total"] > 0])


def check_monthly(driver, velmora):
    adapter_select = Select(driver.find_element(By.ID, "monthly-adapter"))
    names = [o.get_attribute("value") for o in adapter_select.options]
    if not names:
        check_equal("monthly rows without adapters", len(rows_of(driver, "monthly-table")), 0)
        return
    year = Select(driver.find_element(By.ID, "monthly-year")).first_selected_option.text
    # The first adapter, then the chooser switched to the last one.
    for index in sorted({0, len(names) - 1}):
        if index:
            adapter_select.select_by_index(index)
            wait_ready(driver, "monthly", reloaded=False)
        name = names[index]
        months = velmora.json("report", "--adapter", name, "--year", year)["months"]
        rows = rows_of(driver, "monthly-table")
        check_equal("monthly %s months" % name, len(rows), 12)
        for row, month in zip(rows, months):
            check_row("monthly %s %s" % (name, month["name"]), cells_of(row),
                      [month["sent"], month["received"], month["total"]])


def check_annually(driver, velmora):
    select = Select(driver.find_element(By.ID, "annually-adapter"))
    if not select.options:
        check_equal("annual rows without adapters", len(rows_of(driver, "annually-table")), 0)
        return
    name = select.first_selected_option
    annual = velmora.json("report", "--adapter", name.get_attribute("value"), "--all")["annual"]
    annual.sort(key=lambda y: y["year"])
    rows = rows_of(driver, "annually-table")
    check_equal("annual years", [r.find_element(By.TAG_NAME, "th").text for r in rows],
                [str(y["year"]) for y in annual])
    for row, year in zip(rows, annual):
        check_row("annual %d" % year["year"], cells_of(row),
                  [year["sent"], year["received"], year["total"]])


def check_periods(page):
    def check(driver, velmora):
        report = velmora.json("report", "--" + page)
        rows = rows_of(driver, page + "-table")
        check_equal(page + " starts", [r.get_attribute("data-start") for r in rows],
                    [r["start"] for r in report["rows"]])
        for row, wanted in zip(rows, report["rows"]):
            check_row(page + " " + wanted["start"], cells_of(row),
                      [wanted["sent"], wanted["received"], wanted["total"]])
    return check


def check_applications(driver, velmora):
    code, out = velmora.run("apps", "--json", "--top", "10")
    if code != 0:
        note = driver.find_element(By.ID, "applications-note")
        if not note.is_displayed() or not note.text:
            fail("applications: velmora apps fails, and the page says nothing")
        return
    day = json.loads(out)["period"]
    for table, args in (("apps-day", []), ("apps-month", ["--month", day[:7]]),
                        ("apps-year", ["--year", day[:4]])):
        apps = velmora.json("apps", "--top", "10", *args)["applications"]
        rows = rows_of(driver, table)
        check_equal(table + " paths", [r.get_attribute("data-path") for r in rows],
                    [a["path"] for a in apps])
        for row, app in zip(rows, apps):
            check_equal(table + " name", row.find_element(By.TAG_NAME, "th").text, app["name"])
            counts, _ = figures(row.find_elements(By.CSS_SELECTOR, "td.bytes"))
            check_equal(table + " " + app["name"], counts,
                        [app["received"], app["sent"], app["total"], app["peak"]])


def check_plans(driver, velmora):
    code, out = velmora.run("plans", "--json")
    plans = json.loads(out)["plans"]
    rows = rows_of(driver, "plans-table")
    check_equal("plans", [r.get_attribute("data-plan") for r in rows], [p["name"] for p in plans])
    for row, plan in zip(rows, plans):
        counts, _ = figures(cells_of(row))
        check_equal("plan " + plan["name"], counts[:-1],
                    [plan["used"]] + ([plan["quota"]] if plan["quota"] is not None else []))
        # The forecast runs on with the clock between the page's reading and ours.
        forecast = counts[-1] if counts else -1
        if abs(forecast - plan["forecast"]) > plan["forecast"] / 1000:
            fail("plan %s forecast: the page shows %d, velmora says %d"
                 % (plan["name"], forecast, plan["forecast"]))


def check_fleet(driver, velmora):
    report = velmora.json("report", "--all-hosts", host=False)
    rows = rows_of(driver, "fleet-table")
    check_equal("fleet machines", [r.get_attribute("data-machine") for r in rows],
                [m["machine"] for m in report["machines"]] + [""])
    for row, machine in zip(rows, report["machines"]):
        all_bytes = (machine["totals"] or {}).get("all_connections") or {}
        check_row("fleet " + machine["machine"], cells_of(row),
                  [all_bytes.get(k, 0) for k in ("received", "sent", "total")])
    total = report["fleet_total"]
    check_row("fleet total", cells_of(rows[-1]), [total["received"], total["sent"], total["total"]])


CHECKS = {"adapters": check_adapters, "general": check_general, "monthly": check_monthly,
          "annually": check_annually, "days": check_periods("days"),
          "hours": check_periods("hours"), "applications": check_applications,
          "plans": check_plans, "fleet": check_fleet}


def wait_ready(driver, page, reloaded=True, timeout=30):
    """Waits until the page has drawn `page` (body[data-ready]) and no request of it is under
    way (body[data-busy]; a chooser's change starts its requests within the event)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, busy = driver.execute_script(
            "const d = document.body ? document.body.dataset : {}; return [d.ready, d.busy];")
        if (ready in (page, "error") or not reloaded) and busy in (None, "0"):
            break
        time.sleep(0.05)
    else:
        fail("page %s: not drawn within %d s" % (page, timeout))
    status = driver.find_element(By.ID, "status").text
    if status:
        fail("page %s: the status line says %r" % (page, status))


def console_errors(driver, allowed):
    errors = []
    for entry in driver.get_log("browser"):
        if entry["level"] != "SEVERE":
            continue
        if any(a in entry["message"] for a in allowed):
            continue
        errors.append(entry["message"])
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--velmora", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--fleet", default="")
    parser.add_argument("--prefix", default="", help="of the screenshots' names")
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    velmora = Velmora(options.velmora, options.fleet)

    # The contract answers 404 where the command line has nothing to say (hosts of a machine's
    # own file, an unreadable history); the browser logs each such answer as an error.
    allowed = []
    for command, path in (("hosts", "api/v1/hosts"), ("apps", "api/v1/apps")):
        code, out = velmora.run(command, "--json")
        if code == 1 and not out.lstrip().startswith("{"):
            allowed.append(path)

    chrome = webdriver.ChromeOptions()
    chrome.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--disable-extensions", "--no-first-run", "--hide-scrollbars"):
        chrome.add_argument(argument)
    chrome.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=chrome)
    try:
        query = "?" + urllib.parse.urlencode({"host": options.fleet}) if options.fleet else ""
        pages = PAGES + (["fleet"] if options.fleet else [])
        if options.fleet:
            # The chooser lists the fleet's machines and switches to the one asked for.
            driver.get("about:blank")
            driver.get(options.url)
            wait_ready(driver, "adapters")
            chooser = Select(driver.find_element(By.ID, "machine"))
            hosts = velmora.json("hosts")["machines"]
            check_equal("machine chooser", [o.get_attribute("value") for o in chooser.options],
                        [""] + [m["machine"] for m in hosts])
            chooser.select_by_value(options.fleet)
            deadline = time.monotonic() + 30
            while urllib.parse.urlsplit(driver.current_url).query != query[1:]:
                if time.monotonic() > deadline:
                    fail("machine chooser: the page did not switch to " + options.fleet)
                    break
                time.sleep(0.05)
            wait_ready(driver, "adapters")
            check_adapters(driver, velmora)
        for width, height, mobile in SIZES:
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": width, "height": height, "deviceScaleFactor": 1,
                                    "mobile": mobile})
            for page in pages:
                driver.get("about:blank")
                driver.get(options.url + query + "#" + page)
                wait_ready(driver, page)
                for error in console_errors(driver, allowed):
                    fail("page %s at %dx%d: console error: %s" % (page, width, height, error))
                # Against the size asked for: a phone's viewport grows to a page too wide.
                wide = driver.execute_script("return document.documentElement.scrollWidth")
                if wide > width:
                    fail("page %s at %dx%d: %d px wide" % (page, width, height, wide))
                if driver.find_elements(By.CSS_SELECTOR, "main img, main script, main iframe"):
                    fail("page %s: data became markup" % page)
                prefix = options.prefix or options.fleet
                name = "%s%s-%dx%d.png" % (prefix + "-" if prefix else "", page, width, height)
                driver.save_screenshot(os.path.join(options.out, name))
                if width == 1280:
                    CHECKS[page](driver, velmora)
    finally:
        driver.quit()
    print("%d failed checks" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
