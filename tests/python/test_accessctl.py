"""accessctl against a small scripted HTTP service on a loopback port: the requests it
sends (method, path, query, token, body), what it prints, and its exit codes."""

import json
import os
import subprocess
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from access_control import accessctl


class Service:
    """Answers scripted per method and path; a list of answers is given out one per request,
    the last one again. Every request is kept in `requests` as (method, path, query, token,
    body)."""

    def __init__(self):
        self.requests = []
        self._answers = {}
        service = self

        class Handler(BaseHTTPRequestHandler):
            def _serve(self):
                url = urllib.parse.urlsplit(self.path)
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length) if length else b""
                token = self.headers.get("Authorization")
                service.requests.append((self.command, url.path,
                                         dict(urllib.parse.parse_qsl(url.query)), token,
                                         json.loads(raw) if raw else None))
                answers = service._answers.get((self.command, url.path))
                if not answers:
                    status, body = 404, {"error": {"status": 404, "field": None,
                                                   "message": "no such thing"}}
                else:
                    status, body = answers.pop(0) if len(answers) > 1 else answers[0]
                payload = body.encode() if isinstance(body, str) else json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type",
                                 "text/csv" if isinstance(body, str) else "application/json")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            do_GET = do_POST = do_DELETE = _serve

            def log_message(self, *arguments):
                pass

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}"
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,),
                                        daemon=True)
        self._thread.start()

    def answer(self, method, path, *answers, status=200):
        self._answers[(method, "/api/v1" + path)] = [
            answer if isinstance(answer, tuple) else (status, answer) for answer in answers]

    def paths(self):
        return [(method, path) for method, path, *_ in self.requests]

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()


@pytest.fixture
def service(monkeypatch):
    for variable in ("ACCESSD_TOKEN", "ACCESSD_TOKEN_FILE", "ACCESSD_URL"):
        monkeypatch.delenv(variable, raising=False)
    monkeypatch.setenv("ACCESSD_TOKEN", "secret")
    running = Service()
    yield running
    running.stop()


def run(service, *arguments):
    return accessctl.main(["--url", service.url, *arguments])


DOORS = {"items": [{"id": 2, "name": "hall", "terminal": 1, "controller": 3, "relay": 1,
                    "open_ms": 3000},
                   {"id": 4, "name": "yard", "terminal": 5, "controller": 3, "relay": 2,
                    "open_ms": 5000}]}
ANNA = {"id": 12, "name": "Anna Berg", "enabled": True, "valid_from": None, "valid_until": None}


def test_users_add_posts_the_user_with_the_token_and_prints_its_id(service, capsys):
    service.answer("POST", "/users", dict(ANNA, valid_until="2027-01-01T00:00:00.000Z"),
                   status=201)
    assert run(service, "users", "add", "Anna Berg", "--valid-until", "2027-01-01T00:00:00Z") == 0
    assert service.requests == [("POST", "/api/v1/users", {}, "Bearer secret",
                                 {"name": "Anna Berg", "enabled": True,
                                  "valid_until": "2027-01-01T00:00:00Z"})]
    assert capsys.readouterr().out == "user 12 Anna Berg\n"


@pytest.mark.parametrize("options, environment, sent", [
    (["--token", "given"], {"ACCESSD_TOKEN": "env"}, "given"),
    (["--token-file", "{file}"], {"ACCESSD_TOKEN": "env"}, "from-file"),
    ([], {"ACCESSD_TOKEN": "env", "ACCESSD_TOKEN_FILE": "{file}"}, "env"),
    ([], {"ACCESSD_TOKEN_FILE": "{file}"}, "from-file"),
])
def test_the_token_comes_from_the_first_source_given(service, monkeypatch, tmp_path, options,
                                                      environment, sent):
    token_file = tmp_path / "admin-token"
    token_file.write_text("from-file\n")
    monkeypatch.delenv("ACCESSD_TOKEN")
    for variable, value in environment.items():
        monkeypatch.setenv(variable, value.format(file=token_file))
    service.answer("GET", "/doors", DOORS)
    options = [option.format(file=token_file) for option in options]
    assert accessctl.main(["--url", service.url, *options, "doors", "list"]) == 0
    assert service.requests[0][3] == f"Bearer {sent}"


def test_without_a_token_nothing_is_sent(service, monkeypatch, capsys):
    monkeypatch.delenv("ACCESSD_TOKEN")
    assert run(service, "doors", "list") == 2
    assert "no token" in capsys.readouterr().err
    assert service.requests == []


