import { setHomeDir } from "../lib/home";
import { createDesktopBackend } from "./desktop";
import { takeEarly } from "./early";
import { inDesktopShell, readWindowLabel } from "./invoke";
import type { Backend, BackendFactory } from "./types";

let implementation: Backend | null = null;
let previewFactory: BackendFactory | null = null;
let previewLoader: (() => Promise<BackendFactory>) | null = null;

/** Provides the in-browser back end used when the page runs outside the shell. */
export function setPreviewFactory(factory: BackendFactory): void {
  previewFactory = factory;
}

/** Registers how the preview factory is loaded when boot finds none yet. */
export function setPreviewLoader(loader: () => Promise<BackendFactory>): void {
  previewLoader = loader;
}

function current(): Backend {
  if (implementation) return implementation;
  if (inDesktopShell) {
    implementation = createDesktopBackend();
  } else {
    if (!previewFactory) throw new Error("Browser preview backend is not loaded yet");
    implementation = previewFactory();
  }
  return implementation;
}

/**
 * The back end of the shell's own modules. The implementation is picked on
 * the first read and kept for the life of the page.
 */
export const backend: Backend = new Proxy({} as Backend, {
  get(_target, property) {
    const impl = current();
    const value = Reflect.get(impl, property, impl) as unknown;
    return typeof value === "function" ? value.bind(impl) : value;
  },
  has(_target, property) {
    return property in current();
  },
});

/**
 * This window's label: the back end's, so that every part of the interface names the window
 * as the back end does (the preview's window is "preview"). Before the preview's back end is
 * loaded the page has no label of its own yet and answers the shell's default.
 */
export function currentWindowLabel(): string {
  if (implementation || inDesktopShell || previewFactory) return backend.windowLabel();
  return readWindowLabel();
}

/**
 * The boot step: make sure a back end exists and that it knows the user's
 * home folder. Resolves with the back end's answer.
 */
export async function ensureBackend(): Promise<string> {
  if (!inDesktopShell && !previewFactory && previewLoader) setPreviewFactory(await previewLoader());
  const home = await (takeEarly<string>("path_home") ?? backend.pathHome());
  if (typeof home !== "string" || home === "") throw new Error("The system reports no home folder");
  setHomeDir(home);
  return home;
}
