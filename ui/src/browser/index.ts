/** What the browser offers other areas: the search-engine chooser and, loaded on first use, its client, tab store, page surface and default-browser row. */
export { ChooseSearchEngineDialog } from "./ChooseSearchEngineDialog";
export { SearchEngineChooser } from "./SearchEngineChooser";

/** The browser's client, tab store and page surface for installed web apps, loaded on first use. */
export function browserParts() {
  return import("./parts");
}
export type BrowserParts = Awaited<ReturnType<typeof browserParts>>;

/** The default-browser row of the settings, loaded on first use. */
export function loadDefaultBrowserRow() {
  return import("./DefaultBrowserRow");
}
