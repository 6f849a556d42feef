"""The pages that set a site up: devices added and removed on the devices page; on the
access page a schedule drawn on the week grid (by mouse and by keyboard) with a holiday,
and a user's right to a door under it; on the users page a user disabled and deleted.
Each change is read back from the API, as the service keeps it."""

import pytest
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

MONDAY, TUESDAY = 0, 1


def hours(schedule):
    return sorted((w["weekday"], w["start_minute"], w["end_minute"]) for w in schedule["windows"])


@pytest.fixture
def service(lone_service, browser):
    """An accessd with no devices, the browser signed in to it."""
    running = lone_service()
    browser.sign_in(running)
    browser.wait(lambda: browser.shown("#nav"), what="the console")
    return running


def add_device(browser, name, kind, port):
    form = browser.find("#page form.grid-form")
    Select(form.find_element("css selector", "select[name=kind]")).select_by_value(kind)
    for field, value in (("name", name), ("port", str(port))):
        box = form.find_element("css selector", f"input[name={field}]")
        box.clear()
        box.send_keys(value)
    form.find_element("css selector", "button[type=submit]").click()
    browser.wait(lambda: name in browser.text("#devices"), what=f"{name} listed")


def test_devices_are_added_and_removed_on_the_devices_page(browser, service):
    browser.go("devices")
    add_device(browser, "gate-terminal", "terminal", 1)
    add_device(browser, "gate-relays", "relay_controller", 2)
    kept = {d["name"]: d for d in service.call("GET", "/devices")["items"]}
    assert kept["gate-terminal"]["kind"] == "terminal" and kept["gate-terminal"]["model"] == 321
    assert kept["gate-relays"]["kind"] == "relay_controller" and kept["gate-relays"]["port"] == 2
    row = browser.find(f'#devices tr[data-device="{kept["gate-terminal"]["id"]}"]')
    assert "127.0.0.1:1" in row.text and "offline" in row.text

    row.find_element("css selector", "button.danger").click()
    browser.wait(lambda: "gate-terminal" not in browser.text("#devices"), what="the device gone")
    assert [d["name"] for d in service.call("GET", "/devices")["items"]] == ["gate-relays"]


def test_a_schedule_drawn_on_the_week_grid_is_kept_as_windows_and_holidays(browser, service):
    browser.go("access")
    grid = browser.wait(lambda: browser.find_all("#week-grid button.hour"), what="the week grid")
    assert len(grid) == 7 * 24
    browser.find("#schedule input[name=name]").send_keys("office")
    # Monday 08:00 to 10:00 by mouse; Tuesday 09:00 to 10:00 by keyboard from Monday 09:00.
    grid[MONDAY * 24 + 8].click()
    grid[MONDAY * 24 + 9].click()
    grid[MONDAY * 24 + 9].send_keys(Keys.ARROW_DOWN)
    browser.driver.switch_to.active_element.send_keys(Keys.SPACE)
    assert grid[TUESDAY * 24 + 9].get_attribute("aria-pressed") == "true"
    browser.driver.execute_script("arguments[0].value = '2026-12-25'",
                                  browser.find("#schedule input[type=date]"))
    browser.driver.find_element("xpath", "//button[text()='Add holiday']").click()
    browser.driver.find_element("xpath", "//button[text()='Create schedule']").click()
    browser.wait(lambda: "Schedule office saved." in browser.text("#page .message"), what="saved")

    [schedule] = service.call("GET", "/schedules")["items"]
    assert schedule["name"] == "office"
    assert hours(schedule) == [(MONDAY, 8 * 60, 10 * 60), (TUESDAY, 9 * 60, 10 * 60)]
    assert schedule["holidays"] == ["2026-12-25"]

    # Read back into the grid, one hour taken off and saved again.
    Select(browser.find("#page select[name=schedule]")).select_by_visible_text("office")
    grid = browser.wait(lambda: browser.find_all("#week-grid button.hour[aria-pressed=true]"),
                        what="the schedule's hours")
    assert len(grid) == 3
    grid[0].click()  # Monday 08:00
    browser.driver.find_element("xpath", "//button[text()='Save schedule']").click()
    browser.wait(lambda: browser.text("#page .message") == "Schedule office saved.",
                 what="saved again")
    [schedule] = service.call("GET", "/schedules")["items"]
    assert hours(schedule) == [(MONDAY, 9 * 60, 10 * 60), (TUESDAY, 9 * 60, 10 * 60)]


def test_a_right_is_given_and_taken_on_the_access_page(browser, service):
    terminal = service.call("POST", "/devices", json={"name": "t", "kind": "terminal", "model": 321,
                                                      "host": "127.0.0.1", "port": 1})
    relays = service.call("POST", "/devices", json={"name": "r", "kind": "relay_controller",
                                                    "model": 1112, "host": "127.0.0.1", "port": 2})
    door = service.call("POST", "/doors", json={
        "name": "gate", "terminal": terminal["id"], "controller": relays["id"], "relay": 1,
        "open_ms": 1000})
    user = service.call("POST", "/users", json={"name": "Eva Ny"})
    schedule = service.call("POST", "/schedules",
                            json={"name": "nights", "windows": [], "holidays": []})
    browser.go("access")
    form = "//form[.//button[text()='Add right']]"
    browser.wait(lambda: browser.driver.find_elements("xpath", form), what="the rights form")
    for field, choice in (("door", "gate"), ("schedule", "nights")):
        Select(browser.driver.find_element("xpath", f"{form}//select[@name='{field}']")) \
            .select_by_visible_text(choice)
    browser.driver.find_element("xpath", f"{form}//button").click()
    browser.wait(lambda: "nights" in browser.text("#rights"), what="the right listed")
    rights = service.call("GET", "/rights")["items"]
    assert [(r["user"], r["door"], r["schedule"]) for r in rights] == [
        (user["id"], door["id"], schedule["id"])]

    browser.driver.find_element("xpath", "//table[@id='rights']//button[text()='Remove']").click()
    browser.wait(lambda: "May open no door." in browser.text("#rights"), what="the right gone")
    assert service.call("GET", "/rights")["items"] == []


def test_a_user_is_disabled_and_deleted_on_the_users_page(browser, service):
    user = service.call("POST", "/users", json={"name": "Fil Ek"})
    browser.go("users")
    row = f'#users tr[data-user="{user["id"]}"]'
    browser.wait(lambda: browser.find_all(row), what="the user listed")
    browser.find(f"{row} button").click()  # Disable
    browser.wait(lambda: "disabled" in browser.text(row), what="shown disabled")
    assert service.call("GET", f"/users/{user['id']}")["enabled"] is False

    browser.driver.find_element(
        "xpath", f"//tr[@data-user='{user['id']}']//button[text()='Delete']").click()
    browser.driver.find_element("xpath", "//button[text()='Yes, delete']").click()
    browser.wait(lambda: not browser.find_all(row), what="the user gone")
    looked = service.api.get(f"{service.url}/api/v1/users/{user['id']}", timeout=10)
    assert looked.status_code == 404
