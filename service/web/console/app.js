// The console's frame: sign-in, the page chosen by the address's #fragment, sign-out.
// Each page is a module with render(container, argument) that may return a function
// which stops what the page left running (polls, the live feed).
import {request, onSessionEnded, setCsrf, ApiError} from "./api.js";
import * as overview from "./overview.js";
import * as users from "./users.js";
import * as access from "./access.js";
import * as devices from "./devices.js";
import * as events from "./events.js";

const PAGES = {overview, users, access, devices, events};
const DEFAULT_PAGE = "overview";

const $ = (id) => document.getElementById(id);
let stopPage = null;
let signedIn = false;

function leavePage() {
  if (stopPage) stopPage();
  stopPage = null;
  $("page").replaceChildren();
}

function showSignIn(message = "") {
  signedIn = false;
  setCsrf(null);
  leavePage();
  $("nav").hidden = true;
  $("account").hidden = true;
  $("sign-in").hidden = false;
  $("sign-in-message").textContent = message;
  $("sign-in-password").value = "";
  document.title = "Sign in · accessd console";
  $("sign-in-name").focus();
}

function signedInAs(answer) {
  signedIn = true;
  setCsrf(answer.csrf);
  $("account-name").textContent = answer.name;
  $("sign-in").hidden = true;
  $("nav").hidden = false;
  $("account").hidden = false;
  showPage();
}

function showPage() {
  if (!signedIn) return;
  const [name, argument] = location.hash.replace(/^#/, "").split("/");
  const page = PAGES[name] ? name : DEFAULT_PAGE;
  leavePage();
  for (const link of $("nav").querySelectorAll("a")) {
    if (link.getAttribute("href") === `#${page}`) link.setAttribute("aria-current", "page");
    else link.removeAttribute("aria-current");
  }
  document.title = `${page[0].toUpperCase()}${page.slice(1)} · accessd console`;
  const container = $("page");
  container.dataset.page = page;
  const stop = PAGES[page].render(container, argument);
  stopPage = typeof stop === "function" ? stop : null;
}

async function signIn(event) {
  event.preventDefault();
  const message = $("sign-in-message");
  message.textContent = "Signing in…";
  try {
    const answer = await request("POST", "/session", {
      name: $("sign-in-name").value, password: $("sign-in-password").value,
    }, {signedIn: false});
    signedInAs(answer);
  } catch (error) {
    $("sign-in-password").value = "";
    if (error instanceof ApiError && error.status === 429) {
      const minutes = error.retryAfter ? Math.ceil(error.retryAfter / 60) : null;
      message.textContent = "Too many failed attempts: signing in is locked" +
        (minutes ? ` for ${minutes} minute${minutes === 1 ? "" : "s"}.` : " for a while.");
    } else if (error instanceof ApiError && error.status === 401) {
      message.textContent = "Wrong user name or password.";
    } else {
      message.textContent = `Could not sign in: ${error.message}`;
    }
  }
}

async function signOut() {
  try {
    await request("DELETE", "/session", undefined, {signedIn: false});
  } catch {
    // Already ended: sign-in is where the console goes anyway.
  }
  showSignIn("Signed out.");
}

async function start() {
  $("sign-in-form").addEventListener("submit", signIn);
  $("sign-out").addEventListener("click", signOut);
  window.addEventListener("hashchange", showPage);
  onSessionEnded(() => {
    if (signedIn) showSignIn("Your session ended. Sign in again.");
  });
  try {
    signedInAs(await request("GET", "/session", undefined, {signedIn: false}));
  } catch {
    showSignIn();
  }
}

start();
