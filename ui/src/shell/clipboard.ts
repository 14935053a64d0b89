import { toast } from "./stores/ui";

/** Copies text; falls back to the document's copy command where the clipboard interface is missing or refuses. */
export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Fall through to the copy command.
  }
  try {
    const area = document.createElement("textarea");
    area.value = text;
    area.readOnly = true;
    area.style.position = "fixed";
    area.style.opacity = "0";
    area.style.left = "0";
    area.style.top = "0";
    document.body.appendChild(area);
    area.select();
    const ok = document.execCommand("copy");
    area.remove();
    return ok;
  } catch {
    return false;
  }
}

export async function copyWithToast(text: string, message = "Copied"): Promise<boolean> {
  const ok = await copyText(text);
  if (ok) {
    if (message) toast(message, "success");
  } else toast("Couldn't copy to the clipboard", "error");
  return ok;
}
