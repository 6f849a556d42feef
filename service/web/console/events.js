// Events: the history with filters (door, user, decision, time range), paging, a CSV
// download of the same filters, and a chart of the last day's events per hour.
import {get, all, query, BASE} from "./api.js";
import {h, fill, field, select, localTime, messageLine, tableHead, section} from "./dom.js";
import {decisionClass, decisionText} from "./decisions.js";

const PAGE_SIZE = 50;
const HOUR_MS = 3600 * 1000;
const CHART_HOURS = 24;
// Enough for a busy site's day; beyond it the chart says it is partial rather than wait.
const CHART_MOST_EVENTS = 50000;

// The local time of a datetime-local input as the API's UTC time, or null when empty.
function isoOf(input) {
  return input.value ? new Date(input.value).toISOString() : null;
}

// Events per hour, accepted and refused, for the CHART_HOURS hours up to `now`.
export function hourlyCounts(events, now) {
  const firstHour = new Date(now);
  firstHour.setMinutes(0, 0, 0);
  const start = firstHour.getTime() - (CHART_HOURS - 1) * HOUR_MS;
  const hours = Array.from({length: CHART_HOURS},
    (_, i) => ({start: start + i * HOUR_MS, accepted: 0, refused: 0}));
  for (const event of events) {
    const index = Math.floor((Date.parse(event.time) - start) / HOUR_MS);
    if (index < 0 || index >= CHART_HOURS) continue;
    if (event.granted) ++hours[index].accepted;
    else ++hours[index].refused;
  }
  return hours;
}

// Two bars per hour, drawn to the busiest hour; sized by its viewBox, so it fits any width.
function chart(hours, partial) {
  const width = 960;
  const height = 170;
  const bottom = 145;
  const left = 30;
  const slot = (width - left) / hours.length;
  const most = Math.max(1, ...hours.map((hour) => Math.max(hour.accepted, hour.refused)));
  const scale = (count) => (count / most) * (bottom - 10);
  const accepted = hours.reduce((sum, hour) => sum + hour.accepted, 0);
  const refused = hours.reduce((sum, hour) => sum + hour.refused, 0);
  const bar = (x, count, kind, hour) => h("svg:rect", {class: kind, x, y: bottom - scale(count),
    width: slot * 0.38, height: scale(count)},
  h("svg:title", {}, `${new Date(hour.start).getHours()}:00 ${count} ${kind}`));
  const summary = `${accepted} accepted and ${refused} refused in the last ${CHART_HOURS} hours` +
    (partial ? " (the busiest part of the day left out)" : "");
  return h("figure", {class: "chart", id: "events-chart"},
    h("svg:svg", {viewBox: `0 0 ${width} ${height}`, role: "img", "aria-label": summary},
      h("svg:line", {class: "axis", x1: left, y1: bottom, x2: width, y2: bottom}),
      h("svg:text", {class: "tick", x: 0, y: 14}, String(most)),
      h("svg:text", {class: "tick", x: 0, y: bottom}, "0"),
      hours.map((hour, i) => [
        bar(left + i * slot + slot * 0.1, hour.accepted, "accepted", hour),
        bar(left + i * slot + slot * 0.5, hour.refused, "refused", hour),
        i % 3 === 0 ? h("svg:text", {class: "tick", x: left + i * slot, y: bottom + 18},
          `${String(new Date(hour.start).getHours()).padStart(2, "0")}:00`) : null,
      ])),
    h("figcaption", {}, h("span", {class: "key accepted"}, "accepted"), " ",
      h("span", {class: "key refused"}, "refused"), " — ", summary));
}

