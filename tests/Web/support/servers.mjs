// Loopback servers for the web player's browser test: the site (static files), the game backend
// (version service and one JSON API route) and the analytics ingest. Backend and ingest stand on
// other origins than the site and answer with CORS, as a deployment's would; each records what it
// received so the test can read it.

import http from "node:http";
import fs from "node:fs/promises";
import path from "node:path";

const ContentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".wasm": "application/wasm",
  ".json": "application/json; charset=utf-8",
  ".txt": "text/plain; charset=utf-8",
  ".data": "application/octet-stream",
};

export const MaintBypassHeader = "W-Gvtcx-Yrrsj-Xilqjk";

function listen(server, host, port) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => {
      server.off("error", reject);
      resolve(`http://${host}:${server.address().port}`);
    });
  });
}

function close(server) {
  server.closeAllConnections?.();
  return new Promise((resolve) => server.close(() => resolve()));
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

function corsHeaders(req, allowHeaders, exposeHeaders = []) {
  return {
    ...(exposeHeaders.length > 0 ? { "Access-Control-Expose-Headers": exposeHeaders.join(", ") } : {}),
    "Access-Control-Allow-Origin": req.headers.origin ?? "*",
    "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
    "Access-Control-Allow-Headers": allowHeaders.join(", "),
    "Access-Control-Max-Age": "600",
    Vary: "Origin",
  };
}

function send(res, status, headers, body) {
  res.writeHead(status, headers);
  res.end(body);
}

// Serves `root` without caching, so every boot reads the packaged data afresh. `overrides` maps a
// request path to the text served in place of the file (a deployment's edited client.config.json).
export async function startSiteServer(root, { host = "127.0.0.1", overrides = {} } = {}) {
  const base = path.resolve(root);
  const requests = [];
  const server = http.createServer(async (req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, "http://site").pathname);
    requests.push(pathname);
    const headers = { "Cache-Control": "no-store" };
    if (pathname in overrides) {
      send(res, 200, { ...headers, "Content-Type": ContentTypes[path.extname(pathname)] ?? "text/plain" },
           overrides[pathname]);
      return;
    }
    const file = path.join(base, pathname.endsWith("/") ? `${pathname}index.html` : pathname);
    if (!file.startsWith(base + path.sep)) {
      send(res, 403, headers, "");
      return;
    }
    try {
      const data = await fs.readFile(file);
      send(res, 200, { ...headers, "Content-Type": ContentTypes[path.extname(file)] ?? "application/octet-stream" },
           data);
    } catch {
      send(res, 404, headers, "");
    }
  });
  const url = await listen(server, host, 0);
  return { url, requests, overrides, close: () => close(server) };
}

// The game backend: GET /api/v1/version answers an up-to-date manifest for the asked version (or
// what the test put over it), GET /download/... a stand-in full package, GET /api/v1/ping a small
// JSON document; a few more routes answer what the page's transport must
// handle (an echo, a chosen status, a long answer, no answer, no CORS). Every request, preflights
// included, is recorded with its headers.
export async function startBackend({ host = "127.0.0.2" } = {}) {
  const requests = [];
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://backend");
    const body = await readBody(req);
    requests.push({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams),
                    headers: req.headers, body });
    const cors = corsHeaders(req, ["Content-Type", MaintBypassHeader]);
    if (req.method === "OPTIONS") {
      send(res, 204, cors, "");
      return;
    }
    const json = { ...cors, "Content-Type": "application/json; charset=utf-8", "Cache-Control": "no-store" };
    if (req.method === "GET" && url.pathname.endsWith("/api/v1/version")) {
      const appVersion = url.searchParams.get("appVersion") ?? "0.0.0";
      const platform = url.searchParams.get("platform") ?? "web";
      const extra = typeof backend.manifest === "function" ? backend.manifest({ appVersion, platform }) : backend.manifest;
      const manifest = { fullVersion: `${appVersion}.0.0_${platform}`, appVersion, platform, ...extra };
      send(res, 200, json, JSON.stringify(manifest));
      return;
    }
    if (req.method === "GET" && url.pathname.startsWith("/download/")) {
      send(res, 200, { "Content-Type": "text/plain; charset=utf-8" }, "full package");
      return;
    }
    if (req.method === "GET" && url.pathname.endsWith("/api/v1/ping")) {
      send(res, 200, json, JSON.stringify({ pong: true, bypass: req.headers[MaintBypassHeader.toLowerCase()] ?? null }));
      return;
    }
    // Routes for the page's transport itself.
    if (url.pathname === "/api/v1/echo") {
      send(res, 200, json, JSON.stringify({ method: req.method, body, contentType: req.headers["content-type"] ?? null,
                                            bypass: req.headers[MaintBypassHeader.toLowerCase()] ?? null }));
      return;
    }
    if (url.pathname === "/api/v1/status") {
      send(res, Number(url.searchParams.get("code")), cors, url.searchParams.get("body") ?? "");
      return;
    }
    if (url.pathname === "/api/v1/bytes") {
      send(res, 200, cors, "x".repeat(Number(url.searchParams.get("n"))));
      return;
    }
    if (url.pathname === "/api/v1/silent") {
      pendingAnswers.add(res);
      return;
    }
    if (url.pathname === "/api/v1/no-cors") {
      send(res, 200, { "Content-Type": "application/json" }, "{}");
      return;
    }
    send(res, 404, json, JSON.stringify({ error: "not_found" }));
  });
  // Answers held by /api/v1/silent, ended when the server closes.
  const pendingAnswers = new Set();
  const url = await listen(server, host, 0);
  // `manifest`: members a test puts over the up-to-date manifest (a forced update, say), or a
  // function of the asked { appVersion, platform } that gives them.
  const backend = { url, host, port: Number(new URL(url).port), requests, manifest: {},
                    close: () => { for (const res of pendingAnswers) res.destroy(); return close(server); } };
  return backend;
}

