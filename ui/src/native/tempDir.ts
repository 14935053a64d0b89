import { inDesktopShell } from "./invoke";
import { loadCore } from "./modules";

let asked: Promise<string | null> | null = null;

/**
 * The system's folder for temporary files as the back end's process sees it ($TMPDIR when
 * set, else /tmp). Null outside the desktop shell, or when the back end cannot tell; a failed
 * ask is tried again next time.
 */
export function systemTempDir(): Promise<string | null> {
  if (!inDesktopShell) return Promise.resolve(null);
  asked ??= loadCore()
    .then((core) => core.invoke<unknown>("plugin:path|resolve_directory", { directory: "temp" }))
    .then(
      (dir) => (typeof dir === "string" && dir !== "" ? dir : null),
      () => {
        asked = null;
        return null;
      },
    );
  return asked;
}
