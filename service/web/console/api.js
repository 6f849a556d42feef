// The console's one way to the service: the documented JSON API under /api/v1, signed in
// by the session cookie. Every change carries the session's CSRF token; a 401 means the
// session ended (idle, too old, signed out elsewhere), and the console returns to sign-in.

export const BASE = "/api/v1";

const session = {csrf: null, ended: () => {}};

export class ApiError extends Error {
  constructor(status, message, field = null, retryAfter = null) {
    super(message);
    this.status = status;
    this.field = field;
    this.retryAfter = retryAfter;
  }
}

// `ended` is called on any 401 from a signed-in request.
export function onSessionEnded(ended) {
  session.ended = ended;
}

export function setCsrf(token) {
  session.csrf = token;
}

// The query text of `parameters`, leaving out empty ones.
export function query(parameters) {
  const kept = Object.entries(parameters).filter(([, v]) => v !== null && v !== undefined && v !== "");
  return kept.length ? "?" + new URLSearchParams(kept).toString() : "";
}

async function errorOf(response) {
  let message = `${response.status} ${response.statusText}`;
  let field = null;
  try {
    const body = await response.json();
    const error = typeof body.error === "object" && body.error !== null ? body.error : body;
    if (typeof error.message === "string") message = error.message;
    else if (typeof body.error === "string") message = body.error;
    field = error.field ?? null;
  } catch {
    // A body that is not JSON: the status line says enough.
  }
  const retry = Number(response.headers.get("Retry-After")) || null;
  return new ApiError(response.status, message, field, retry);
}

// method, path under /api/v1, optional JSON body; the answer's JSON, or null when empty.
// Throws ApiError for any status outside 2xx.
export async function request(method, path, body, {signedIn = true} = {}) {
  const headers = {Accept: "application/json"};
  if (body !== undefined) headers["Content-Type"] = "application/json";
  if (method !== "GET" && method !== "HEAD" && session.csrf) headers["X-CSRF-Token"] = session.csrf;
  const response = await fetch(BASE + path, {
    method, headers, credentials: "same-origin", cache: "no-store",
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) {
    const error = await errorOf(response);
    if (response.status === 401 && signedIn) session.ended();
    throw error;
  }
  if (response.status === 204) return null;
  const text = await response.text();
  return text ? JSON.parse(text) : null;
}

export const get = (path) => request("GET", path);
export const post = (path, body) => request("POST", path, body ?? {});
export const put = (path, body) => request("PUT", path, body);
export const remove = (path) => request("DELETE", path);

// Every item of a paged list, following next_after (at most `most` items).
export async function all(path, parameters = {}, most = 10000) {
  const items = [];
  let after = null;
  do {
    const page = await get(path + query({...parameters, after, limit: 1000}));
    items.push(...page.items);
    after = page.next_after;
  } while (after !== null && after !== undefined && items.length < most);
  return items;
}

// Names of doors, users and devices by id, read once per page view.
export class Names {
  constructor() {
    this.users = new Map();
  }

  async user(id) {
    if (id === null || id === undefined) return "unknown";
    if (!this.users.has(id)) {
      this.users.set(id, get(`/users/${id}`).then((u) => u.name, () => `user ${id}`));
    }
    return this.users.get(id);
  }
}