// The analytics ingest at {base}/analytics/v1/ingest: accepts every event of a batch and answers
// the per-event acknowledgement. Batches are recorded with the headers they came with.
export async function startIngest({ host = "127.0.0.1", port = 0 } = {}) {
  const batches = [];
  const waiters = new Set();
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://ingest");
    const cors = corsHeaders(req, ["Content-Type", "X-Project-Key", "X-Analytics-Protocol"], ["Retry-After"]);
    if (req.method === "OPTIONS") {
      send(res, 204, cors, "");
      return;
    }
    if (req.method !== "POST" || url.pathname !== "/analytics/v1/ingest") {
      send(res, 404, cors, "");
      return;
    }
    const text = await readBody(req);
    let events;
    try {
      events = JSON.parse(text).events;
      if (!Array.isArray(events)) throw new Error("no events");
    } catch {
      send(res, 400, cors, "");
      return;
    }
    batches.push({ headers: req.headers, events, at: Date.now() });
    for (const waiter of waiters) waiter();
    const results = events.map((ev, index) => ({ index, event_id: ev.event_id, status: "accepted" }));
    const answer = () => send(res, 200, { ...cors, "Content-Type": "application/json" }, JSON.stringify({ results }));
    if (ingest.holdAnswers) heldAnswers.push(answer);
    else answer();
  });
  // While `holdAnswers` is set, batches are recorded but their acknowledgements wait (the batch
  // stays in flight at the client) until releaseAnswers.
  const heldAnswers = [];
  const releaseAnswers = () => {
    ingest.holdAnswers = false;
    for (const answer of heldAnswers.splice(0)) answer();
  };
  const url = await listen(server, host, port);
  const events = () => batches.flatMap((b) => b.events);
  // Resolves with the events once `predicate(events)` holds; rejects after `timeoutMs`.
  const waitFor = (predicate, timeoutMs, what) => new Promise((resolve, reject) => {
    const check = () => {
      if (!predicate(events())) return false;
      cleanUp();
      resolve(events());
      return true;
    };
    const timer = setTimeout(() => {
      cleanUp();
      reject(new Error(`ingest: ${what} did not arrive within ${timeoutMs} ms; received ${
        JSON.stringify(events().map((e) => [e.name, e.props?.step ?? e.props?.reason ?? null]))}`));
    }, timeoutMs);
    const cleanUp = () => {
      clearTimeout(timer);
      waiters.delete(check);
    };
    if (!check()) waiters.add(check);
  });
  const ingest = { url, batches, events, waitFor, holdAnswers: false, releaseAnswers,
                   close: () => { releaseAnswers(); return close(server); } };
  return ingest;
}

// A loopback address and port on which nothing listens: bound, then released.
export async function closedPort(host = "127.0.0.2") {
  const server = http.createServer();
  await listen(server, host, 0);
  const port = server.address().port;
  await close(server);
  return port;
}
