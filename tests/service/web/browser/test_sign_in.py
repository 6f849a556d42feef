"""Signing in to the console as a person does: a wrong password refused, the lock-out after
repeated failures (even for the right password then), and a session that ended sending the
browser back to sign-in. Each case runs an accessd of its own, since a lock-out or an ended
session would spoil the next case."""

import requests
from selenium.webdriver.common.keys import Keys

from conftest import PASSWORD

# The service locks a name after this many failures in a row.
FAILURES_TO_LOCK = 5
MOST_TABS = 30


def test_a_wrong_password_is_refused_and_the_right_one_signs_in(browser, lone_service):
    service = lone_service()
    browser.sign_in(service, password="not the password")
    assert browser.text("#sign-in-message") == "Wrong user name or password."
    assert not browser.shown("#nav")
    assert browser.find("#sign-in-password").get_attribute("value") == ""

    browser.submit_sign_in("admin", PASSWORD)
    browser.wait(lambda: browser.shown("#nav"), what="the console")
    assert browser.text("#account-name") == "admin"
    assert browser.find("#page").get_attribute("data-page") == "overview"
    cookie = browser.driver.get_cookie("accessd_session")
    assert cookie and cookie["httpOnly"] and cookie["sameSite"] == "Strict"


def test_repeated_failures_lock_the_name_even_for_the_right_password(browser, lone_service):
    service = lone_service()
    browser.sign_in(service, password="wrong 0")
    for attempt in range(1, FAILURES_TO_LOCK):
        assert browser.text("#sign-in-message") == "Wrong user name or password.", attempt
        browser.submit_sign_in("admin", f"wrong {attempt}")

    browser.submit_sign_in("admin", PASSWORD)
    assert "locked" in browser.text("#sign-in-message")
    assert not browser.shown("#nav")


def test_an_ended_session_sends_the_browser_back_to_sign_in(browser, lone_service):
    service = lone_service()
    browser.sign_in(service)
    browser.wait(lambda: browser.shown("#nav"), what="the console")
    browser.go("users")  # a page that asks nothing by itself
    # The browser's session ends at the service, as it does when it has been idle too long
    # (the shortest idle time is a minute; the ending itself is tested on a clock of its own).
    cookie = browser.driver.get_cookie("accessd_session")
    outside = requests.Session()
    outside.cookies.set("accessd_session", cookie["value"])
    csrf = outside.get(service.url + "/api/v1/session", timeout=10).json()["csrf"]
    ended = outside.delete(service.url + "/api/v1/session", headers={"X-CSRF-Token": csrf},
                           timeout=10)
    assert ended.status_code == 204

    browser.find('#nav a[href="#events"]').click()
    browser.wait(lambda: browser.shown("#sign-in-form"), what="sign-in after the session ended")
    assert browser.text("#sign-in-message") == "Your session ended. Sign in again."
    assert not browser.shown("#nav")
    assert not browser.find_all("#page *")


def test_signing_in_and_adding_a_user_work_from_the_keyboard(browser, lone_service):
    service = lone_service()
    browser.forget_sessions()
    browser.driver.get(service.url + "/")
    browser.wait(lambda: browser.shown("#sign-in-name"), what="the sign-in form")
    keys = browser.driver.switch_to.active_element
    assert keys.get_attribute("id") == "sign-in-name"
    keys.send_keys("admin", Keys.TAB)
    browser.driver.switch_to.active_element.send_keys(PASSWORD, Keys.ENTER)
    browser.wait(lambda: browser.shown("#nav"), what="the console")

    def tab_to(wanted):
        for _ in range(MOST_TABS):
            browser.driver.switch_to.active_element.send_keys(Keys.TAB)
            if browser.driver.execute_script(
                    "return document.activeElement.matches(arguments[0])", wanted):
                return browser.driver.switch_to.active_element
        raise AssertionError(f"{wanted} not reached by Tab")

    browser.find("body").click()
    tab_to('#nav a[href="#users"]').send_keys(Keys.ENTER)
    browser.wait(lambda: browser.find("#page").get_attribute("data-page") == "users", what="users")
    tab_to("#add-user input").send_keys("Dag Ek", Keys.ENTER)
    browser.wait(lambda: "Dag Ek" in browser.text("#users"), what="the user added")


def test_signing_out_ends_the_session_at_the_service(browser, lone_service):
    service = lone_service()
    browser.sign_in(service)
    browser.wait(lambda: browser.shown("#nav"), what="the console")
    secret = browser.driver.get_cookie("accessd_session")["value"]
    browser.find("#sign-out").click()
    browser.wait(lambda: browser.shown("#sign-in-form"), what="sign-in after signing out")
    assert browser.text("#sign-in-message") == "Signed out."
    looked = requests.get(service.url + "/api/v1/session", cookies={"accessd_session": secret},
                          timeout=10)
    assert looked.status_code == 401
