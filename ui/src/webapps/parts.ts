/** The browser's parts the web-app screens draw with, loaded once before the first screen shows. */
import { browserParts, type BrowserParts } from "../browser";

let parts: BrowserParts | null = null;

export async function loadParts(): Promise<BrowserParts> {
  parts ??= await browserParts();
  return parts;
}

/** The loaded parts; only screens loaded through `loadParts` call it. */
export function loaded(): BrowserParts {
  if (!parts) throw new Error("the browser's parts are not loaded");
  return parts;
}
