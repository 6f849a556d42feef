"""accessctl: a site run by accessd, from the command line, through its HTTP API.

    accessctl users add "Anna Berg"
    accessctl users list --search berg
    accessctl enrol "Anna Berg" hall --label "right index"
    accessctl events list --door hall --from 2026-12-01T00:00:00Z --csv > december.csv
    accessctl doors open hall

Users and doors are named by id or by name. The token comes from --token, --token-file,
or the environment: ACCESSD_TOKEN (the secret) or ACCESSD_TOKEN_FILE (a file holding it,
such as the admin-token file of accessd's data folder). A token given with --token shows
in the process list; the environment or a file does not.

Exit codes: 0 done, 1 the service refused or failed (the message gives its answer) or an
enrolment did not complete, 2 the command line was wrong.
"""

import argparse
import csv
import json
import os
import ssl
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

from . import _cli

PROGRAM = "accessctl"
DEFAULT_URL = "http://127.0.0.1:8080"
API = "/api/v1"
TIMEOUT_S = 30.0
# How often a running enrolment is looked at: the person needs a second or two per image.
ENROLMENT_POLL_S = 0.5
# The service hands out pages of this many rows at most.
PAGE_SIZE = 500
ENROLMENT_RUNNING = "waiting_for_finger"


class ApiError(Exception):
    """The service answered with an error, or could not be reached."""


class Client:
    """JSON over HTTP with a bearer token; every failure becomes an ApiError."""

    def __init__(self, url, token, cafile=None):
        self._base = url.rstrip("/") + API
        self._token = token
        self._context = ssl.create_default_context(cafile=cafile) if cafile else None

    def request(self, method, path, body=None, query=None, raw=False):
        url = self._base + path
        if query:
            url += "?" + urllib.parse.urlencode(
                {key: value for key, value in query.items() if value is not None})
        data = None if body is None else json.dumps(body).encode()
        headers = {"Accept": "text/csv" if raw else "application/json"}
        if data is not None:
            headers["Content-Type"] = "application/json"
        if self._token:
            headers["Authorization"] = f"Bearer {self._token}"
        request = urllib.request.Request(url, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=TIMEOUT_S,
                                        context=self._context) as answer:
                payload = answer.read()
        except urllib.error.HTTPError as error:
            raise ApiError(_error_text(method, path, error.code, error.read())) from None
        except (urllib.error.URLError, OSError) as error:
            reason = getattr(error, "reason", error)
            raise ApiError(f"cannot reach {self._base}: {reason}") from None
        if raw:
            return payload.decode()
        return json.loads(payload) if payload else None

    def get(self, path, **query):
        return self.request("GET", path, query=query)

    def post(self, path, body):
        return self.request("POST", path, body=body)

    def pages(self, path, limit=None, **query):
        """The items of a paged list, page after page, `limit` at most (None: all)."""
        after = None
        while limit is None or limit > 0:
            size = PAGE_SIZE if limit is None else min(PAGE_SIZE, limit)
            page = self.get(path, after=after, limit=size, **query)
            items = page.get("items", [])
            yield from items
            if limit is not None:
                limit -= len(items)
            after = page.get("next_after")
            if after is None or not items:
                return


def _error_text(method, path, status, payload):
    """The service's own words: {"error": {"status", "field", "message"}}."""
    try:
        error = json.loads(payload)["error"]
        text = f"{error['message']}"
        if error.get("field"):
            text = f"{error['field']}: {text}"
    except (ValueError, KeyError, TypeError):
        text = payload.decode(errors="replace").strip() or "no message"
    return f"{method} {API}{path}: {status} {text}"


def _token(arguments):
    """--token, --token-file, $ACCESSD_TOKEN, $ACCESSD_TOKEN_FILE: the first given."""
    if arguments.token:
        return arguments.token
    if arguments.token_file:
        return _read_token(arguments.token_file)
    if os.environ.get("ACCESSD_TOKEN"):
        return os.environ["ACCESSD_TOKEN"]
    if os.environ.get("ACCESSD_TOKEN_FILE"):
        return _read_token(os.environ["ACCESSD_TOKEN_FILE"])
    raise _cli.UsageError("no token: give --token or --token-file, or set ACCESSD_TOKEN "
                          "or ACCESSD_TOKEN_FILE")


def _read_token(path):
    return _cli.read_file(path, "token file").decode().strip()


def _client(arguments):
    return Client(arguments.url, _token(arguments), arguments.cafile)


