// The page's side of the bridge to the shell: the calls into the shell's exported functions, and
// the backend HTTP client's browser transport (velmoPage.lanHttpSend), which sends one request with
// fetch and answers through velmo_lan_http_result. The interface both ways is documented at the top
// of Player/Web/velmo-shell.js. Loaded before the player script; nothing here runs until the shell
// calls in or the page's own events fire.

const velmoPage = (globalThis.velmoPage ??= {});

// The player script adds its runtime to this object when it loads.
const shell = (globalThis.Module ??= {});

// What the shell reads of an answer when the request names no bound of its own: the same 4 MiB the
// native client holds at most.
const DefaultMaxResponseBytes = 4 * 1024 * 1024;

// True once the shell's runtime is up; calls before that (a focus event during loading) are dropped.
export function shellReady() {
  return shell.calledRun === true && typeof shell.ccall === "function";
}

// Calls an exported shell function with integer arguments; false when the shell is not up yet.
export function callShell(name, ...ints) {
  if (!shellReady()) return false;
  shell.ccall(name, null, ints.map(() => "number"), ints);
  return true;
}

// Calls an exported shell function with one text. The text goes through the heap rather than the
// stack, because an answer may be megabytes long.
export function callShellWithText(name, text) {
  if (!shellReady()) return false;
  if (typeof shell._malloc !== "function" || typeof shell.stringToUTF8 !== "function") {
    shell.ccall(name, null, ["string"], [text]);
    return true;
  }
  const size = shell.lengthBytesUTF8(text) + 1;
  const ptr = shell._malloc(size);
  try {
    shell.stringToUTF8(text, ptr, size);
    shell.ccall(name, null, ["number"], [ptr]);
  } finally {
    shell._free(ptr);
  }
  return true;
}

class AnswerTooLarge extends Error {}

// The answer's text, refusing to hold more than `limit` bytes of it (0 = no bound).
async function readBounded(response, limit) {
  const declared = Number(response.headers.get("Content-Length"));
  if (limit > 0 && Number.isFinite(declared) && declared > limit) throw new AnswerTooLarge();
  if (!response.body) return "";
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let total = 0;
  let text = "";
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (limit > 0 && total > limit) {
      reader.cancel().catch(() => {});
      throw new AnswerTooLarge();
    }
    text += decoder.decode(value, { stream: true });
  }
  return text + decoder.decode();
}

// The platform's error text of a failed exchange, as the native client reports its transport's.
function errorText(error) {
  if (error instanceof Error || error instanceof DOMException) return `${error.name}: ${error.message}`;
  return String(error ?? "request failed");
}

// Sends one request of the shell's backend HTTP client and resolves with the result object the
// shell reads: { id, ok (1|0), status, body }. Never rejects.
export async function sendLanHttp(request) {
  const id = request.id;
  const seconds = Math.max(1, Math.floor(Number(request.timeoutSeconds) || 0));
  const limit = Number.isFinite(request.maxResponseBytes) ? request.maxResponseBytes : DefaultMaxResponseBytes;
  const method = String(request.method || "GET").toUpperCase();
  const controller = new AbortController();
  // The time-out covers the whole exchange, reading the answer included.
  const timer = setTimeout(
    () => controller.abort(new DOMException(`no answer within ${seconds} s`, "TimeoutError")),
    seconds * 1000);
  let status = 0;
  try {
    const response = await fetch(request.url, {
      method,
      headers: request.headers ?? {},
      body: method === "GET" || method === "HEAD" || request.body == null ? undefined : request.body,
      cache: "no-store",
      signal: controller.signal,
    });
    status = response.status;
    const ok = status > 0 && status < 400;
    let body;
    try {
      body = await readBounded(response, limit);
    } catch (error) {
      if (!(error instanceof AnswerTooLarge)) throw error;
      return { id, ok: 0, status, body: `Response body larger than the limit of ${limit} bytes` };
    }
    // A failed exchange without a body says what failed, as the native transport does.
    if (!ok && body === "") body = `HTTP ${status}`;
    return { id, ok: ok ? 1 : 0, status, body };
  } catch (error) {
    // No answer (refused, unreachable, blocked by the browser, timed out): status 0.
    const reason = controller.signal.aborted ? controller.signal.reason : error;
    return { id, ok: 0, status: 0, body: errorText(reason) };
  } finally {
    clearTimeout(timer);
  }
}

// The shell hands over a request as JSON text; its result comes back later, never during this call.
velmoPage.lanHttpSend = (requestJson) => {
  let request;
  try {
    request = JSON.parse(requestJson);
  } catch (error) {
    console.error(`[LanHttpBridge] unreadable request: ${error.message}`);
    return;
  }
  sendLanHttp(request).then((result) => callShellWithText("velmo_lan_http_result", JSON.stringify(result)));
};
