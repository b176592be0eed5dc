// The page's lifecycle for the shell: visibility becomes the engine's pause notification, window
// focus its focus notification, and pagehide its quit. At that quit the shell hands what its
// analytics client still holds to velmoPage.sendKeepalive, a fetch the browser finishes after the
// page is gone, so closing the page neither waits for it nor loses it. Also the shell's open-URL.

import { callShell } from "./bridge.js";

const velmoPage = (globalThis.velmoPage ??= {});

document.addEventListener("visibilitychange", () => {
  callShell("velmo_page_visibility", document.visibilityState === "visible" ? 1 : 0);
});
window.addEventListener("focus", () => callShell("velmo_page_focus", 1));
window.addEventListener("blur", () => callShell("velmo_page_focus", 0));
window.addEventListener("pagehide", () => callShell("velmo_page_hide"));
// The shell has quit at pagehide: a page the browser brings back from its back/forward cache boots
// afresh instead of showing a stopped game.
window.addEventListener("pageshow", (event) => {
  if (event.persisted) location.reload();
});

// Fire and forget: nothing comes back to the shell, and a refusal (the browser's 64 KiB bound on
// what keepalive requests may carry, say) is only logged.
velmoPage.sendKeepalive = (url, headersJson, body) => {
  let headers = {};
  try {
    headers = headersJson ? JSON.parse(headersJson) : {};
  } catch (error) {
    console.error(`[Page] unreadable keepalive headers: ${error.message}`);
  }
  try {
    fetch(url, { method: "POST", keepalive: true, headers, body })
      .catch((error) => console.warn(`[Page] keepalive send failed: ${error.name}: ${error.message}`));
  } catch (error) {
    console.warn(`[Page] keepalive send refused: ${error.name}: ${error.message}`);
  }
};

// The shell's open-URL (the full-package download): a new tab, which cannot reach back into this
// page. Only web addresses are opened.
velmoPage.openUrl = (url) => {
  let target;
  try {
    target = new URL(url, document.baseURI);
  } catch {
    console.warn(`[Page] not opened, not an address: ${url}`);
    return;
  }
  if (target.protocol !== "https:" && target.protocol !== "http:") {
    console.warn(`[Page] not opened, not a web address: ${url}`);
    return;
  }
  window.open(target.href, "_blank", "noopener");
};
