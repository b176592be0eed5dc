// The web player in headless Chromium against loopback servers: the site, the game backend on
// another loopback address (named in the site's package/client.config.json, as a deployment does)
// and the analytics ingest at the address the site was built with. What the page shows and what the
// servers received is what is checked.
//
// Settings (environment): VELMO_WEB_SITE the built site folder; VELMO_WEB_INGEST_PORT the port of
// the ingest address built into it; VELMO_WEB_PROJECT_KEY its project key; VELMO_WEB_OUTPUT the
// folder for the screenshot.

import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { BootScreenRecorder, launchBrowser } from "./support/browser.mjs";
import { closedPort, MaintBypassHeader, startBackend, startIngest, startSiteServer } from "./support/servers.mjs";

const site = process.env.VELMO_WEB_SITE;
const ingestPort = Number(process.env.VELMO_WEB_INGEST_PORT ?? 0);
const projectKey = process.env.VELMO_WEB_PROJECT_KEY ?? "";
const output = process.env.VELMO_WEB_OUTPUT ?? path.join(site ?? ".", "..", "test-output");

// The probe in the sample game module sends this token and logs the answer in this form.
const ProbeToken = "web-probe-token";
const ProbeLine = /^\[Lobby\] backend ok=(\d) status=(\d+) body=(.*)$/s;

const BootTimeoutMs = 60_000;
const SendTimeoutMs = 10_000;
// Queued events go out by themselves after this many seconds; a flush must beat it.
const BatchIntervalSeconds = 15;

let ingest;
let backend;
let siteUp;
let siteDown;
let browser;

function clientConfig(host, port) {
  return JSON.stringify({ lanApiHost: host, lanApiPort: port, lanApiScheme: "http", lanApiBasePath: "" });
}

before(async () => {
  assert.ok(site, "VELMO_WEB_SITE must name the built site folder");
  ingest = await startIngest({ port: ingestPort });
  backend = await startBackend();
  siteUp = await startSiteServer(site, {
    overrides: { "/package/client.config.json": clientConfig(backend.host, backend.port),
                 "/blank.html": "<!doctype html><title>blank</title>" } });
  siteDown = await startSiteServer(site, {
    overrides: { "/package/client.config.json": clientConfig(backend.host, await closedPort(backend.host)) } });
  browser = await launchBrowser();
  await fs.mkdir(output, { recursive: true });
});

after(async () => {
  await browser?.close();
  await Promise.all([ingest, backend, siteUp, siteDown].map((s) => s?.close()));
});

// Every install a test opened is closed after it, passed or not, so none goes on sending.
const openContexts = new Set();
afterEach(async () => {
  await Promise.all([...openContexts].map((context) => context.close()));
  openContexts.clear();
});

// A new install in the browser: fresh storage, the console collected and the boot screen recorded.
// `pageSettings` are what a deployment's page sets on velmoPage before the player starts.
async function openPlayer(siteServer, pageSettings = {}, contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 960, height: 540 }, ...contextOptions });
  openContexts.add(context);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  const lines = [];
  page.on("console", (message) => lines.push(message.text()));
  await page.addInitScript((settings) => { globalThis.velmoPage = { ...settings }; }, pageSettings);
  await page.addInitScript(BootScreenRecorder);
  await page.goto(siteServer.url);
  return { context, page, cdp, console: lines };
}

// On a time-out the error carries what the page showed and logged, which is what tells why.
async function waitForLobby(player) {
  try {
    await player.page.locator("#scene").filter({ hasText: /^Lobby$/ }).waitFor({ timeout: BootTimeoutMs });
  } catch (error) {
    const shown = await player.page.evaluate(() => ["boot-status", "boot-fatal", "scene"].map(
      (id) => `#${id}: ${document.getElementById(id)?.textContent}`).join("\n")).catch(() => "");
    throw new Error(`no lobby within ${BootTimeoutMs} ms\n${shown}\n${player.console.join("\n")}`, { cause: error });
  }
}

