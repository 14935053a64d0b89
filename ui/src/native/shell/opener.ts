import { invoke } from "./core";

/** Opens the address with the system's handler for it. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>("plugin:opener|open_url", { url });
}