def test_users_list_follows_the_pages_to_the_end(service, capsys):
    service.answer("GET", "/users",
                   {"items": [ANNA, dict(ANNA, id=13, name="Bo", enabled=False)],
                    "next_after": 13},
                   {"items": [dict(ANNA, id=20, name="Cy")], "next_after": None})
    assert run(service, "users", "list", "--csv") == 0
    assert [query.get("after") for _, _, query, _, _ in service.requests] == [None, "13"]
    assert capsys.readouterr().out.splitlines() == [
        "id,name,enabled,valid_from,valid_until", "12,Anna Berg,yes,,", "13,Bo,no,,", "20,Cy,yes,,"]


def test_users_list_search_asks_the_service_for_names_containing_the_text(service, capsys):
    service.answer("GET", "/users", {"items": [ANNA], "next_after": None})
    assert run(service, "users", "list", "--search", "berg") == 0
    assert [query.get("q") for _, _, query, _, _ in service.requests] == ["berg"]
    assert "Anna Berg" in capsys.readouterr().out


def test_a_user_named_is_looked_for_among_names_containing_it_then_matched_exactly(
        service, capsys):
    # The service's search is by part of a name: "Anna Berg" finds "Anna Bergman" too.
    service.answer("GET", "/users", {"items": [dict(ANNA, id=11, name="Anna Bergman"), ANNA],
                                     "next_after": None})
    service.answer("GET", "/doors", DOORS)
    service.answer("POST", "/enrolments", (409, {"error": {"status": 409, "field": None,
                                                           "message": "busy"}}))
    assert run(service, "enrol", "Anna Berg", "yard") == 1
    assert service.requests[0][2].get("q") == "Anna Berg"
    assert service.requests[2][4]["user"] == 12
    assert "busy" in capsys.readouterr().err


def test_enrol_starts_at_the_doors_terminal_and_follows_it_until_done(service, capsys):
    service.answer("GET", "/users", {"items": [ANNA], "next_after": None})
    service.answer("GET", "/doors", DOORS)
    waiting = {"id": 7, "user": 12, "door": 4, "label": "right index",
               "state": "waiting_for_finger", "images": 0, "images_most": 8,
               "prompt": "place_finger", "finger": None, "message": ""}
    service.answer("POST", "/enrolments", (202, waiting))
    service.answer("GET", "/enrolments/7", dict(waiting, images=1, prompt="lift_finger"),
                   dict(waiting, images=1), dict(waiting, images=1),
                   dict(waiting, state="completed", images=2, prompt=None, finger=31))
    assert run(service, "enrol", "Anna Berg", "yard", "--label", "right index",
               "--interval", "0.01") == 0
    assert service.requests[2][1:] == ("/api/v1/enrolments", {}, "Bearer secret",
                                       {"user": 12, "door": 4, "label": "right index"})
    assert service.paths()[3:] == [("GET", "/api/v1/enrolments/7")] * 4
    out, err = capsys.readouterr()
    assert out == "finger 31 enrolled for user 12 Anna Berg after 2 images\n"
    # Each prompt once, as it changes, in the console's words.
    assert [line for line in err.splitlines() if "capture" in line] == [
        "accessctl: place the finger, capture 1 of up to 8",
        "accessctl: lift the finger, capture 1 of up to 8",
        "accessctl: place the finger, capture 2 of up to 8"]


def test_an_enrolment_that_does_not_complete_fails_with_its_message(service, capsys):
    service.answer("GET", "/users/12", ANNA)
    service.answer("GET", "/doors/2", DOORS["items"][0])
    service.answer("POST", "/enrolments", (202, {
        "id": 8, "user": 12, "door": 2, "label": "", "state": "timed_out", "images": 1,
        "finger": None, "message": "no finger within 60 s"}))
    assert run(service, "enrol", "12", "2") == 1
    assert capsys.readouterr().err.endswith(
        "accessctl: enrolment 8 timed_out: no finger within 60 s\n")


def test_events_list_sends_the_filters_with_the_ids_of_names(service, capsys):
    service.answer("GET", "/doors", DOORS)
    service.answer("GET", "/users/12", ANNA)
    service.answer("GET", "/events", {"items": [
        {"id": 90, "time": "2026-12-13T17:20:15.123Z", "door": 2, "user": 12, "score": 87,
         "granted": True, "reason": "accepted", "latency_us": 21000, "detail": ""},
        {"id": 91, "time": "2026-12-13T17:21:00.000Z", "door": 2, "user": None, "score": 9,
         "granted": False, "reason": "unknown_finger", "latency_us": None, "detail": ""}],
        "next_after": None})
    assert run(service, "events", "list", "--door", "hall", "--user", "12",
               "--from", "2026-12-13T00:00:00Z", "--limit", "50") == 0
    assert service.requests[-1][1:3] == ("/api/v1/events", {
        "door": "2", "user": "12", "from": "2026-12-13T00:00:00Z", "limit": "50"})
    out = capsys.readouterr().out.splitlines()
    assert out[0].split() == ["id", "time", "door", "user", "decision", "reason", "score",
                              "detail"]
    assert out[1].split() == ["90", "2026-12-13T17:20:15.123Z", "2", "12", "granted",
                              "accepted", "87"]
    assert out[2].split() == ["91", "2026-12-13T17:21:00.000Z", "2", "refused",
                              "unknown_finger", "9"]


