// Runs in the application's own script world of every frame of a tab, and acts only in
// sub-frames: it reports a frame's unsent text, and, just before a frame asks for the
// camera or the microphone, which of them it asks for. The engine tells the host no frame
// with a post, so each report goes out beside the frame's own address, read here where the
// frame's page cannot change it; the report itself names none. The frame token below is not
// the tab's nonce; the host derives it one way from the nonce.

import { PERM_EVENT } from "./relay";

const PLACES: Record<string, unknown> = { token: "__KIVO_NONCE__" };
const TOKEN = String(PLACES.token);

(() => {
  if (window.top === window) return;
  const w = window as unknown as Record<string, unknown>;
  const ipc = (w.webkit as { messageHandlers?: Record<string, { postMessage(v: unknown): void }> } | undefined)
    ?.messageHandlers?.ipc;
  if (!ipc) return;
  const postMessage = ipc.postMessage.bind(ipc);
  const place = location;
  const send = (body: string) => postMessage({ frame: place.href, body });
  const quote = (s: string) => JSON.stringify(s);

  // Camera and microphone requests of this frame.
  document.addEventListener(PERM_EVENT, (e) => {
    const detail = (e as CustomEvent).detail;
    if (typeof detail !== "string") return;
    let kinds: unknown;
    try {
      kinds = JSON.parse(detail);
    } catch {
      return;
    }
    if (!Array.isArray(kinds)) return;
    const kept = kinds.filter((k) => k === "microphone" || k === "camera");
    try {
      send('{"kivopermhint":' + JSON.stringify(kept) + "}");
    } catch {
      // Dropped.
    }
  }, true);

  // Unsent text.
  const id = Math.random().toString(36).slice(2, 10);
  const NOT_TEXT = new Set(["button", "submit", "reset", "checkbox", "radio", "range", "color", "file", "image", "hidden"]);
  const counts = (el: Element | null): el is HTMLElement => {
    if (!(el instanceof HTMLElement)) return false;
    if (el.isContentEditable || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
    return el instanceof HTMLInputElement && !NOT_TEXT.has((el.type || "").toLowerCase());
  };
  const noted: HTMLElement[] = [];
  let state = false;
  const report = (on: boolean) => {
    if (on === state) return;
    state = on;
    try {
      send('{"kivoframeedits":' + (on ? "true" : "false") + ',"n":' + quote(TOKEN) + ',"f":' + quote(id) + "}");
    } catch {
      // Dropped.
    }
  };
  const holds = (el: HTMLElement) => {
    if (!el.isConnected) return false;
    if (el instanceof HTMLSelectElement) return true;
    if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) return el.value !== "";
    return (el.textContent ?? "").trim() !== "";
  };
  const note = (e: Event, trusted: boolean) => {
    if (trusted && !e.isTrusted) return;
    const el = e.composedPath()[0] as Element | null;
    if (!counts(el)) return;
    const i = noted.indexOf(el);
    if (i >= 0) noted.splice(i, 1);
    noted.push(el);
    if (noted.length > 50) noted.shift();
    report(noted.some(holds));
  };
  const clear = () => {
    noted.length = 0;
    report(false);
  };
  window.addEventListener("input", (e) => note(e, true), true);
  window.addEventListener("change", (e) => note(e, true), true);
  window.addEventListener("kivoagentedit", (e) => note(e, false), true);
  window.addEventListener("submit", clear, true);
  window.addEventListener("pagehide", clear, true);
})();
