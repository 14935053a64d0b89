/**
 * Showing a loose file. Apart from the store: the files area's entry it reads the viewer's
 * preferences from re-exports the Markdown, diagram and sanitising helpers, and the store is
 * part of the first screen, which shows none of them.
 */
import { getPref, setPref } from "../files";
import { looseViewKey, useOpenedFiles, type LooseFile } from "./store";

/** Shows a loose file; a web page from outside opens as its source unless a mode was chosen. */
export function showLooseFile(entry: LooseFile): void {
  const key = looseViewKey(entry.abs);
  if (/\.x?html?$/i.test(entry.path) && !getPref(key)?.mode) setPref(key, { mode: "source" });
  useOpenedFiles.getState().show(entry);
}
