// Users: the list with search, add, disable, delete; one user's fingers and the enrolment
// of a new one at a door's terminal, followed live (#users/ID).
import {get, post, put, remove, query} from "./api.js";
import {h, fill, field, select, localTime, messageLine, tableHead, section} from "./dom.js";

const PAGE_SIZE = 50;
const SEARCH_PAUSE_MS = 250;
// How often a running enrolment is looked at: the person at the terminal waits on the page.
const ENROLMENT_POLL_MS = 250;

const FINGER_NAMES = ["right thumb", "right index", "right middle", "right ring", "right little",
  "left thumb", "left index", "left middle", "left ring", "left little"];

export function render(container, argument) {
  const id = Number(argument);
  return Number.isInteger(id) && id > 0 ? renderUser(container, id) : renderList(container);
}

// Asks on the page, not in a dialog box: "Delete Anna?" with the two answers.
function confirmInline(place, question, yes, action) {
  const keep = h("button", {type: "button", onclick: () => restore()}, "Keep");
  const ask = h("span", {class: "confirm", role: "group"}, question, " ",
    h("button", {type: "button", class: "danger", onclick: () => action()}, yes), " ", keep);
  const before = [...place.childNodes];
  const restore = () => place.replaceChildren(...before);
  place.replaceChildren(ask);
  keep.focus();
}

function renderList(container) {
  const message = messageLine();
  const search = h("input", {type: "search", name: "q", autocomplete: "off"});
  const rows = h("tbody");
  const more = h("button", {type: "button", hidden: true}, "More users");
  const newName = h("input", {name: "name", required: true, maxlength: 200, autocomplete: "off"});
  let after = null;
  let generation = 0;
  let pause = null;

  function row(user) {
    const actions = h("td", {class: "actions"});
    const toggle = h("button", {type: "button", onclick: () => setEnabled(user, !user.enabled)},
      user.enabled ? "Disable" : "Enable");
    const drop = h("button", {type: "button", class: "danger", onclick: () =>
      confirmInline(actions, `Delete ${user.name}?`, "Yes, delete", () => deleteUser(user))}, "Delete");
    actions.append(toggle, " ", drop);
    return h("tr", {"data-user": user.id, class: user.enabled ? "" : "disabled"},
      h("td", {}, h("a", {href: `#users/${user.id}`}, user.name)),
      h("td", {}, user.enabled ? "enabled" : "disabled"),
      actions);
  }

  async function load(reset) {
    const mine = reset ? ++generation : generation;
    if (reset) after = null;
    try {
      const page = await get("/users" + query({q: search.value.trim(), after, limit: PAGE_SIZE}));
      if (mine !== generation) return;  // a newer search answered first
      if (reset) rows.replaceChildren();
      rows.append(...page.items.map(row));
      if (reset && !page.items.length) {
        rows.append(h("tr", {}, h("td", {colspan: 3, class: "muted"}, "No users found.")));
      }
      after = page.next_after;
      more.hidden = after === null || after === undefined;
    } catch (error) {
      message.show(`Could not read the users: ${error.message}`, true);
    }
  }

  async function setEnabled(user, enabled) {
    try {
      await put(`/users/${user.id}`, {name: user.name, enabled,
        valid_from: user.valid_from, valid_until: user.valid_until});
      message.show(`${user.name} ${enabled ? "enabled" : "disabled"}.`);
      load(true);
    } catch (error) {
      message.show(`Could not change ${user.name}: ${error.message}`, true);
    }
  }

  async function deleteUser(user) {
    try {
      await remove(`/users/${user.id}`);
      message.show(`${user.name} deleted.`);
      load(true);
    } catch (error) {
      message.show(`Could not delete ${user.name}: ${error.message}`, true);
    }
  }

  async function add(event) {
    event.preventDefault();
    const name = newName.value.trim();
    if (!name) return;
    try {
      const user = await post("/users", {name, enabled: true});
      newName.value = "";
      message.show(`${user.name} added.`);
      search.value = "";
      load(true);
    } catch (error) {
      message.show(`Could not add ${name}: ${error.message}`, true);
    }
  }

  search.addEventListener("input", () => {
    clearTimeout(pause);
    pause = setTimeout(() => load(true), SEARCH_PAUSE_MS);
  });
  more.addEventListener("click", () => load(false));

  fill(container,
    h("h1", {}, "Users"),
    h("form", {class: "panel inline", id: "add-user", onsubmit: add},
      field("New user's name", newName), h("button", {type: "submit"}, "Add user")),
    message,
    h("form", {class: "inline", role: "search", onsubmit: (e) => { e.preventDefault(); load(true); }},
      field("Search users by name", search)),
    h("div", {class: "scroll"}, h("table", {id: "users"},
      tableHead("Name", "Status", "Actions"), rows)),
    more);
  load(true);
  return () => clearTimeout(pause);
}

