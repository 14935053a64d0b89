/** Files other programs hand to kivo: opened at once, or offered when the user is busy here. */
import { isUserBusy } from "../shell/stage/focus";
import { toast } from "../shell/stores/ui";
import { onIncoming, takeIncoming } from "./incoming";

// The opener brings the file viewers' registry and the language table: it loads with the first file.
const openPath = (path: string, dir: boolean) => import("./client").then((m) => m.openPath(path, dir));

let running: Promise<void> | null = null;
let again = false;
let started = false;

const nameOf = (path: string) => path.split("/").filter(Boolean).pop() ?? path;

/** Takes the files waiting for this window; one round at a time, one more when asked meanwhile. */
export function takeOpenedFiles(): Promise<void> {
  if (running) {
    again = true;
    return running;
  }
  running = (async () => {
    try {
      do {
        again = false;
        const files = await takeIncoming();
        for (const f of files) {
          if (isUserBusy(3000)) {
            toast(nameOf(f.path), "info", { label: "Open", run: () => openPath(f.path, f.dir) }, {
              title: f.dir ? "Folder from another app" : "File from another app",
              duration: null,
            });
          } else {
            await openPath(f.path, f.dir);
          }
        }
      } while (again);
    } catch {
      // The next event starts a new round.
    } finally {
      running = null;
    }
  })();
  return running;
}

/** Once per page: takes what waits now and whatever arrives later. */
export function startOpenedFiles(): void {
  if (started) return;
  started = true;
  onIncoming(() => void takeOpenedFiles());
  void takeOpenedFiles();
}
