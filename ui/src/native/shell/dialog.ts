import { invoke } from "./core";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  /** A file name to propose, or a folder to start in. */
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The native file dialog; resolves with the chosen path, or null when cancelled. */
export async function open(options: OpenDialogOptions): Promise<string | string[] | null> {
  const chosen = await invoke<string | string[] | null>("plugin:dialog|open", { options });
  return chosen ?? null;
}

/** The native save dialog; resolves with the path to write, or null when cancelled. */
export async function save(options: SaveDialogOptions): Promise<string | null> {
  const chosen = await invoke<string | null>("plugin:dialog|save", { options });
  return typeof chosen === "string" ? chosen : null;
}
