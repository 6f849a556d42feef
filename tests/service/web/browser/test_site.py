"""The console on a running site, as the people at the site use it: adding a user, a whole
enrolment at the hall's emulated terminal followed through the page's prompts, the enrolled
finger and a stranger's in the live feed, and "open now" switching the emulated relay."""

import re
from datetime import datetime
import time
import uuid

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from conftest import wait_until

ENROLMENT_LIMIT = 60.0
EVENT_LIMIT = 20.0
# From the service recording an event to the line in the page's live feed.
FEED_DELAY_LIMIT_S = 1.0
# Scans of three different fingers (the emulator's images, in name order, are eight of
# each): the known one, one enrolled by the enrolment case only, and a stranger's.
KNOWN_FINGER = 1
ENROLLED_FINGER = 17
STRANGER_FINGER = 9
HALL_RELAY_BIT = 1 << (2 - 1)


def unique(name):
    return f"{name} {uuid.uuid4().hex[:6]}"


def add_user(browser, name):
    browser.go("users")
    box = browser.find("#add-user input[name=name]")
    box.send_keys(name)
    browser.find("#add-user button[type=submit]").click()
    browser.wait(lambda: name in browser.text("#users"), what=f"{name} in the list")


def test_a_user_added_is_listed_and_found_by_search(signed_in):
    browser = signed_in
    name = unique("Anna Berg")
    add_user(browser, name)
    assert f"{name} added." in browser.text("#page .message")

    search = browser.find("input[type=search]")
    search.send_keys(name.split()[-1].upper())  # the search ignores case
    browser.wait(lambda: len(browser.find_all("#users tbody tr[data-user]")) == 1,
                 what="one user found")
    assert browser.text("#users tbody").startswith(name)
    search.clear()
    search.send_keys("nobody by this name")
    browser.wait(lambda: "No users found." in browser.text("#users"), what="no user found")


def enrol(browser, site, name, finger):
    """Enrols `finger` for a new user at the hall, moving the emulated finger as the page
    says; returns the user's id and the prompts and progress lines the page showed."""
    add_user(browser, name)
    browser.driver.find_element(By.LINK_TEXT, name).click()
    browser.wait(lambda: browser.text("#page h1") == name, what="the user's page")
    Select(browser.find("#enrol select[name=door]")).select_by_visible_text("hall")
    browser.find("#enrol button[type=submit]").click()
    seen = []
    placed = False
    deadline = time.monotonic() + ENROLMENT_LIMIT
    while time.monotonic() < deadline:
        prompt = browser.text("#enrolment-prompt").lower()
        progress = browser.text("#enrolment-progress")
        if (prompt, progress) not in seen and prompt:
            seen.append((prompt, progress))
        if prompt == "place the finger" and not placed:
            site.hall_terminal.control(f"finger place {finger}")
            placed = True
        elif prompt == "lift the finger" and placed:
            site.hall_terminal.control("finger lift")
            placed = False
        elif prompt in ("done",) or prompt.startswith(("failed", "cancelled")):
            break
        time.sleep(0.05)
    if placed:
        site.hall_terminal.control("finger lift")
    user = int(browser.driver.current_url.rsplit("/", 1)[1])
    return user, seen


def test_a_complete_enrolment_follows_the_prompts_and_lists_the_finger(signed_in, site):
    browser = signed_in
    user, seen = enrol(browser, site, unique("Bo Lind"), ENROLLED_FINGER)
    prompts = [prompt for prompt, _ in seen]
    assert prompts[-1] == "done", seen
    assert "place the finger" in prompts and "lift the finger" in prompts, seen
    captures = [p for _, p in seen if p.startswith("capture ")]
    assert re.fullmatch(r"capture 1 of up to \d+", captures[0]), seen
    assert any(p.startswith("capture 2 of up to ") for p in captures), seen
    assert "done" in browser.find("#enrolment-status").get_attribute("class")
    browser.wait(lambda: browser.find_all("#fingers tr[data-finger]"), what="the finger listed")
    assert browser.text("#fingers tr[data-finger]").startswith("right index")
    assert len(site.call("GET", f"/users/{user}/fingers")["items"]) == 1


