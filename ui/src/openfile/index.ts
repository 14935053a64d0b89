/** What files from outside the projects offer other areas: saving through the system's panel, showing a loose file. */

/** Saves text through the system's save panel; the panel's code loads on first use. */
export async function saveAsNative(name: string, content: string) {
  return (await import("./client")).saveAsNative(name, content);
}
export { showLooseFile } from "./show";
