/** "Open in default app" and the reveal button, for files no viewer here shows. */
import { backend } from "../../native";
import { REVEAL_LABEL } from "../../shell/commands/registry";

export default function SystemButtons({ root, path }: { root: string; path: string }) {
  return (
    <>
      <button type="button" className="rounded border px-2 py-1" onClick={() => void backend.openInEditor(root, path, "system").catch(() => {})}>
        Open in default app
      </button>
      <button type="button" className="rounded border px-2 py-1" onClick={() => void backend.reveal(root, path).catch(() => {})}>
        {REVEAL_LABEL}
      </button>
    </>
  );
}
