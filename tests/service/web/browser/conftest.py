"""Fixtures of the console's browser tests: the built accessd with an administrator
account, the emulated devices of its site, and headless Chromium driven by Selenium.

CTest gives the paths: ACCESSD, VORN_SIM, TAMR_SIM, SCANS_DIR (real fingerprint scans,
placed on the emulated sensor), CONSOLE_DIR (the console's files in the source tree),
CHROMIUM and CHROMEDRIVER.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import pytest
import requests
from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service as DriverService
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(__file__), *[os.pardir] * 3, "support"))
from emulator_process import Emulator  # noqa: E402  (after its folder is on the path)

ADMIN = "admin"
PASSWORD = "correct horse battery"
# Generous: the machine running the tests is loaded.
START_LIMIT = 20.0
ONLINE_LIMIT = 30.0
STOP_LIMIT = 10.0
PAGE_LIMIT = 15.0
POLL = 0.05
STALE_TRIES = 3

API_READY = re.compile(r"API on http://127\.0\.0\.1:([0-9]+)")


def path_from(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.skip(f"{variable} is not set (the tests run under CTest)")
    return value


def wait_until(condition, limit, what):
    """condition()'s first true value, looked at every POLL seconds; fails after `limit`."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {limit} s: {what}")
        time.sleep(POLL)