export function render(container) {
  const message = messageLine();
  const door = h("select", {name: "door"});
  const user = h("select", {name: "user"});
  const decision = select({name: "decision"},
    [["", "any"], ["true", "accepted"], ["false", "refused or failed"]], "");
  const from = h("input", {type: "datetime-local", name: "from", step: 1});
  const to = h("input", {type: "datetime-local", name: "to", step: 1});
  const rows = h("tbody");
  const csv = h("a", {class: "button", id: "events-csv", download: "events.csv",
    href: `${BASE}/events.csv`}, "Download CSV");
  const previous = h("button", {type: "button", disabled: true}, "Previous page");
  const next = h("button", {type: "button", disabled: true}, "Next page");
  const pageNote = h("span", {class: "muted"});
  const chartArea = h("div", {}, h("p", {class: "muted"}, "Drawing the last day…"));
  const doorNames = new Map();
  const userNames = new Map();
  // The `after` of every page shown before this one, to go back.
  let afters = [];
  let after = null;
  let nextAfter = null;

  const filters = () => ({door: door.value, user: user.value, granted: decision.value,
    from: isoOf(from), to: isoOf(to)});

  async function showPage() {
    try {
      const page = await get("/events" + query({...filters(), after, limit: PAGE_SIZE}));
      const shown = page.items;
      fill(rows, shown.length ? shown.map((event) => h("tr",
        {class: ["event", decisionClass(event)], "data-event": event.id},
        h("td", {}, h("time", {datetime: event.time}, localTime(event.time))),
        h("td", {}, doorNames.get(event.door) ?? `door ${event.door}`),
        h("td", {}, event.user !== null ? userNames.get(event.user) ?? `user ${event.user}`
          : event.reason === "opened_by_operator" ? "—" : "unknown"),
        h("td", {}, String(event.score)),
        h("td", {class: "decision"}, decisionText(event))))
        : h("tr", {}, h("td", {colspan: 5, class: "muted"}, "No events on this page.")));
      nextAfter = page.next_after;
      next.disabled = nextAfter === null || nextAfter === undefined;
      previous.disabled = !afters.length;
      pageNote.textContent = `page ${afters.length + 1}`;
    } catch (error) {
      message.show(`Could not read the events: ${error.message}`, true);
    }
  }

  function apply(event) {
    event?.preventDefault();
    afters = [];
    after = null;
    csv.href = `${BASE}/events.csv${query(filters())}`;
    showPage();
  }

  next.addEventListener("click", () => {
    afters.push(after);
    after = nextAfter;
    showPage();
  });
  previous.addEventListener("click", () => {
    after = afters.pop() ?? null;
    showPage();
  });

  async function drawChart() {
    const now = Date.now();
    try {
      const from = new Date(now - CHART_HOURS * HOUR_MS).toISOString();
      const events = await all("/events", {from}, CHART_MOST_EVENTS);
      fill(chartArea, chart(hourlyCounts(events, now), events.length >= CHART_MOST_EVENTS));
    } catch (error) {
      fill(chartArea, h("p", {class: "message failed"}, `Could not draw the chart: ${error.message}`));
    }
  }

  async function load() {
    try {
      const [doors, users] = await Promise.all([get("/doors"), all("/users")]);
      for (const d of doors.items) doorNames.set(d.id, d.name);
      for (const u of users) userNames.set(u.id, u.name);
      fill(door, h("option", {value: ""}, "any"),
        doors.items.map((d) => h("option", {value: d.id}, d.name)));
      fill(user, h("option", {value: ""}, "any"), users.map((u) => h("option", {value: u.id}, u.name)));
    } catch (error) {
      message.show(`Could not read doors and users: ${error.message}`, true);
    }
    apply();
    drawChart();
  }

  fill(container,
    h("h1", {}, "Events"),
    section("chart-title", "The last day, per hour", chartArea),
    section("history-title", "History",
      h("form", {class: "panel grid-form", id: "event-filter", onsubmit: apply},
        field("Door", door), field("User", user), field("Decision", decision),
        field("From (local time)", from), field("To (local time)", to),
        h("div", {class: "inline"}, h("button", {type: "submit"}, "Show events"), csv)),
      message,
      h("div", {class: "scroll"}, h("table", {id: "events", class: "stack"},
        tableHead("Time", "Door", "User", "Score", "Decision"),
        rows)),
      h("nav", {class: "inline pager", "aria-label": "Event pages"}, previous, pageNote, next)));
  load();
}
