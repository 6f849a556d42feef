// Devices: every terminal and relay controller with its model, address, health, firmware
// and last error; add and remove.
import {get, post, remove} from "./api.js";
import {h, fill, field, select, localTime, messageLine, tableHead, section} from "./dom.js";

const KINDS = [["terminal", "terminal"], ["relay_controller", "relay controller"]];
const DEFAULT_PORT = {terminal: 5005, relay_controller: 5000};

function health(device) {
  const state = device.health;
  if (state.online) return h("span", {class: "badge online"}, "online");
  return h("span", {}, h("span", {class: "badge offline"}, "offline"),
    state.offline_since ? ` since ${localTime(state.offline_since)}` : "");
}

function lastError(device) {
  const {last_error: code, last_error_name: name} = device.health;
  if (!code && !name) return "none";
  return name ? `${name} (${code})` : String(code);
}

export function render(container) {
  const message = messageLine();
  const rows = h("tbody");
  const name = h("input", {name: "name", required: true, maxlength: 200, autocomplete: "off"});
  const kind = select({name: "kind"}, KINDS, "terminal");
  const model = h("input", {name: "model", type: "number", required: true, min: 1, max: 65535, value: 321});
  const host = h("input", {name: "host", required: true, value: "127.0.0.1", autocomplete: "off"});
  const port = h("input", {name: "port", type: "number", required: true, min: 1, max: 65535,
    value: DEFAULT_PORT.terminal});
  kind.addEventListener("change", () => {
    port.value = DEFAULT_PORT[kind.value];
    model.value = kind.value === "terminal" ? 321 : 1112;
  });

  async function load() {
    try {
      const devices = (await get("/devices")).items;
      fill(rows, devices.length ? devices.map((device) => {
        const actions = h("td", {class: "actions"});
        actions.append(h("button", {type: "button", class: "danger", onclick: () => drop(device)},
          "Remove"));
        return h("tr", {"data-device": device.id, class: device.health.online ? "" : "offline"},
          h("td", {}, device.name),
          h("td", {}, device.kind === "terminal" ? "terminal" : "relay controller"),
          h("td", {}, String(device.model)),
          h("td", {}, `${device.host}:${device.port}`),
          h("td", {}, health(device)),
          h("td", {}, device.firmware ?? device.firmware_version ?? "not known"),
          h("td", {}, lastError(device)),
          actions);
      }) : h("tr", {}, h("td", {colspan: 8, class: "muted"}, "No devices yet.")));
    } catch (error) {
      message.show(`Could not read the devices: ${error.message}`, true);
    }
  }

  async function drop(device) {
    try {
      await remove(`/devices/${device.id}`);
      message.show(`${device.name} removed.`);
    } catch (error) {
      message.show(`Could not remove ${device.name}: ${error.message}`, true);
    }
    load();
  }

  async function add(event) {
    event.preventDefault();
    try {
      const device = await post("/devices", {name: name.value.trim(), kind: kind.value,
        model: Number(model.value), host: host.value.trim(), port: Number(port.value)});
      message.show(`${device.name} added.`);
      name.value = "";
    } catch (error) {
      message.show(`Could not add the device: ${error.message}`, true);
    }
    load();
  }

  fill(container,
    h("h1", {}, "Devices"), message,
    h("div", {class: "scroll"}, h("table", {id: "devices"},
      tableHead("Name", "Kind", "Model", "Address", "Health", "Firmware", "Last error", "Actions"), rows)),
    section("add-device-title", "Add a device",
      h("form", {class: "panel grid-form", onsubmit: add},
        field("Name", name), field("Kind", kind), field("Model", model), field("Host", host),
        field("Port", port), h("button", {type: "submit"}, "Add device"))));
  load();
}
