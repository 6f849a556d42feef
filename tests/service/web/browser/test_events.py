"""The events page: the filters (door, decision, time range) narrow the history shown, the
CSV download carries the same filters, and the chart counts the last day's events."""

import csv
import os

import pytest
from selenium.webdriver.support.ui import Select

from conftest import wait_until

STRANGER_FINGER = 9
EVENT_LIMIT = 20.0
DOWNLOAD_LIMIT = 15.0


@pytest.fixture(scope="module")
def events(site):
    """The ids of the events of each kind: the yard opened by an operator (accepted), and a
    stranger's finger at the hall (refused; more than one event if the door saw it twice
    before it was lifted)."""
    opened = site.call("POST", f"/doors/{site.doors['yard']}/open")
    site.hall_terminal.control(f"finger place {STRANGER_FINGER}")
    try:
        wait_until(lambda: site.call("GET", f"/events?after={opened['id']}")["items"],
                   EVENT_LIMIT, "the stranger's event")
    finally:
        site.hall_terminal.control("finger lift")
    refused = site.call("GET", f"/events?after={opened['id']}")["items"]
    assert all(not event["granted"] for event in refused)
    return {"opened": {opened["id"]}, "refused": {event["id"] for event in refused}}


def shown_events(browser):
    """(event id, door, how the row is marked: accepted, refused or failed) of each row of
    the history."""
    rows = browser.find_all("#events tbody tr[data-event]")
    return [(int(row.get_attribute("data-event")), row.find_elements("css selector", "td")[1].text,
             row.get_attribute("class").split()[-1]) for row in rows]


def show(browser, door="any", decision="any", start=""):
    Select(browser.find("#event-filter select[name=door]")).select_by_visible_text(door)
    Select(browser.find("#event-filter select[name=decision]")).select_by_value(
        {"any": "", "accepted": "true", "refused": "false"}[decision])
    browser.driver.execute_script("arguments[0].value = arguments[1]",
                                  browser.find("#event-filter input[name=from]"), start)
    # Emptied first, so the wait below sees the answer to this filter, not the last one.
    browser.driver.execute_script("document.querySelector('#events tbody').replaceChildren()")
    browser.find("#event-filter button[type=submit]").click()
    browser.wait(lambda: browser.find_all("#events tbody tr"), what="the history shown")
    return shown_events(browser)


@pytest.mark.parametrize("door, decision, expected", [
    ("any", "any", {"opened", "refused"}),
    ("yard", "any", {"opened"}),
    ("hall", "any", {"refused"}),
    ("any", "accepted", {"opened"}),
    ("any", "refused", {"refused"}),
    ("yard", "refused", set()),
])
def test_the_filters_narrow_the_history(signed_in, events, door, decision, expected):
    browser = signed_in
    browser.go("events")
    browser.wait(lambda: len(browser.find_all("#event-filter select[name=door] option")) > 1,
                 what="the doors in the filter")
    shown = show(browser, door, decision)
    ids = {event_id for event_id, _, _ in shown}
    assert ids == set().union(*(events[name] for name in expected))
    for event_id, door_name, marked in shown:
        assert door in ("any", door_name)
        assert marked == ("accepted" if event_id in events["opened"] else "refused")


def test_a_time_range_after_the_events_shows_none(signed_in, events):
    browser = signed_in
    browser.go("events")
    assert show(browser, start="2099-01-01T00:00:00") == []
    assert "No events" in browser.text("#events tbody")


def test_the_csv_download_carries_the_filters(signed_in, site, events):
    browser = signed_in
    browser.go("events")
    browser.wait(lambda: len(browser.find_all("#event-filter select[name=door] option")) > 1,
                 what="the doors in the filter")
    show(browser, door="yard", decision="accepted")
    target = os.path.join(browser.download_dir, "events.csv")
    if os.path.exists(target):
        os.remove(target)
    browser.find("#events-csv").click()
    wait_until(lambda: os.path.exists(target) and os.path.getsize(target) > 0,
               DOWNLOAD_LIMIT, "events.csv downloaded")
    with open(target, newline="", encoding="utf-8") as file:
        rows = list(csv.DictReader(file))
    os.remove(target)
    assert rows, "the download holds no event"
    assert {row["door"] for row in rows} == {str(site.doors["yard"])}
    assert {row["id"] for row in rows} == {str(i) for i in events["opened"]}


def test_the_chart_counts_the_last_days_events(signed_in, events):
    browser = signed_in
    browser.go("events")
    chart = browser.wait(lambda: browser.shown("#events-chart svg"), what="the chart")
    label = chart.get_attribute("aria-label")
    accepted, refused = [int(word) for word in label.split() if word.isdigit()][:2]
    assert accepted >= 1 and refused >= 1, label
    bars = browser.find_all("#events-chart rect.refused")
    assert len(bars) == 24
