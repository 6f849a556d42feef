// Access: which doors a user may open and under which schedule; the schedules themselves,
// edited as a week grid of hours, with their holidays.
import {get, post, put, remove, all} from "./api.js";
import {h, fill, field, select, messageLine, tableHead, section} from "./dom.js";

const DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"];
const HOURS = 24;
const MINUTES_PER_HOUR = 60;
// [days, hours] an arrow key moves in the week grid.
const ARROW_STEPS = {ArrowLeft: [0, -1], ArrowRight: [0, 1], ArrowUp: [-1, 0], ArrowDown: [1, 0]};

// The schedule's windows as a 7 x 24 grid of hours: an hour is on when a window covers it
// whole. Windows are whole hours when made here.
export function gridOf(windows) {
  const grid = DAYS.map(() => new Array(HOURS).fill(false));
  for (const w of windows) {
    for (let hour = 0; hour < HOURS; ++hour) {
      const start = hour * MINUTES_PER_HOUR;
      if (w.start_minute <= start && start + MINUTES_PER_HOUR <= w.end_minute) grid[w.weekday][hour] = true;
    }
  }
  return grid;
}

// The grid back as windows: each run of hours on a day is one window.
export function windowsOf(grid) {
  const windows = [];
  grid.forEach((hours, weekday) => {
    let start = null;
    for (let hour = 0; hour <= HOURS; ++hour) {
      const on = hour < HOURS && hours[hour];
      if (on && start === null) start = hour;
      if (!on && start !== null) {
        windows.push({weekday, start_minute: start * MINUTES_PER_HOUR,
          end_minute: hour * MINUTES_PER_HOUR});
        start = null;
      }
    }
  });
  return windows;
}

function wholeHours(windows) {
  const onTheHour = (minute) => minute % MINUTES_PER_HOUR === 0;
  return windows.every((w) => onTheHour(w.start_minute) && onTheHour(w.end_minute));
}

// The grid as a table of toggle buttons; one of them in the tab order, the arrows move
// between them, Space or Enter switches one.
function weekGrid(grid) {
  const cells = [];
  let focused = [0, 8];
  const cellAt = (day, hour) => cells[day][hour];
  function moveTo(day, hour) {
    cellAt(...focused).tabIndex = -1;
    focused = [(day + DAYS.length) % DAYS.length, (hour + HOURS) % HOURS];
    cellAt(...focused).tabIndex = 0;
    cellAt(...focused).focus();
  }
  const body = h("tbody", {}, DAYS.map((dayName, day) => {
    cells[day] = [];
    return h("tr", {}, h("th", {scope: "row"}, h("abbr", {title: dayName}, dayName.slice(0, 3))),
      grid[day].map((on, hour) => {
        const cell = h("button", {type: "button", class: "hour", tabindex: -1,
          "aria-pressed": String(on), "aria-label": `${dayName} ${hour}:00 to ${hour + 1}:00`});
        cell.addEventListener("click", () => {
          grid[day][hour] = !grid[day][hour];
          cell.setAttribute("aria-pressed", String(grid[day][hour]));
          moveTo(day, hour);
        });
        cell.addEventListener("keydown", (event) => {
          const step = ARROW_STEPS[event.key];
          if (!step) return;
          event.preventDefault();
          moveTo(day + step[0], hour + step[1]);
        });
        cells[day].push(cell);
        return h("td", {}, cell);
      }));
  }));
  cellAt(...focused).tabIndex = 0;
  return h("div", {class: "scroll"}, h("table", {class: "week", id: "week-grid"},
    h("caption", {}, "Hours when the schedule lets people in (arrow keys move, Space switches)"),
    h("thead", {}, h("tr", {}, h("td"), Array.from({length: HOURS}, (_, hour) =>
      h("th", {scope: "col"}, String(hour).padStart(2, "0"))))),
    body));
}