def newest_feed_line(browser, after_id):
    lines = browser.find_all("#live-feed li[data-event]")
    if lines and int(lines[0].get_attribute("data-event")) > after_id:
        return lines[0]
    return None


def last_event_id(site):
    page = site.call("GET", "/events?limit=1000")
    while page["next_after"] is not None:
        page = site.call("GET", f"/events?limit=1000&after={page['next_after']}")
    return page["items"][-1]["id"] if page["items"] else 0


def feed_line_for(browser, site, finger, after_id):
    """Places `finger` on the hall's terminal with the overview in view; the feed's line for
    the event it makes, and the event as the API has it, once both are there."""
    browser.go("overview")
    browser.wait(lambda: browser.text("#feed-state") in ("", "Waiting for events…"),
                 what="the live feed connected")
    site.hall_terminal.control(f"finger place {finger}")
    try:
        line = browser.wait(lambda: newest_feed_line(browser, after_id), limit=EVENT_LIMIT,
                            what="a new line in the live feed")
        # The page's own moment, not this poll's, which a loaded machine delays.
        shown_at = int(line.get_attribute("data-shown")) / 1000
    finally:
        site.hall_terminal.control("finger lift")
    event = site.call("GET", f"/events?after={after_id}")["items"][0]
    return line, event, shown_at


@pytest.fixture
def known_user(signed_in, site):
    """A user with finger 1 enrolled at the hall and the right to open it at any time."""
    user, seen = enrol(signed_in, site, unique("Cy Holm"), KNOWN_FINGER)
    assert seen[-1][0] == "done", seen
    right = site.call("POST", "/rights",
                      json={"user": user, "door": site.doors["hall"], "schedule": None})
    yield site.call("GET", f"/users/{user}")
    site.call("DELETE", f"/rights/{right['id']}")
    for finger in site.call("GET", f"/users/{user}/fingers")["items"]:
        site.call("DELETE", f"/fingers/{finger['id']}")


def test_a_known_finger_shows_in_the_live_feed_as_accepted_at_once(signed_in, site, known_user):
    browser = signed_in
    line, event, shown_at = feed_line_for(browser, site, KNOWN_FINGER, last_event_id(site))
    assert event["granted"] and event["user"] == known_user["id"]
    text = line.text
    assert known_user["name"] in text and "hall" in text and "accepted" in text
    assert f"score {event['score']}" in text
    assert "accepted" in line.get_attribute("class").split()
    recorded = datetime.fromisoformat(event["time"]).timestamp()
    assert shown_at - recorded < FEED_DELAY_LIMIT_S


def test_a_strangers_finger_shows_in_the_live_feed_as_refused(signed_in, site):
    browser = signed_in
    line, event, _ = feed_line_for(browser, site, STRANGER_FINGER, last_event_id(site))
    assert not event["granted"] and event["user"] is None
    assert "unknown" in line.text and "refused: unknown finger" in line.text
    assert "refused" in line.get_attribute("class").split()
    assert line.value_of_css_property("background-color") != \
        browser.find("#doors-title").value_of_css_property("background-color")


def test_open_now_switches_the_doors_relay_on_the_controller(signed_in, site):
    browser = signed_in
    browser.go("overview")
    wait_until(lambda: not site.controller.relays() & HALL_RELAY_BIT, 10, "the hall's relay off")
    button = browser.wait(lambda: browser.find_all('[data-door] button.open'), what="the doors")
    hall = [b for b in button if b.text == "Open hall now"]
    assert hall, [b.text for b in button]
    hall[0].click()
    wait_until(lambda: site.controller.relays() & HALL_RELAY_BIT, 10, "the hall's relay on")
    browser.wait(lambda: "hall opened." in browser.text("#page .message"),
                 what="the page saying so")
    browser.wait(lambda: "unlocked" in browser.text(f'[data-door="{site.doors["hall"]}"]'),
                 what="the hall shown unlocked")
    # The door's state was looked at again since the click; the button kept the focus.
    focused = browser.driver.execute_script("return document.activeElement.textContent")
    assert focused == "Open hall now"