async function waitForConsole(lines, pattern, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const line = lines.find((text) => pattern.test(text));
    if (line) return line.match(pattern);
    if (Date.now() > deadline) throw new Error(`no console line ${pattern} within ${timeoutMs} ms:\n${lines.join("\n")}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The events of one install: those whose anonymous id is its player uuid.
const ofPlayer = (uuid) => (events) => events.filter((e) => e.anonymous_id === uuid);
const named = (events, name) => events.filter((e) => e.name === name);
const steps = (events) => named(events, "loading_step").map((e) => e.props.step).sort();

// A new install makes its player uuid at its first start and says so in the log.
const GeneratedUuidLine = /^\[LocalPlayerIdentity\] generated uuid=([0-9a-f]{32})$/;

async function bootedInstall(siteServer = siteUp, contextOptions = {}) {
  const player = await openPlayer(siteServer, {}, contextOptions);
  await waitForLobby(player);
  [, player.uuid] = await waitForConsole(player.console, GeneratedUuidLine, SendTimeoutMs);
  await ingest.waitFor((evs) => named(ofPlayer(player.uuid)(evs), "hotupdate_result").length > 0,
                       SendTimeoutMs, "the boot result");
  return player;
}

// Headless Chromium has no occlusion: a page stays "visible" even in a minimised window. The page's
// own state and event are what the browser would give a hidden tab.
async function setPageHidden(page, hidden) {
  await page.evaluate((isHidden) => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (isHidden ? "hidden" : "visible") });
    Object.defineProperty(document, "hidden", { configurable: true, get: () => isHidden });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
}

// Playwright keeps every page focused, and turns that on again for every new document; without it
// the window's state gives real focus and blur events.
async function setWindowState(player, windowState) {
  await player.cdp.send("Emulation.setFocusEmulationEnabled", { enabled: false });
  const { windowId } = await player.cdp.send("Browser.getWindowForTarget");
  await player.cdp.send("Browser.setWindowBounds", { windowId, bounds: { windowState } });
}

describe("web player in Chromium", () => {
  test("boots into the lobby, reports the launch and reaches the backend through the page", async () => {
    const player = await bootedInstall();
    const { page } = player;

    const seen = await page.evaluate(() => globalThis.velmoBootSeen);
    assert.ok(seen.barVisible && seen.statusVisible, "bar and status were on screen");
    assert.ok(seen.bar.some((v) => v > 0 && v < 100), `the bar moved through the boot: ${seen.bar}`);
    assert.equal(await page.locator("#boot-bar").evaluate((bar) => bar.value), 100);
    assert.ok(seen.status.includes("检查更新中..."), `statuses shown: ${seen.status}`);
    await page.screenshot({ path: path.join(output, "web-player-after-boot.png") });

    const events = ofPlayer(player.uuid)(ingest.events());
    const [login] = named(events, "login");
    assert.equal(login.props.reason, "launch");
    assert.equal(login.props.is_first_launch, true);
    assert.equal(login.user_id, player.uuid);
    const userAgent = login.props.user_agent;
    assert.equal(typeof userAgent, "string");
    assert.ok(userAgent.length > 0 && userAgent.length <= 256, `user_agent of ${userAgent.length} characters`);
    assert.ok(userAgent.startsWith("Mozilla/"), userAgent);
    for (const ev of [login, ...named(events, "hotupdate_result")]) assert.equal(ev.platform, "web", ev.name);
    const batch = ingest.batches.find((b) => b.events.includes(login));
    assert.equal(batch.headers["x-project-key"], projectKey);
    assert.equal(batch.headers["x-analytics-protocol"], "2");

    const [, ok, status, body] = await waitForConsole(player.console, ProbeLine, SendTimeoutMs);
    assert.deepEqual([ok, status], ["1", "200"], body);
    assert.deepEqual(JSON.parse(body), { pong: true, bypass: ProbeToken });
    const ping = backend.requests.find((r) => r.method === "GET" && r.path === "/api/v1/ping");
    assert.equal(ping.headers[MaintBypassHeader.toLowerCase()], ProbeToken);
  });

  test("a user agent longer than 256 characters reaches the ingest cut to its first 256", async () => {
    const userAgent = `Mozilla/5.0 (X11; Linux x86_64) ${"VelmoTest/1.0 ".repeat(30)}`;
    const player = await bootedInstall(siteUp, { userAgent });
    const [login] = named(ofPlayer(player.uuid)(ingest.events()), "login");
    assert.equal(login.props.user_agent, userAgent.slice(0, 256));
  });

  test("a backend that is down answers the game code with status 0 and the browser's error", async () => {
    const started = Date.now();
    const player = await openPlayer(siteDown);
    await waitForLobby(player);
    const [, ok, status, body] = await waitForConsole(player.console, ProbeLine, SendTimeoutMs);
    assert.deepEqual([ok, status], ["0", "0"]);
    assert.equal(body, "TypeError: Failed to fetch");
    assert.ok(Date.now() - started < BootTimeoutMs);
  });

  // The web player loads no code, so without the web skip the boot ends in its fatal stop, and the
  // skip button's road (the packaged baseline) ends in the same way: a clear line, never a hang.
  test("without the web skip the boot asks the version service and stops; the skip button is offered and acts", async () => {
    const asked = backend.requests.length;
    const player = await openPlayer(siteUp, { skipHotUpdateOnWeb: false });
    const { page } = player;
    const fatal = page.locator("#boot-fatal");
    const skip = page.locator("#boot-skip");
    await fatal.waitFor({ state: "visible", timeout: BootTimeoutMs });
    assert.notEqual((await fatal.textContent()).trim(), "");
    const version = backend.requests.slice(asked).find((r) => r.method === "GET" && r.path === "/api/v1/version");
    assert.ok(version, "the version service was asked");
    assert.ok(version.query.platform && version.query.appVersion, JSON.stringify(version.query));

    await skip.waitFor({ state: "visible", timeout: SendTimeoutMs });
    assert.equal(await skip.isEnabled(), true);
    assert.equal(await skip.textContent(), "跳过热更，进入游戏");
    await skip.click();
    const stopped = "手动跳过远端热更；包内基准 DLL 也不可用，停留在 Boot。";
    await page.waitForFunction((text) => document.getElementById("boot-fatal").textContent === text, stopped,
                               { timeout: SendTimeoutMs });
    assert.equal(await page.locator("#boot-status").textContent(), "正在跳过热更…");
    assert.equal(await page.locator("#scene").textContent(), "Boot");
  });

  test("a forced update offers the full package: the button reads 下载整包 and opens its address", async (t) => {
    const packageUrl = `${backend.url}/download/velmo-9.0.0.apk`;
    backend.manifest = { forceUpdate: true, minAppVersion: "9.0.0", packageAppVersion: "9.0.0", packageUrl };
    t.after(() => { backend.manifest = {}; });
    const player = await openPlayer(siteUp, { skipHotUpdateOnWeb: false });
    const button = player.page.locator("#boot-skip");
    await button.filter({ hasText: /^下载整包$/ }).waitFor({ state: "visible", timeout: BootTimeoutMs });
    assert.notEqual((await player.page.locator("#boot-fatal").textContent()).trim(), "");
    const [tab] = await Promise.all([player.context.waitForEvent("page", { timeout: SendTimeoutMs }), button.click()]);
    await tab.waitForLoadState();
    assert.equal(tab.url(), packageUrl);
    assert.equal(await player.page.locator("#scene").textContent(), "Boot");
  });

  test("without the web skip a release with newer code ends in the fatal stop at once, not a hang", async (t) => {
    backend.manifest = ({ appVersion, platform }) => ({
      fullVersion: `${appVersion}.0.3_${platform}`, code: { dlls: ["Velmo.HotUpdate.dll"], hash: "00ff" } });
    t.after(() => { backend.manifest = {}; });
    const player = await openPlayer(siteUp, { skipHotUpdateOnWeb: false });
    await player.page.waitForFunction(
      (text) => document.getElementById("boot-fatal").textContent === text,
      "代码热更下载/加载失败；包内基准 DLL 也不可用，停留在 Boot。", { timeout: BootTimeoutMs });
    assert.ok(!siteUp.requests.some((p) => p.endsWith(".dll")) && !backend.requests.some((r) => r.path.endsWith(".dll")),
              "no code was downloaded");
  });

  test("a reload keeps the player and its second login is no first launch", async () => {
    const player = await bootedInstall();
    player.console.length = 0;
    await player.page.reload();
    await waitForLobby(player);
    assert.ok(!player.console.some((line) => GeneratedUuidLine.test(line)), "no new uuid after the reload");
    const events = await ingest.waitFor((evs) => named(ofPlayer(player.uuid)(evs), "login").length >= 2,
                                        BootTimeoutMs, "the second login");
    const [first, second] = named(ofPlayer(player.uuid)(events), "login");
    assert.equal(first.props.is_first_launch, true);
    assert.equal(second.props.reason, "launch");
    assert.equal(second.props.is_first_launch, false);
    assert.equal(second.user_id, player.uuid);
  });

  // The loading steps are queued, not sent at once: the boot result's immediate send takes the first
  // two with it, while "scene_loaded", tracked once the lobby is up, waits for the batch interval;
  // before that only a flush sends it.
  async function assertFlushedBy(player, action, what) {
    const bootedAt = Date.now();
    assert.ok(!steps(ofPlayer(player.uuid)(ingest.events())).includes("scene_loaded"), "scene_loaded still queued before the flush");
    await action();
    await ingest.waitFor((evs) => steps(ofPlayer(player.uuid)(evs)).includes("scene_loaded"), SendTimeoutMs, `the step flushed by ${what}`);
    assert.ok(Date.now() - bootedAt < BatchIntervalSeconds * 1000, "sent before the batch interval would have");
    assert.deepEqual(steps(ofPlayer(player.uuid)(ingest.events())), ["boot_start", "hotupdate_done", "scene_loaded"]);
  }

  test("hiding the page sends what is queued, and showing it again logs in as a resume", async () => {
    const player = await bootedInstall();
    await assertFlushedBy(player, () => setPageHidden(player.page, true), "hiding the page");
    await setPageHidden(player.page, false);
    await ingest.waitFor((evs) => named(ofPlayer(player.uuid)(evs), "login").some((e) => e.props.reason === "resume"),
                         SendTimeoutMs, "the resume login");
  });

  test("losing the window's focus sends what is queued", async () => {
    const player = await bootedInstall();
    await assertFlushedBy(player, () => setWindowState(player, "minimized"), "the focus loss");
  });

  test("closing the page sends what the client still holds, once", async () => {
    const player = await bootedInstall();
    await assertFlushedBy(player, () => player.page.close(), "closing the page");
    // Nothing in flight at the close is sent a second time.
    await new Promise((r) => setTimeout(r, 1000));
    const ids = ofPlayer(player.uuid)(ingest.events()).map((e) => e.event_id);
    assert.equal(new Set(ids).size, ids.length, "every event arrived once");
  });

  test("a batch still in flight when the page closes is not handed to the keepalive again", async () => {
    const player = await bootedInstall();
    ingest.holdAnswers = true;
    try {
      // The hide's flush sends "scene_loaded"; its acknowledgement is held, so the batch is in flight.
      await assertFlushedBy(player, () => setPageHidden(player.page, true), "hiding the page");
      await player.page.close();
      await new Promise((r) => setTimeout(r, 1000));
    } finally {
      ingest.releaseAnswers();
    }
    await new Promise((r) => setTimeout(r, 500));
    const ids = ofPlayer(player.uuid)(ingest.events()).map((e) => e.event_id);
    assert.equal(new Set(ids).size, ids.length, "every event arrived once");
  });
});

// The page's backend transport on its own, in a page of the site's origin without the shell.
describe("the page's backend transport", () => {
  let context;
  let page;
  before(async () => {
    context = await browser.newContext();
    page = await context.newPage();
    await page.goto(`${siteUp.url}/blank.html`);
  });
  after(() => context?.close());

  const send = (request) => page.evaluate(async (req) => {
    const { sendLanHttp } = await import("/bridge.js");
    const started = performance.now();
    const result = await sendLanHttp(req);
    return { ...result, ms: performance.now() - started };
  }, request);

  test("answers every outcome with the result object the shell reads", async () => {
    const api = `${backend.url}/api/v1`;
    const cases = [
      { what: "POST with a body and headers",
        request: { method: "post", url: `${api}/echo`, body: "{\"a\":1}",
                   headers: { "Content-Type": "application/json", [MaintBypassHeader]: ProbeToken } },
        ok: 1, status: 200,
        body: JSON.stringify({ method: "POST", body: "{\"a\":1}", contentType: "application/json", bypass: ProbeToken }) },
      { what: "GET never carries a body", request: { method: "GET", url: `${api}/echo`, body: "ignored" },
        ok: 1, status: 200, body: JSON.stringify({ method: "GET", body: "", contentType: null, bypass: null }) },
      { what: "an error status without a body", request: { url: `${api}/status?code=404` }, ok: 0, status: 404, body: "HTTP 404" },
      { what: "an error status keeps its body", request: { url: `${api}/status?code=503&body=down` }, ok: 0, status: 503, body: "down" },
      { what: "an answer over the bound", request: { url: `${api}/bytes?n=101`, maxResponseBytes: 100 },
        ok: 0, status: 200, body: "Response body larger than the limit of 100 bytes" },
      { what: "an answer at the bound", request: { url: `${api}/bytes?n=100`, maxResponseBytes: 100 },
        ok: 1, status: 200, body: "x".repeat(100) },
      { what: "no answer within the time-out", request: { url: `${api}/silent`, timeoutSeconds: 1 },
        ok: 0, status: 0, body: "TimeoutError: no answer within 1 s", withinMs: 3000 },
      { what: "a time-out of 0 waits one second", request: { url: `${api}/silent`, timeoutSeconds: 0 },
        ok: 0, status: 0, body: "TimeoutError: no answer within 1 s", atLeastMs: 900 },
      { what: "a server that sends no CORS headers", request: { url: `${api}/no-cors` }, ok: 0, status: 0, body: "TypeError: Failed to fetch" },
    ];
    for (const [i, c] of cases.entries()) {
      const result = await send({ id: i + 1, timeoutSeconds: 5, headers: {}, body: null, ...c.request });
      assert.deepEqual({ id: result.id, ok: result.ok, status: result.status, body: result.body },
                       { id: i + 1, ok: c.ok, status: c.status, body: c.body }, c.what);
      if (c.withinMs) assert.ok(result.ms < c.withinMs, `${c.what}: ${result.ms} ms`);
      if (c.atLeastMs) assert.ok(result.ms >= c.atLeastMs, `${c.what}: ${result.ms} ms`);
    }
  });
});
