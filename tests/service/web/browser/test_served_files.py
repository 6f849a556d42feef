"""The console needs nothing but the service: no file names an outside address, every file
is served with the headers that keep it to its own origin, and each page, opened by a
browser that reaches only loopback, loads everything from the service, logs no error (a
style or script the security policy refused would be one), labels every input and fits a
phone's width."""

import mimetypes
import os
import re

import pytest
import requests

from conftest import path_from

PAGES = ["overview", "users", "access", "devices", "events"]
# An address in a file is an outside resource unless it is one of these names, which no
# browser fetches.
NOT_FETCHED = {"http://www.w3.org/2000/svg"}
URL = re.compile(r"""(?:https?:|wss?:|ftp:)?//[A-Za-z0-9.-]+\.[A-Za-z]{2,}[^\s"'`)]*""")
EXPECTED_TYPES = {".html": "text/html", ".css": "text/css", ".js": "text/javascript",
                  ".svg": "image/svg+xml", ".png": "image/png", ".txt": "text/plain"}
PHONE = (390, 844)
DESKTOP = (1280, 900)


def console_files():
    root = path_from("CONSOLE_DIR")
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            path = os.path.join(folder, name)
            yield os.path.relpath(path, root), path


def outside_addresses(text):
    return sorted({found for found in URL.findall(text) if found not in NOT_FETCHED})


def test_the_address_scan_finds_what_it_looks_for():
    assert outside_addresses('<script src="https://cdn.example.com/lib.js">') == [
        "https://cdn.example.com/lib.js"]
    assert outside_addresses("@import url(//fonts.example.org/x.css);") == [
        "//fonts.example.org/x.css"]
    assert outside_addresses('import {x} from "./api.js"; // see api.js') == []


def test_no_console_file_names_an_outside_address():
    files = list(console_files())
    assert any(name == "index.html" for name, _ in files)
    for name, path in files:
        with open(path, encoding="utf-8", errors="replace") as file:
            assert outside_addresses(file.read()) == [], name


@pytest.fixture
def service(lone_service):
    return lone_service()


def test_every_file_is_served_as_it_is_with_its_type_and_the_headers(service):
    root = requests.get(service.url + "/", allow_redirects=False, timeout=10)
    assert root.status_code in (301, 302, 303, 307, 308)
    assert root.headers["Location"].endswith("/console/")
    for name, path in console_files():
        answer = requests.get(f"{service.url}/console/{name}", timeout=10)
        assert answer.status_code == 200, name
        with open(path, "rb") as file:
            assert answer.content == file.read(), name
        extension = os.path.splitext(name)[1]
        expected = EXPECTED_TYPES.get(extension) or mimetypes.guess_type(name)[0]
        assert answer.headers["Content-Type"].split(";")[0] == expected, name
        policy = answer.headers["Content-Security-Policy"]
        assert "default-src 'self'" in policy and "script-src 'self'" in policy, name
        assert answer.headers["X-Content-Type-Options"] == "nosniff", name
        assert outside_addresses(answer.text) == [], name
    index = requests.get(service.url + "/console/", timeout=10)
    assert index.status_code == 200 and "<title>accessd console</title>" in index.text


@pytest.mark.parametrize("size", [DESKTOP, PHONE], ids=["desktop", "phone"])
def test_every_page_works_with_only_the_service_reachable(browser, service, size):
    browser.driver.set_window_size(*size)
    try:
        browser.sign_in(service)
        browser.wait(lambda: browser.shown("#nav"), what="the console")
        browser.errors()  # the look at the session before signing in is a 401, as it should be
        for page in PAGES:
            browser.go(page)
            browser.wait(lambda: not browser.driver.execute_script(
                "return [...document.querySelectorAll('#page .muted')]"
                ".some((e) => /^(Loading|Drawing)/.test(e.textContent))"), what=f"{page} loaded")
            failed = [e.text for e in browser.find_all("#page .message.failed") if e.text]
            assert failed == [], page
            unlabelled = browser.driver.execute_script(
                "return [...document.querySelectorAll('input, select, textarea')]"
                ".filter((e) => e.type !== 'hidden' && e.labels.length === 0)"
                ".map((e) => e.outerHTML)")
            assert unlabelled == [], page
            sources = browser.driver.execute_script(
                "return performance.getEntriesByType('resource').map((e) => e.name)")
            assert all(source.startswith(service.url + "/") for source in sources), sources
            overflow = browser.driver.execute_script(
                "const page = document.documentElement;"
                "return page.scrollWidth - page.clientWidth")
            assert overflow <= 0, f"{page} is wider than the window by {overflow} px"
        assert browser.errors() == []
    finally:
        browser.driver.set_window_size(*DESKTOP)
