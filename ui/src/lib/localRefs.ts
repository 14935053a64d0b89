// References a page makes to other files of its project (links, images, scripts): which
// ones name a project file, and the project path they name.

/** Whether a reference names a file of the project. */
export function isLocalRef(ref: string): boolean {
  const r = ref.trim();
  return r !== "" && !r.startsWith("#") && !r.startsWith("//") && !/^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(r);
}

/** The project path a reference from `folder` names, or null. */
export function resolveLocalRef(folder: string, ref: string): string | null {
  let r = ref.trim();
  const cutAt = r.search(/[?#]/);
  if (cutAt >= 0) r = r.slice(0, cutAt);
  try {
    r = decodeURIComponent(r);
  } catch {
    /* as written */
  }
  const joined = r.startsWith("/") ? r : folder ? `${folder}/${r}` : r;
  const out: string[] = [];
  for (const seg of joined.replace(/\\/g, "/").split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") {
      // A ".." with nothing left above it is dropped, as a browser would at the site root.
      out.pop();
      continue;
    }
    out.push(seg);
  }
  if (out.length === 0) return null;
  return out.join("/");
}
