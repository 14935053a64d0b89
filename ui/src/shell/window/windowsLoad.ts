/** The notice shown when the window's session cannot be restored. */
export function windowsLoadFailureText(message: string): string {
  if (/permission denied|read-only file system|operation not permitted|os error 1\)|os error 13\)|os error 30\)/i.test(message)) {
    return `Couldn't load your windows: ${message}. kivo can't write to its data folder: check that folder's permissions, then restart kivo.`;
  }
  return `Couldn't load your windows (${message}) — restart kivo`;
}

/** The error text of a caught render error: trimmed, cut to 160 characters. */
export function crashText(error: unknown): string {
  const e = error instanceof Error ? error : new Error(String(error));
  const msg = e.message.trim();
  if (msg === "") return e.name;
  return msg.length > 160 ? `${msg.slice(0, 157)}…` : msg;
}
