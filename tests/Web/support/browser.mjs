// Headless Chromium for the browser test: Debian's chromium found on PATH (or VELMO_CHROMIUM),
// driven over the DevTools protocol by playwright-core. Playwright gives every launch a fresh
// user-data folder of its own, and every context fresh storage, so each context is a new install.

import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

const LaunchFlags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync"];

export function findChromium() {
  if (process.env.VELMO_CHROMIUM) return process.env.VELMO_CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error("chromium not found on PATH (scripts/setup.sh installs it; VELMO_CHROMIUM names another)");
}

export function launchBrowser() {
  return chromium.launch({ executablePath: findChromium(), headless: true, args: LaunchFlags });
}

// Records, every animation frame, what the boot screen shows, so a test can tell that the bar and
// the status were on screen while the shell booted, not only at the end.
export const BootScreenRecorder = () => {
  const seen = (globalThis.velmoBootSeen = { bar: [], status: [], barVisible: false, statusVisible: false });
  const sample = () => {
    const bar = document.getElementById("boot-bar");
    const status = document.getElementById("boot-status");
    if (bar && seen.bar.at(-1) !== bar.value) seen.bar.push(bar.value);
    if (status && seen.status.at(-1) !== status.textContent) seen.status.push(status.textContent);
    if (bar?.checkVisibility()) seen.barVisible = true;
    if (status?.checkVisibility()) seen.statusVisible = true;
    requestAnimationFrame(sample);
  };
  requestAnimationFrame(sample);
};