// The words the page shows the person at the terminal, from the enrolment's status.
export function enrolmentWords(status) {
  const most = status.images_most ?? null;
  // While the finger is down, or to be lifted, the capture is the one just taken; while the
  // sensor waits, the next one.
  const taking = status.prompt === "lift_finger" ? status.images : status.images + 1;
  const capture = most ? Math.min(taking, most) : taking;
  switch (status.state) {
    case "waiting_for_finger": {
      let prompt = status.message;
      if (status.prompt === "place_finger") prompt = "place the finger";
      else if (status.prompt === "lift_finger") prompt = "lift the finger";
      return {prompt, progress: most ? `capture ${capture} of up to ${most}` : `capture ${capture}`,
        running: true, outcome: ""};
    }
    case "completed":
      return {prompt: "done", progress: `${status.images} images taken`, running: false, outcome: "done"};
    case "cancelled":
      return {prompt: "cancelled", progress: "", running: false, outcome: "failed"};
    case "timed_out":
      return {prompt: "failed: no finger in time", progress: "", running: false, outcome: "failed"};
    default:
      return {prompt: `failed: ${status.message || status.state}`, progress: "", running: false,
        outcome: "failed"};
  }
}

function renderUser(container, id) {
  const message = messageLine();
  const fingers = h("tbody");
  const doorChoice = h("select", {name: "door", required: true});
  const fingerChoice = select({name: "label"}, FINGER_NAMES.map((n) => [n, n]), "right index");
  const start = h("button", {type: "submit"}, "Start enrolment");
  const cancel = h("button", {type: "button", hidden: true}, "Cancel enrolment");
  const prompt = h("p", {class: "prompt", id: "enrolment-prompt", "aria-live": "assertive"});
  const progress = h("p", {class: "progress", id: "enrolment-progress"});
  const panel = h("div", {class: "enrolment-status", id: "enrolment-status", hidden: true},
    prompt, progress);
  const title = h("h1", {}, "User");
  let running = null;
  let timer = null;
  let stopped = false;

  async function loadFingers() {
    try {
      const list = (await get(`/users/${id}/fingers`)).items;
      fill(fingers, list.length ? list.map((finger) => {
        const actions = h("td", {class: "actions"});
        actions.append(h("button", {type: "button", class: "danger", onclick: () =>
          confirmInline(actions, `Delete ${finger.label || "this finger"}?`, "Yes, delete",
            () => deleteFinger(finger))}, "Delete"));
        return h("tr", {"data-finger": finger.id},
          h("td", {}, finger.label || "(no name)"), h("td", {}, String(finger.quality)),
          h("td", {}, h("time", {datetime: finger.enrolled_at}, localTime(finger.enrolled_at))), actions);
      }) : h("tr", {}, h("td", {colspan: 4, class: "muted"}, "No fingers enrolled yet.")));
    } catch (error) {
      message.show(`Could not read the fingers: ${error.message}`, true);
    }
  }

  async function deleteFinger(finger) {
    try {
      await remove(`/fingers/${finger.id}`);
      message.show("Finger deleted.");
    } catch (error) {
      message.show(`Could not delete the finger: ${error.message}`, true);
    }
    loadFingers();
  }

  function show(status) {
    const words = enrolmentWords(status);
    panel.hidden = false;
    panel.className = ["enrolment-status", words.outcome].filter(Boolean).join(" ");
    prompt.textContent = words.prompt;
    progress.textContent = words.progress;
    start.disabled = words.running;
    cancel.hidden = !words.running;
    if (!words.running) {
      running = null;
      loadFingers();
    }
  }

  async function follow() {
    if (stopped || running === null) return;
    try {
      show(await get(`/enrolments/${running}`));
    } catch (error) {
      message.show(`Lost the enrolment: ${error.message}`, true);
      running = null;
      start.disabled = false;
      cancel.hidden = true;
    }
    if (running !== null && !stopped) timer = setTimeout(follow, ENROLMENT_POLL_MS);
  }

  async function begin(event) {
    event.preventDefault();
    message.show("");
    try {
      const status = await post("/enrolments",
        {user: id, door: Number(doorChoice.value), label: fingerChoice.value});
      running = status.id;
      show(status);
      timer = setTimeout(follow, ENROLMENT_POLL_MS);
    } catch (error) {
      message.show(`Could not start the enrolment: ${error.message}`, true);
    }
  }

  cancel.addEventListener("click", async () => {
    if (running === null) return;
    try {
      await remove(`/enrolments/${running}`);
    } catch (error) {
      message.show(`Could not cancel: ${error.message}`, true);
    }
  });

  async function load() {
    try {
      const [user, doors] = await Promise.all([get(`/users/${id}`), get("/doors")]);
      title.textContent = user.name;
      fill(doorChoice, doors.items.map((door) => h("option", {value: door.id},
        door.state && !door.state.terminal_online ? `${door.name} (terminal offline)` : door.name)));
      start.disabled = !doors.items.length;
    } catch (error) {
      message.show(`Could not read the user: ${error.message}`, true);
    }
    loadFingers();
  }

  fill(container,
    h("p", {}, h("a", {href: "#users"}, "← All users")),
    title, message,
    section("fingers-title", "Enrolled fingers",
      h("div", {class: "scroll"}, h("table", {id: "fingers"},
        tableHead("Finger", "Quality", "Enrolled", "Actions"),
        fingers))),
    section("enrol-title", "Enrol a finger",
      h("form", {class: "panel inline", id: "enrol", onsubmit: begin},
        field("Door's terminal", doorChoice), field("Finger", fingerChoice), start, cancel),
      panel));
  load();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