def test_events_list_stops_at_its_limit_across_pages(service, capsys):
    event = {"time": "2026-12-13T17:20:15.123Z", "door": 2, "user": None, "score": 0,
             "granted": False, "reason": "unknown_finger", "latency_us": None, "detail": ""}
    service.answer("GET", "/events",
                   {"items": [dict(event, id=i) for i in (1, 2)], "next_after": 2},
                   {"items": [dict(event, id=3)], "next_after": 3})
    assert run(service, "events", "list", "--limit", "3") == 0
    assert [query["limit"] for _, _, query, _, _ in service.requests] == ["3", "1"]
    assert len(capsys.readouterr().out.splitlines()) == 4


def test_events_csv_is_the_services_export_as_it_comes(service, capsys):
    csv_text = "id,time,door,user,score,granted,reason,latency_us,detail\n90,2026-12-13T17:20:15.123Z,2,12,87,true,accepted,21000,\n"
    service.answer("GET", "/events.csv", csv_text)
    assert run(service, "events", "list", "--to", "2026-12-14T00:00:00Z", "--csv") == 0
    assert service.requests[0][1:3] == ("/api/v1/events.csv",
                                        {"to": "2026-12-14T00:00:00Z", "limit": "100"})
    assert capsys.readouterr().out == csv_text


def test_doors_open_opens_the_named_door(service, capsys):
    service.answer("GET", "/doors", DOORS)
    service.answer("POST", "/doors/4/open", {"id": 95, "door": 4, "granted": True,
                                             "reason": "opened_by_operator"})
    assert run(service, "doors", "open", "yard") == 0
    assert service.paths() == [("GET", "/api/v1/doors"), ("POST", "/api/v1/doors/4/open")]
    assert capsys.readouterr().out == "door 4 yard open for 5000 ms (event 95)\n"


@pytest.mark.parametrize("arguments, route, answer, message", [
    (["users", "add", "Anna"], ("POST", "/users"),
     (409, {"error": {"status": 409, "field": "name", "message": "is taken"}}),
     "POST /api/v1/users: 409 name: is taken"),
    (["doors", "open", "2"], ("POST", "/doors/2/open"),
     (503, {"error": {"status": 503, "field": None, "message": "controller 3 is offline"}}),
     "POST /api/v1/doors/2/open: 503 controller 3 is offline"),
    (["users", "add", "Anna"], ("POST", "/users"), (500, "not json"),
     "POST /api/v1/users: 500 not json"),
])
def test_the_services_refusal_is_shown_in_its_words(service, capsys, arguments, route, answer,
                                                    message):
    service.answer("GET", "/doors/2", DOORS["items"][0])
    service.answer(*route, answer)
    assert run(service, *arguments) == 1
    assert capsys.readouterr().err == f"accessctl: {message}\n"


def test_a_name_that_is_nobodys_or_several_peoples_is_refused(service, capsys):
    service.answer("GET", "/users", {"items": [ANNA, dict(ANNA, id=14)], "next_after": None})
    service.answer("GET", "/doors", DOORS)
    assert run(service, "enrol", "Anna Berg", "hall") == 1
    assert "2 users are named Anna Berg (ids 12, 14): give the id" in capsys.readouterr().err
    assert run(service, "events", "list", "--door", "cellar") == 1
    assert "no door cellar" in capsys.readouterr().err
    assert ("POST", "/api/v1/enrolments") not in service.paths()


def test_a_service_that_is_not_there_is_named(service, capsys):
    address = service.url
    service.stop()
    service.stop = lambda: None
    assert accessctl.main(["--url", address, "doors", "list"]) == 1
    assert f"cannot reach {address}/api/v1" in capsys.readouterr().err


def test_the_console_script_runs(service):
    bin_dir = os.environ.get("PYTHON_BIN_DIR")
    if not bin_dir:
        pytest.skip("PYTHON_BIN_DIR is not set (the tests run under CTest)")
    service.answer("GET", "/doors", DOORS)
    done = subprocess.run([os.path.join(bin_dir, "accessctl"), "--url", service.url,
                           "doors", "list"], capture_output=True, text=True, timeout=60,
                          check=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[1].split() == ["2", "hall", "1", "3", "1", "3000"]