export function render(container) {
  const message = messageLine();
  const rightsArea = h("div");
  const scheduleArea = h("div");
  const userChoice = h("select", {name: "user"});
  const scheduleChoice = h("select", {name: "schedule"});
  let doors = [];
  let schedules = [];

  const doorName = (id) => doors.find((d) => d.id === id)?.name ?? `door ${id}`;
  const scheduleName = (id) => id === null ? "always"
    : schedules.find((s) => s.id === id)?.name ?? `schedule ${id}`;

  async function showRights() {
    const user = Number(userChoice.value);
    if (!user) {
      fill(rightsArea, h("p", {class: "muted"}, "No users yet."));
      return;
    }
    try {
      const rights = (await get(`/rights?user=${user}`)).items;
      const doorPick = select({name: "door"}, doors.map((d) => [d.id, d.name]));
      const schedulePick = select({name: "schedule"},
        [["", "always"], ...schedules.map((s) => [s.id, s.name])], "");
      fill(rightsArea,
        h("div", {class: "scroll"}, h("table", {id: "rights"},
          tableHead("Door", "Schedule", "Actions"),
          h("tbody", {}, rights.length ? rights.map((right) => h("tr", {},
            h("td", {}, doorName(right.door)), h("td", {}, scheduleName(right.schedule)),
            h("td", {}, h("button", {type: "button", class: "danger",
              onclick: () => change(() => remove(`/rights/${right.id}`), "Right removed.")}, "Remove"))))
            : h("tr", {}, h("td", {colspan: 3, class: "muted"}, "May open no door."))))),
        doors.length ? h("form", {class: "panel inline", onsubmit: (event) => {
          event.preventDefault();
          change(() => post("/rights", {user, door: Number(doorPick.value),
            schedule: schedulePick.value === "" ? null : Number(schedulePick.value)}), "Right added.");
        }}, field("Door", doorPick), field("Schedule", schedulePick),
        h("button", {type: "submit"}, "Add right"))
          : null);
    } catch (error) {
      message.show(`Could not read the rights: ${error.message}`, true);
    }
  }

  async function change(action, done) {
    try {
      await action();
      message.show(done);
    } catch (error) {
      message.show(error.message, true);
    }
    showRights();
  }

  function showSchedule() {
    const chosen = schedules.find((s) => String(s.id) === scheduleChoice.value);
    const schedule = chosen ?? {id: null, name: "", windows: [], holidays: []};
    const grid = gridOf(schedule.windows);
    const holidays = [...schedule.holidays].sort();
    const name = h("input", {name: "name", required: true, value: schedule.name, maxlength: 200});
    const holidayList = h("ul", {class: "holidays"});
    const newHoliday = h("input", {type: "date", name: "holiday"});
    const showHolidays = () => fill(holidayList, holidays.length ? holidays.map((day, i) => h("li", {},
      h("time", {datetime: day}, day), " ",
      h("button", {type: "button", "aria-label": `Remove holiday ${day}`,
        onclick: () => { holidays.splice(i, 1); showHolidays(); }}, "Remove")))
      : h("li", {class: "muted"}, "None."));
    showHolidays();

    async function save(event) {
      event.preventDefault();
      const body = {name: name.value.trim(), windows: windowsOf(grid), holidays};
      try {
        const saved = schedule.id === null ? await post("/schedules", body)
          : await put(`/schedules/${schedule.id}`, body);
        message.show(`Schedule ${saved.name} saved.`);
        await loadSchedules(saved.id);
      } catch (error) {
        message.show(`Could not save: ${error.message}`, true);
      }
    }

    async function drop() {
      try {
        await remove(`/schedules/${schedule.id}`);
        message.show(`Schedule ${schedule.name} deleted.`);
        await loadSchedules(null);
      } catch (error) {
        message.show(`Could not delete: ${error.message}`, true);
      }
    }

    fill(scheduleArea, h("form", {class: "panel", id: "schedule", onsubmit: save},
      field("Schedule name", name),
      wholeHours(schedule.windows) ? null
        : h("p", {class: "message failed"}, "Some windows do not start or end on the hour; " +
          "the grid shows the hours they cover whole, and saving keeps only those."),
      weekGrid(grid),
      h("fieldset", {}, h("legend", {}, "Holidays (no entry on these days)"), holidayList,
        h("div", {class: "inline"}, field("Holiday", newHoliday),
          h("button", {type: "button", onclick: () => {
            if (newHoliday.value && !holidays.includes(newHoliday.value)) holidays.push(newHoliday.value);
            holidays.sort();
            newHoliday.value = "";
            showHolidays();
          }}, "Add holiday"))),
      h("div", {class: "inline"},
        h("button", {type: "submit"}, schedule.id === null ? "Create schedule" : "Save schedule"),
        schedule.id === null ? null
          : h("button", {type: "button", class: "danger", onclick: drop}, "Delete schedule"))));
  }

  async function loadSchedules(chosen) {
    schedules = (await get("/schedules")).items;
    fill(scheduleChoice, h("option", {value: ""}, "New schedule…"),
      schedules.map((s) => h("option", {value: s.id, selected: s.id === chosen}, s.name)));
    showSchedule();
    showRights();
  }

  async function load() {
    try {
      const [doorList, users] = await Promise.all([get("/doors"), all("/users")]);
      doors = doorList.items;
      fill(userChoice, users.map((u) => h("option", {value: u.id}, u.name)));
      await loadSchedules(null);
    } catch (error) {
      message.show(`Could not read the site: ${error.message}`, true);
    }
  }

  userChoice.addEventListener("change", showRights);
  scheduleChoice.addEventListener("change", showSchedule);
  fill(container,
    h("h1", {}, "Access"), message,
    section("rights-title", "Who may open which door",
      h("div", {class: "inline"}, field("User", userChoice)), rightsArea),
    section("schedules-title", "Schedules",
      h("div", {class: "inline"}, field("Schedule", scheduleChoice)), scheduleArea));
  load();
}
