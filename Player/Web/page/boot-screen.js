// The boot screen's elements: the shell's boot screen draws itself here through
// velmoPage.bootScreen(stateJson) and names the active scene through velmoPage.sceneLoaded(name).
// The skip button's click goes back to the shell, which decides what it does (skip, or open the
// full-package download). Elements are found by their data-velmo role; their ids live in the page.

import { callShell } from "./bridge.js";

const velmoPage = (globalThis.velmoPage ??= {});

function element(role) {
  return document.querySelector(`[data-velmo="${role}"]`);
}

const bar = element("bar");
const status = element("status");
const fatal = element("fatal");
const skip = element("skip");
const scene = element("scene");

// state: { progress: 0..1, status: text, skipVisible, skipInteractable, fatal: text|null,
// skipLabel?: text }. A member that is missing leaves its element as it was.
export function drawBootScreen(state) {
  if (bar && typeof state.progress === "number" && Number.isFinite(state.progress)) {
    bar.value = Math.round(Math.min(1, Math.max(0, state.progress)) * 100);
  }
  if (status && typeof state.status === "string") status.textContent = state.status;
  if (fatal && "fatal" in state) {
    const text = typeof state.fatal === "string" ? state.fatal : "";
    fatal.textContent = text;
    fatal.hidden = text === "";
  }
  if (skip) {
    if (typeof state.skipVisible === "boolean") skip.hidden = !state.skipVisible;
    if (typeof state.skipInteractable === "boolean") skip.disabled = !state.skipInteractable;
    if (typeof state.skipLabel === "string" && state.skipLabel !== "") skip.textContent = state.skipLabel;
  }
}

velmoPage.bootScreen = (stateJson) => {
  try {
    drawBootScreen(JSON.parse(stateJson));
  } catch (error) {
    console.error(`[BootScreen] unreadable state: ${error.message}`);
  }
};

velmoPage.sceneLoaded = (name) => {
  if (scene) scene.textContent = String(name ?? "");
};

skip?.addEventListener("click", () => {
  if (!skip.disabled) callShell("velmo_boot_skip");
});