def _by_id_or_name(rows, text, what):
    """The one row whose id is `text` (all digits) or whose name is `text`."""
    if text.isdigit():
        found = [row for row in rows if row["id"] == int(text)]
    else:
        found = [row for row in rows if row["name"] == text]
    if not found:
        raise ApiError(f"no {what} {text}")
    if len(found) > 1:
        ids = ", ".join(str(row["id"]) for row in found)
        raise ApiError(f"{len(found)} {what}s are named {text} (ids {ids}): give the id")
    return found[0]


def _door(client, text):
    if text.isdigit():
        return client.get(f"/doors/{text}")
    return _by_id_or_name(client.get("/doors")["items"], text, "door")


def _user(client, text):
    if text.isdigit():
        return client.get(f"/users/{text}")
    # The service narrows the list to names containing the text; the exact name picks.
    return _by_id_or_name(list(client.pages("/users", q=text)), text, "user")


def _print_table(header, rows):
    """Columns as wide as their widest cell; nothing at all when there are no rows."""
    cells = [header] + [["" if cell is None else str(cell) for cell in row] for row in rows]
    widths = [max(len(row[i]) for row in cells) for i in range(len(header))]
    for row in cells:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


def _users_add(arguments):
    body = {"name": arguments.name, "enabled": not arguments.disabled}
    if arguments.valid_from:
        body["valid_from"] = arguments.valid_from
    if arguments.valid_until:
        body["valid_until"] = arguments.valid_until
    user = _client(arguments).post("/users", body)
    print(f"user {user['id']} {user['name']}")


def _users_list(arguments):
    users = list(_client(arguments).pages("/users", q=arguments.search))
    rows = [[u["id"], u["name"], "yes" if u["enabled"] else "no", u.get("valid_from"),
             u.get("valid_until")] for u in users]
    _write_rows(arguments, ["id", "name", "enabled", "valid_from", "valid_until"], rows)


def _write_rows(arguments, header, rows):
    if getattr(arguments, "csv", False):
        writer = csv.writer(sys.stdout, lineterminator="\n")
        writer.writerow(header)
        writer.writerows(["" if cell is None else cell for cell in row] for row in rows)
    elif rows:
        _print_table(header, rows)


# What the person at the terminal is asked to do, in the console's words.
ENROLMENT_PROMPTS = {"place_finger": "place the finger", "lift_finger": "lift the finger"}


def _enrolment_words(enrolment):
    """The prompt and the capture under way: while the finger is to be lifted, the capture
    is the one just taken; otherwise the next one."""
    images = enrolment.get("images") or 0
    most = enrolment.get("images_most")
    prompt = enrolment.get("prompt")
    capture = images if prompt == "lift_finger" else images + 1
    progress = f"capture {min(capture, most)} of up to {most}" if most else f"capture {capture}"
    return f"{ENROLMENT_PROMPTS.get(prompt, 'waiting for the terminal')}, {progress}"


def _enrol(arguments):
    client = _client(arguments)
    user = _user(client, arguments.user)
    door = _door(client, arguments.door)
    enrolment = client.post("/enrolments", {"user": user["id"], "door": door["id"],
                                            "label": arguments.label})
    print(f"{PROGRAM}: enrolment {enrolment['id']}: {user['name']}, place the finger on the "
          f"terminal of door {door['name']}", file=sys.stderr)
    shown = None
    try:
        while enrolment["state"] == ENROLMENT_RUNNING:
            words = _enrolment_words(enrolment)
            if words != shown:
                shown = words
                print(f"{PROGRAM}: {words}", file=sys.stderr)
            time.sleep(arguments.interval)
            enrolment = client.get(f"/enrolments/{enrolment['id']}")
    except KeyboardInterrupt:
        # Leave the terminal free for the next person.
        client.request("DELETE", f"/enrolments/{enrolment['id']}")
        raise
    if enrolment["state"] != "completed":
        message = enrolment.get("message") or ""
        raise ApiError(f"enrolment {enrolment['id']} {enrolment['state']}"
                       + (f": {message}" if message else ""))
    print(f"finger {enrolment['finger']} enrolled for user {user['id']} {user['name']} "
          f"after {enrolment.get('images')} images")


def _event_filters(arguments, client):
    filters = {"from": arguments.time_from, "to": arguments.time_to}
    if arguments.door:
        filters["door"] = _door(client, arguments.door)["id"]
    if arguments.user:
        filters["user"] = _user(client, arguments.user)["id"]
    return filters


def _events_list(arguments):
    client = _client(arguments)
    filters = _event_filters(arguments, client)
    if arguments.csv:
        sys.stdout.write(client.request("GET", "/events.csv", raw=True,
                                        query={**filters, "limit": arguments.limit}))
        return
    rows = [[e["id"], e["time"], e["door"], e.get("user"), "granted" if e["granted"] else "refused",
             e["reason"], e["score"], e.get("detail") or None]
            for e in client.pages("/events", arguments.limit, **filters)]
    _write_rows(arguments, ["id", "time", "door", "user", "decision", "reason", "score", "detail"],
                rows)


