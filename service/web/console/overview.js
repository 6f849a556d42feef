// Overview: every door with its relay and devices, an "open now" button per door, and the
// live feed of events, newest first.
import {get, post, Names} from "./api.js";
import {h, fill, localTime, shortTime, messageLine, section} from "./dom.js";
import {decisionClass, decisionText} from "./decisions.js";

// The relay's state comes from the service, not from the feed: looked at this often while
// the page is in view, and at once after an event or an "open now".
const DOOR_REFRESH_MS = 3000;
const FEED_LINES = 50;
const FEED_REOPEN_MS = 5000;

function online(isOnline) {
  return h("span", {class: ["badge", isOnline ? "online" : "offline"]}, isOnline ? "online" : "offline");
}

function doorState(door) {
  const state = door.state;
  if (!state) {
    return h("p", {class: "muted"},
      door.host ? `Run by host ${door.host}; opens through this one too.` : "Run by no host now.");
  }
  return [
    h("p", {class: "relay"},
      h("span", {class: ["badge", state.unlocked ? "unlocked" : "locked"]},
        state.unlocked ? "unlocked" : "locked"),
      state.unlocked && state.unlocked_until ? ` until ${shortTime(state.unlocked_until)}` : ""),
    h("dl", {class: "devices"},
      h("dt", {}, "Terminal"), h("dd", {}, online(state.terminal_online)),
      h("dt", {}, "Controller"), h("dd", {}, online(state.controller_online))),
  ];
}

// A door's card is made once and its state filled in at every look, so that the button a
// person is on keeps the focus.
function doorCard(door, open) {
  const state = h("div", {class: "state"});
  const title = h("h3");
  const button = h("button", {type: "button", class: "open", onclick: () => open(card.door)});
  const card = h("article", {class: "door card", "data-door": door.id}, title, state, button);
  card.show = (shown) => {
    card.door = shown;
    title.textContent = shown.name;
    button.textContent = `Open ${shown.name} now`;
    fill(state, doorState(shown));
  };
  card.show(door);
  return card;
}

export function render(container) {
  const names = new Names();
  const doorsById = new Map();
  const cards = new Map();
  const doorList = h("div", {class: "doors", "aria-live": "polite"},
    h("p", {class: "muted"}, "Loading doors…"));
  const message = messageLine();
  const feed = h("ol", {class: "feed", id: "live-feed", "aria-live": "polite"});
  const feedState = h("p", {class: "muted", id: "feed-state"}, "Connecting to the live feed…");
  fill(container,
    h("h1", {}, "Overview"),
    section("doors-title", "Doors", doorList, message),
    section("feed-title", "Live events", feedState, feed));

  let stopped = false;
  let timer = null;

  async function open(door) {
    message.show(`Opening ${door.name}…`);
    try {
      await post(`/doors/${door.id}/open`);
      message.show(`${door.name} opened.`);
    } catch (error) {
      message.show(`Could not open ${door.name}: ${error.message}`, true);
    }
    refreshDoors();
  }

  async function refreshDoors() {
    clearTimeout(timer);
    try {
      const doors = (await get("/doors")).items;
      if (stopped) return;
      doorsById.clear();
      for (const door of doors) doorsById.set(door.id, door);
      if (!doors.length) {
        fill(doorList, h("p", {class: "muted"}, "No doors yet."));
        cards.clear();
      } else {
        for (const id of cards.keys()) if (!doorsById.has(id)) cards.delete(id);
        const shown = doors.map((door) => {
          if (!cards.has(door.id)) cards.set(door.id, doorCard(door, open));
          cards.get(door.id).show(door);
          return cards.get(door.id);
        });
        // Moved into place only where the order differs: a card moved loses its focus.
        shown.forEach((card, i) => {
          if (doorList.children[i] !== card) doorList.insertBefore(card, doorList.children[i] ?? null);
        });
        while (doorList.children.length > shown.length) doorList.lastElementChild.remove();
      }
    } catch (error) {
      if (stopped) return;
      message.show(`Could not read the doors: ${error.message}`, true);
    }
    if (!stopped) timer = setTimeout(refreshDoors, DOOR_REFRESH_MS);
  }

  async function addEvent(event) {
    const user = event.user !== null ? await names.user(event.user)
      : event.reason === "opened_by_operator" ? "—" : "unknown";
    if (stopped) return;
    const door = doorsById.get(event.door)?.name ?? `door ${event.door}`;
    const kind = decisionClass(event);
    // When the line was put up (ms since the epoch), to measure the feed by.
    feed.prepend(h("li", {class: ["event", kind], "data-event": event.id,
      "data-shown": String(Date.now())},
      h("time", {datetime: event.time, title: localTime(event.time)}, shortTime(event.time)),
      h("span", {class: "door-name"}, door),
      h("span", {class: "user-name"}, user),
      h("span", {class: "score"}, `score ${event.score}`),
      h("strong", {class: "decision"}, decisionText(event))));
    while (feed.children.length > FEED_LINES) feed.lastElementChild.remove();
    feedState.textContent = "";
    refreshDoors();
  }

  // The browser reconnects a dropped stream by itself, but gives up on one the service
  // refused; that one is opened again after a pause.
  let stream = null;
  let reopen = null;
  function connect() {
    stream = new EventSource("/api/v1/events/stream");
    stream.addEventListener("open", () => {
      feedState.textContent = feed.children.length ? "" : "Waiting for events…";
    });
    stream.addEventListener("access", (message) => addEvent(JSON.parse(message.data)));
    stream.addEventListener("error", () => {
      if (stopped) return;
      feedState.textContent = "The live feed is interrupted; reconnecting…";
      // A stream refused for an ended session does not say why: the session's own answer
      // does (a 401 sends the console to sign-in).
      get("/session").catch(() => {});
      if (stream.readyState === EventSource.CLOSED) reopen = setTimeout(connect, FEED_REOPEN_MS);
    });
  }
  connect();

  refreshDoors();
  return () => {
    stopped = true;
    clearTimeout(timer);
    clearTimeout(reopen);
    stream.close();
  };
}
