// A stand-in for the shell's player.js, used while the browser build is not there: it speaks the
// same interface to the page (velmoPage.* one way, Module.ccall of the exported functions the
// other) and to the servers (login, boot result and loading steps to the ingest; one backend call
// through the page's LanHttp transport), so the page and the test can be built against it.
(() => {
  const Module = globalThis.Module;
  const page = globalThis.velmoPage;
  const { endpoint, projectKey } = globalThis.velmoStandIn;
  const queue = [];
  const pending = new Map();
  let nextId = 1;

  const hex = (n) => Array.from(crypto.getRandomValues(new Uint8Array(n)), (b) => b.toString(16).padStart(2, "0")).join("");
  const uuid = localStorage.getItem("Velmo.PlayerUuid") ?? hex(16);
  localStorage.setItem("Velmo.PlayerUuid", uuid);

  function track(name, props) {
    queue.push({ props, event_id: crypto.randomUUID(), project_id: "velmo", environment: "development", name,
                 event_version: 1, occurred_at: new Date().toISOString(), session_id: null, user_id: uuid,
                 anonymous_id: uuid, app_version: "0.1.0", platform: "web", channel: "official", sdk_version: "0" });
  }
  const ingestHeaders = { "Content-Type": "application/json", "X-Project-Key": projectKey, "X-Analytics-Protocol": "2" };
  const batchBody = (events) => JSON.stringify({ sent_at: new Date().toISOString(), events });
  function flush() {
    const batch = queue.splice(0);
    if (batch.length === 0) return;
    fetch(`${endpoint}/v1/ingest`, { method: "POST", headers: ingestHeaders, body: batchBody(batch) })
      .catch(() => queue.unshift(...batch));
  }
  function login(reason) {
    const first = localStorage.getItem("Velmo.Analytics.Launched") === null;
    localStorage.setItem("Velmo.Analytics.Launched", "1");
    track("login", { reason, is_first_launch: first, user_agent: navigator.userAgent.slice(0, 256) });
    flush();
  }

  const shellExports = {
    velmo_lan_http_result(json) {
      const result = JSON.parse(json);
      const onDone = pending.get(result.id);
      pending.delete(result.id);
      onDone?.(result.ok !== 0, result.status, result.body ?? "");
    },
    velmo_boot_skip() {},
    velmo_page_visibility(visible) {
      if (visible) login("resume");
      else flush();
    },
    velmo_page_focus(focused) {
      if (!focused) flush();
    },
    velmo_page_hide() {
      const batch = queue.splice(0);
      if (batch.length > 0) page.sendKeepalive(`${endpoint}/v1/ingest`, JSON.stringify(ingestHeaders), batchBody(batch));
    },
  };
  Module.ccall = (name, returnType, types, args) => shellExports[name](...args);
  Module.calledRun = true;

  function lanHttpGet(url, headers, onDone) {
    const id = nextId++;
    pending.set(id, onDone);
    page.lanHttpSend(JSON.stringify({ id, method: "GET", url, headers, body: null, timeoutSeconds: 5 }));
  }

  async function boot() {
    login("launch");
    const started = performance.now();
    page.bootScreen(JSON.stringify({ progress: 0, status: "检查更新中...", skipVisible: false, skipInteractable: false, fatal: null }));
    for (let p = 0.1; p <= 1.0001; p += 0.1) {
      await new Promise((r) => setTimeout(r, 150));
      page.bootScreen(JSON.stringify({ progress: p, status: p < 0.5 ? "检查更新中..." : "进入游戏中", skipVisible: false,
                                       skipInteractable: false, fatal: null }));
    }
    track("hotupdate_result", { outcome: "skipped", success: true });
    for (const step of ["boot_start", "hotupdate_done"]) {
      track("loading_step", { step, since_launch_ms: Math.round(performance.now() - started) });
    }
    flush();
    track("loading_step", { step: "scene_loaded", since_launch_ms: Math.round(performance.now() - started) });
    page.sceneLoaded("Lobby");
    const config = await (await fetch("package/client.config.json", { cache: "no-store" })).json();
    lanHttpGet(`http://${config.lanApiHost}:${config.lanApiPort}/api/v1/ping`, { "W-Gvtcx-Yrrsj-Xilqjk": "web-probe-token" },
               (ok, status, body) => console.log(`[Lobby] backend ok=${ok ? 1 : 0} status=${status} body=${body}`));
  }
  boot();
})();