def _doors_list(arguments):
    doors = _client(arguments).get("/doors")["items"]
    _write_rows(arguments, ["id", "name", "terminal", "controller", "relay", "open_ms"],
                [[d["id"], d["name"], d["terminal"], d["controller"], d["relay"], d["open_ms"]]
                 for d in doors])


def _doors_open(arguments):
    client = _client(arguments)
    door = _door(client, arguments.door)
    event = client.post(f"/doors/{door['id']}/open", {})
    print(f"door {door['id']} {door['name']} open for {door['open_ms']} ms (event {event['id']})")


def _positive(text):
    value = int(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return value


def _seconds(text):
    value = float(text)
    if not value > 0:
        raise argparse.ArgumentTypeError(f"{text} is not a pause in seconds")
    return value


def build_parser():
    parser = _cli.parser(PROGRAM, "A site run by accessd, through its HTTP API.", __doc__)
    # "events list --to" is the subcommand's, not a prefix of --token.
    parser.allow_abbrev = False
    parser.add_argument("--url", default=os.environ.get("ACCESSD_URL", DEFAULT_URL),
                        help=f"where accessd listens (default $ACCESSD_URL or {DEFAULT_URL})")
    parser.add_argument("--token", help="the API token's secret")
    parser.add_argument("--token-file", metavar="FILE", help="a file holding the token")
    parser.add_argument("--cafile", metavar="FILE",
                        help="the certificate authority of an HTTPS service (PEM)")
    commands = _cli.subcommands(parser, "commands")

    users = _cli.command(commands, "users", "add and list users", None)
    users_commands = _cli.subcommands(users, "users commands")
    add = _cli.command(users_commands, "add", "add a user; prints its id", _users_add)
    add.add_argument("name")
    add.add_argument("--disabled", action="store_true", help="add the user disabled")
    add.add_argument("--valid-from", metavar="TIME", help="no access before (ISO 8601, UTC)")
    add.add_argument("--valid-until", metavar="TIME", help="no access from (ISO 8601, UTC)")
    listing = _cli.command(users_commands, "list", "list every user", _users_list)
    listing.add_argument("--csv", action="store_true", help="as CSV with a header line")
    listing.add_argument("--search", metavar="TEXT",
                         help="only users whose name contains TEXT (any case)")

    enrol = _cli.command(commands, "enrol",
                         "enrol a finger of a user at a door's terminal and follow it to its end",
                         _enrol)
    enrol.add_argument("user", help="the user's id or name")
    enrol.add_argument("door", help="the door (id or name) at whose terminal the finger is placed")
    enrol.add_argument("--label", default="", help='the finger, e.g. "right index"')
    enrol.add_argument("--interval", type=_seconds, default=ENROLMENT_POLL_S, metavar="SECONDS",
                       help=f"how often to look at its progress (default {ENROLMENT_POLL_S})")

    events = _cli.command(commands, "events", "list door events", None)
    events_commands = _cli.subcommands(events, "events commands")
    event_list = _cli.command(events_commands, "list",
                              "list events, oldest first, filtered", _events_list)
    event_list.add_argument("--from", dest="time_from", metavar="TIME",
                            help="from this time on (ISO 8601, UTC, e.g. 2026-12-01T00:00:00Z)")
    event_list.add_argument("--to", dest="time_to", metavar="TIME", help="before this time")
    event_list.add_argument("--door", help="at this door (id or name)")
    event_list.add_argument("--user", help="of this user (id or name)")
    event_list.add_argument("--limit", type=_positive, default=100,
                            help="at most this many (default 100)")
    event_list.add_argument("--csv", action="store_true",
                            help="the service's CSV export, with a header line")

    doors = _cli.command(commands, "doors", "list doors and open them", None)
    doors_commands = _cli.subcommands(doors, "doors commands")
    door_list = _cli.command(doors_commands, "list", "list every door", _doors_list)
    door_list.add_argument("--csv", action="store_true", help="as CSV with a header line")
    door_open = _cli.command(doors_commands, "open", "open a door now, for its open time",
                             _doors_open)
    door_open.add_argument("door", help="the door's id or name")
    return parser


def main(argv=None):
    arguments = build_parser().parse_args(argv)
    try:
        arguments.run(arguments)
        return _cli.EXIT_OK
    except ApiError as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return _cli.EXIT_FAILED
    except _cli.UsageError as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return _cli.EXIT_USAGE
    except KeyboardInterrupt:
        print(f"{PROGRAM}: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main())
