import { invoke } from "./core";

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
}

/** The native file dialog; resolves with the chosen path, or null when cancelled. */
export async function open(options: OpenDialogOptions): Promise<string | string[] | null> {
  const chosen = await invoke<string | string[] | null>("plugin:dialog|open", { options });
  return chosen ?? null;
}
