"""Pictures of the console for the README, taken on the emulated site by the browser the
tests use: the overview with its live feed, a user's enrolment in progress, and the events
page, each at a desktop's and a phone's width.

    screenshots.py DOCS_DIR      (with the environment the browser tests get from CTest)
"""

import os
import sys
import tempfile
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from conftest import Browser, start_site, stop_site, wait_until

SIZES = {"": (1280, 860), "-phone": (390, 844)}
# A picture shows the whole page, up to this height.
MOST_HEIGHT = 1500
USERS = [("Anna Berg", 1), ("Bo Lind", 17)]  # name, the scan enrolled
NEW_USER = "Cy Holm"
STRANGER = 9
STEP_LIMIT = 30.0


def enrol_through_api(site, user, finger):
    """Enrols `finger` at the hall as the enrolment asks, placing and lifting the scan."""
    enrolment = site.call("POST", "/enrolments", json={"user": user, "door": site.doors["hall"],
                                                        "label": "right index"})
    placed = False
    deadline = time.monotonic() + STEP_LIMIT * 2
    while time.monotonic() < deadline:
        status = site.call("GET", f"/enrolments/{enrolment['id']}")
        if status["state"] != "waiting_for_finger":
            break
        if status.get("prompt") == "place_finger" and not placed:
            site.hall_terminal.control(f"finger place {finger}")
            placed = True
        elif status.get("prompt") == "lift_finger" and placed:
            site.hall_terminal.control("finger lift")
            placed = False
        time.sleep(0.05)
    if placed:
        site.hall_terminal.control("finger lift")


def present(site, terminal, finger):
    """A finger at a door's terminal until its event is in."""
    last = site.call("GET", "/events?limit=1000")["items"]
    after = last[-1]["id"] if last else 0
    terminal.control(f"finger place {finger}")
    wait_until(lambda: site.call("GET", f"/events?after={after}")["items"], STEP_LIMIT, "the event")
    terminal.control("finger lift")
    time.sleep(0.6)


def shoot(browser, docs, name):
    for suffix, size in SIZES.items():
        browser.driver.set_window_size(*size)
        time.sleep(0.3)
        height = browser.driver.execute_script("return document.documentElement.scrollHeight")
        inner = browser.driver.execute_script("return window.innerHeight")
        if height > inner:
            browser.driver.set_window_size(size[0], min(MOST_HEIGHT, size[1] + height - inner))
            time.sleep(0.3)
        path = os.path.join(docs, f"console-{name}{suffix}.png")
        browser.driver.save_screenshot(path)
        print(os.path.relpath(path, os.path.dirname(docs)))
    browser.driver.set_window_size(*SIZES[""])


def main(docs):
    work = tempfile.mkdtemp(prefix="console-screenshots-")
    site = start_site(work)
    browser = Browser(work)
    try:
        ids = {}
        for name, finger in USERS:
            ids[name] = site.call("POST", "/users", json={"name": name})["id"]
            enrol_through_api(site, ids[name], finger)
        for name in ids:
            site.call("POST", "/rights",
                      json={"user": ids[name], "door": site.doors["hall"], "schedule": None})
        new_user = site.call("POST", "/users", json={"name": NEW_USER})["id"]

        browser.sign_in(site)
        browser.wait(lambda: browser.shown("#nav"), what="the console")
        browser.wait(lambda: browser.text("#feed-state") == "Waiting for events…",
                     what="the feed")
        present(site, site.hall_terminal, 1)
        present(site, site.hall_terminal, STRANGER)
        present(site, site.yard_terminal, 17)
        site.call("POST", f"/doors/{site.doors['yard']}/open")
        present(site, site.hall_terminal, 17)
        time.sleep(1)
        shoot(browser, docs, "overview")

        browser.driver.get(f"{site.url}/console/#users/{new_user}")
        browser.wait(lambda: browser.text("#page h1") == NEW_USER, what="the user's page")
        browser.wait(lambda: browser.find_all("#enrol select[name=door] option"), what="the doors")
        Select(browser.find("#enrol select[name=door]")).select_by_visible_text("hall")
        browser.find("#enrol button[type=submit]").click()
        browser.wait(lambda: browser.text("#enrolment-prompt").lower() == "place the finger",
                     STEP_LIMIT, "the first prompt")
        site.hall_terminal.control("finger place 9")
        browser.wait(lambda: browser.text("#enrolment-prompt").lower() == "lift the finger",
                     STEP_LIMIT, "the second prompt")
        shoot(browser, docs, "enrolment")
        site.hall_terminal.control("finger lift")
        browser.driver.find_element(By.XPATH, "//button[text()='Cancel enrolment']").click()

        browser.go("events")
        browser.wait(lambda: browser.shown("#events-chart svg")
                     and browser.find_all("#events tr[data-event]"), what="the events")
        shoot(browser, docs, "events")
    finally:
        browser.quit()
        stop_site(site)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