def stop_process(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(STOP_LIMIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Accessd:
    """accessd on a free loopback port, with the administrator account ADMIN/PASSWORD made
    by --set-password before it starts. `url`, `token` (the first admin API token, for
    setting up through the API), `api` (a requests session that carries it)."""

    def __init__(self, data_dir, arguments=()):
        program = path_from("ACCESSD")
        common = ["--data", str(data_dir)]
        made = subprocess.run([program, *common, "--set-password", ADMIN],
                              input=PASSWORD + "\n", text=True, capture_output=True,
                              timeout=START_LIMIT, check=False)
        if made.returncode != 0:
            raise RuntimeError(f"accessd --set-password: {made.stderr}")
        self._process = subprocess.Popen(
            [program, *common, "--listen", "127.0.0.1:0",
             "--console-dir", path_from("CONSOLE_DIR"), *arguments],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True)
        self.lines = []
        self._seen = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        port = self.wait_for_line(API_READY, START_LIMIT)
        if port is None:
            self.stop()
            raise RuntimeError("accessd did not say where its API is:\n" + "\n".join(self.lines))
        self.url = f"http://127.0.0.1:{port.group(1)}"
        with open(os.path.join(data_dir, "admin-token"), encoding="utf-8") as file:
            self.token = file.read().strip()
        self.api = requests.Session()
        self.api.headers["Authorization"] = f"Bearer {self.token}"

    def _read(self):
        for line in self._process.stderr:
            with self._seen:
                self.lines.append(line.rstrip("\n"))
                self._seen.notify_all()

    def wait_for_line(self, pattern, limit):
        """The match of the first log line matching `pattern`, or None after `limit`."""
        pattern = re.compile(pattern)
        deadline = time.monotonic() + limit
        with self._seen:
            while True:
                for line in self.lines:
                    match = pattern.search(line)
                    if match:
                        return match
                left = deadline - time.monotonic()
                if left <= 0 or not self._seen.wait(left):
                    if left <= 0:
                        return None

    def call(self, method, path, **arguments):
        """An API call with the admin token; its JSON, failing on any status but 2xx."""
        answer = self.api.request(method, self.url + "/api/v1" + path, timeout=PAGE_LIMIT,
                                  **arguments)
        assert answer.ok, f"{method} {path}: {answer.status_code} {answer.text}"
        return answer.json() if answer.content else None

    def terminate(self):
        """Asks it to stop, without waiting for it."""
        if self._process.poll() is None:
            self._process.send_signal(signal.SIGTERM)

    def stop(self):
        stop_process(self._process)
        self._reader.join(STOP_LIMIT)
        self._process.stderr.close()


@pytest.fixture(scope="module")
def data_dir():
    path = tempfile.mkdtemp(prefix="console-browser-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


def start_site(data_dir):
    """accessd running a site of two doors: "hall" (a type 321 terminal, relay 2 of the
    controller) and "yard" (a second type 321 terminal, relay 1), all devices online.
    `hall_terminal`, `yard_terminal`, `controller` are the emulators; `doors` maps a door's
    name to its id; stop_site() stops it all. The terminals' fingers are real scans, eight
    of each finger in turn: 1 (101_1.pgm), 9 (102_1.pgm), 17 (103_1.pgm)."""
    scans = os.path.join(path_from("SCANS_DIR"), "fvc2002-db3b")
    emulators = []
    try:
        for arguments in (["--model", "321", "--images", scans],) * 2:
            emulators.append(Emulator(path_from("VORN_SIM"), arguments))
        emulators.append(Emulator(path_from("TAMR_SIM"), ["--configured"]))
        hall, yard, controller = emulators
        site_file = os.path.join(data_dir, "site.toml")
        with open(site_file, "w", encoding="utf-8") as file:
            for name, port in (("hall", hall.port), ("yard", yard.port)):
                file.write(f'[devices.{name}-terminal]\nkind = "terminal"\nmodel = 321\n'
                           f'host = "127.0.0.1"\nport = {port}\n')
            file.write(f'[devices.relays]\nkind = "relay_controller"\nmodel = 1112\n'
                       f'host = "127.0.0.1"\nport = {controller.port}\n')
            for name, relay in (("hall", 2), ("yard", 1)):
                file.write(f'[doors.{name}]\nterminal = "{name}-terminal"\ncontroller = "relays"\n'
                           f'relay = {relay}\nopen_ms = 3000\n')
        service = Accessd(os.path.join(data_dir, "data"), ["--site", site_file])
    except BaseException:
        for emulator in emulators:
            emulator.stop()
        raise
    service.emulators = emulators
    service.hall_terminal, service.yard_terminal, service.controller = emulators
    try:
        wait_until(lambda: all(device["health"]["online"]
                               for device in service.call("GET", "/devices")["items"]),
                   ONLINE_LIMIT, "every device online")
        service.doors = {door["name"]: door["id"]
                         for door in service.call("GET", "/doors")["items"]}
    except BaseException:
        stop_site(service)
        raise
    return service


def stop_site(service):
    service.stop()
    for emulator in service.emulators:
        emulator.stop()


@pytest.fixture(scope="module")
def site(data_dir):
    """The site of start_site(), for the tests of one file."""
    service = start_site(data_dir)
    yield service
    stop_site(service)


@pytest.fixture(scope="session")
def stopping():
    """Services asked to stop, waited for at the end: one waits for the browser's idle
    connection to time out (seconds), and the next tests need not wait with it."""
    services = []
    yield services
    for service in services:
        service.stop()


@pytest.fixture
def lone_service(tmp_path_factory, browser, stopping):
    """start(*arguments): an accessd of its own with no devices, for tests that lock the
    sign-in or end sessions; stopped after the test."""
    started = []
    folder = tmp_path_factory.mktemp("accessd")

    def start(*arguments):
        service = Accessd(folder / f"data{len(started)}", arguments)
        started.append(service)
        return service

    yield start
    browser.leave()
    for service in started:
        service.terminate()
        stopping.append(service)


class Browser:
    """Headless Chromium that reaches nothing but loopback: every other host name resolves
    to nothing and every other address goes to a proxy that is not there."""

    def __init__(self, download_dir):
        options = webdriver.ChromeOptions()
        options.binary_location = path_from("CHROMIUM")
        for argument in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", "--disable-dev-shm-usage",
                         f"--user-data-dir={tempfile.mkdtemp(prefix='chromium-')}",
                         "--window-size=1280,900",
                         "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                         "--proxy-server=http://127.0.0.1:9"]:
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.add_experimental_option("prefs", {
            "download.default_directory": download_dir, "download.prompt_for_download": False})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.user_data_dir = next(a.split("=", 1)[1] for a in options.arguments
                                  if a.startswith("--user-data-dir="))
        self.driver = webdriver.Chrome(service=DriverService(path_from("CHROMEDRIVER")),
                                       options=options)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": download_dir})
        self.download_dir = download_dir

    def wait(self, condition, limit=PAGE_LIMIT, what="the page"):
        """condition()'s first true value. A page redraws what it shows after each answer
        from the service: an element found just before it went is looked for again."""
        return WebDriverWait(self.driver, limit, poll_frequency=POLL,
                             ignored_exceptions=(StaleElementReferenceException,)).until(
            lambda driver: condition(), message=what)

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def find_all(self, css):
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def shown(self, css):
        """The element when it is shown, else None."""
        found = self.find_all(css)
        return found[0] if found and found[0].is_displayed() else None

    def text(self, css):
        """The shown text of the first element `css` finds ("" when there is none), read
        again if the page redrew it meanwhile."""
        for _ in range(STALE_TRIES - 1):
            try:
                found = self.find_all(css)
                return found[0].text if found else ""
            except StaleElementReferenceException:
                continue
        found = self.find_all(css)
        return found[0].text if found else ""

    def sign_in(self, service, name=ADMIN, password=PASSWORD):
        """Opens the console and signs in; waits for the overview (or for the sign-in's
        message when it is refused)."""
        self.forget_sessions()
        self.driver.get(service.url + "/")
        self.wait(lambda: self.shown("#sign-in-name"), what="the sign-in form")
        self.submit_sign_in(name, password)

    def submit_sign_in(self, name, password):
        for css, value in (("#sign-in-name", name), ("#sign-in-password", password)):
            box = self.find(css)
            box.clear()
            box.send_keys(value)
        self.driver.execute_script("document.getElementById('sign-in-message').textContent = ''")
        self.find("#sign-in-form button[type=submit]").click()
        self.wait(lambda: self.shown("#nav")
                  or self.text("#sign-in-message") not in ("", "Signing in…"),
                  what="the answer to signing in")

    def go(self, page):
        self.find(f'#nav a[href="#{page}"]').click()
        self.wait(lambda: self.find("#page").get_attribute("data-page") == page
                  and self.find_all("#page h1"), what=f"the {page} page")

    def errors(self):
        """The browser's console messages of level SEVERE since the last look."""
        return [entry for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]

    def forget_sessions(self):
        """Every cookie of every site gone (WebDriver's own call clears the current page's
        only)."""
        self.driver.execute_cdp_cmd("Network.clearBrowserCookies", {})

    def leave(self):
        """Leaves the console, closing its live feed: a service stops at once then, not
        at the feed's next heartbeat."""
        self.driver.get("about:blank")

    def quit(self):
        self.driver.quit()
        shutil.rmtree(self.user_data_dir, ignore_errors=True)


@pytest.fixture(scope="module")
def browser():
    downloads = tempfile.mkdtemp(prefix="console-downloads-")
    running = Browser(downloads)
    yield running
    running.quit()
    shutil.rmtree(downloads, ignore_errors=True)


@pytest.fixture
def signed_in(browser, site):
    """The browser signed in to the site's console, on the overview."""
    browser.sign_in(site)
    browser.wait(lambda: browser.shown("#nav"), what="the console after signing in")
    yield browser
    browser.errors()  # the next test starts with an empty log
    browser.leave()
