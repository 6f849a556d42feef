// Builds the pages' elements. Text always goes in as text, never as markup, so a user's
// name can hold any character; and nothing carries a style attribute, which the service's
// content security policy refuses.

// h("button", {type: "button", onclick: f}, "Open now"): an element with its attributes,
// event handlers (on...), and children (elements, strings, arrays of them; null skipped).
export function h(tag, attributes = {}, ...children) {
  const element = tag.startsWith("svg:")
    ? document.createElementNS("http://www.w3.org/2000/svg", tag.slice(4))
    : document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === null || value === undefined || value === false) continue;
    if (name.startsWith("on")) {
      element.addEventListener(name.slice(2), value);
    } else if (name === "class") {
      element.setAttribute("class", Array.isArray(value) ? value.filter(Boolean).join(" ") : value);
    } else if (value === true) {
      element.setAttribute(name, "");
    } else {
      element.setAttribute(name, String(value));
    }
  }
  append(element, children);
  return element;
}

function append(element, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) {
      append(element, child);
    } else {
      element.append(child instanceof Node ? child : String(child));
    }
  }
}

// Replaces what `element` holds.
export function fill(element, ...children) {
  element.replaceChildren();
  append(element, children);
  return element;
}

// A label and its input, tied by id: every input of the console has one.
let lastId = 0;
export function field(text, input) {
  if (!input.id) input.id = `field-${++lastId}`;
  return h("div", {class: "field"}, h("label", {for: input.id}, text), input);
}

// A table's header row of column names.
export function tableHead(...names) {
  return h("thead", {}, h("tr", {}, names.map((name) => h("th", {scope: "col"}, name))));
}

// A section of a page under its heading, which names it for screen readers.
export function section(id, title, ...children) {
  return h("section", {"aria-labelledby": id}, h("h2", {id}, title), ...children);
}

// A select of `choices` ([value, text] pairs), with `selected` chosen.
export function select(attributes, choices, selected) {
  return h("select", attributes, choices.map(([value, text]) =>
    h("option", {value, selected: String(value) === String(selected)}, text)));
}

// The local time of an ISO time, as people read it.
export function localTime(iso) {
  if (!iso) return "";
  const time = new Date(iso);
  return time.toLocaleString(undefined, {
    year: "numeric", month: "2-digit", day: "2-digit",
    hour: "2-digit", minute: "2-digit", second: "2-digit",
  });
}

// The time of day alone for a time of today, else the date and time.
export function shortTime(iso) {
  const time = new Date(iso);
  if (time.toDateString() !== new Date().toDateString()) return localTime(iso);
  return time.toLocaleTimeString(undefined, {hour: "2-digit", minute: "2-digit", second: "2-digit"});
}

// A message region that says what went wrong (or right) after an action.
export function messageLine() {
  const line = h("p", {class: "message", role: "status"});
  line.show = (text, failed = false) => {
    line.textContent = text;
    line.classList.toggle("failed", failed);
  };
  return line;
}
