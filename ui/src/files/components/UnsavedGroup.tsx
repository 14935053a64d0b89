/** The untitled texts of the window, listed above the projects until they are saved or discarded. */
import { useEffect } from "react";
import { useContextMenu } from "../../lib/ContextMenu";
import { loadUntitled, removeUntitled, useUntitled } from "../untitled";
import { showDialog } from "../../shell/stores/ui";
import { FileKindIcon } from "./TreeIcon";

/** Characters of the first line shown in a row's tooltip. */
const TIP_CHARS = 120;

export default function UnsavedGroup({ shown, onShow }: { shown: string | null; onShow: (id: string) => void }) {
  const buffers = useUntitled((s) => s.buffers);
  const order = useUntitled((s) => s.order);
  const menu = useContextMenu();
  useEffect(() => {
    void loadUntitled().catch(() => {});
  }, []);
  const rows = order.map((id) => buffers[id]).filter((b) => b !== undefined);
  if (rows.length === 0) return null;
  const discard = (id: string, name: string, text: string) => {
    if (text === "") return void removeUntitled(id);
    showDialog({
      kind: "confirm",
      title: `Discard “${name}”?`,
      message: "Its text is deleted and cannot be restored.",
      confirmLabel: "Discard",
      danger: true,
      onConfirm: () => void removeUntitled(id),
    });
  };
  return (
    <div role="group" aria-label="Unsaved" data-testid="unsaved-group" className="mb-1">
      <div className="px-2 py-1 text-xs font-semibold uppercase text-muted">Unsaved</div>
      {rows.map((b) => {
        const first = (b.text.split("\n")[0] ?? "").trim();
        return (
          <div
            key={b.id}
            role="button"
            tabIndex={0}
            data-untitled={b.id}
            aria-current={shown === b.id}
            title={`${b.name}: not saved yet${first ? `\n${first.slice(0, TIP_CHARS)}` : ""}`}
            className={`flex cursor-pointer items-center gap-1 py-px pl-2 pr-2 text-sm hover:bg-black/5 ${shown === b.id ? "bg-blue-500/15" : ""}`}
            onClick={() => onShow(b.id)}
            onKeyDown={(e) => {
              if (e.key === "Enter") onShow(b.id);
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              menu.open(e, [
                { id: "open", label: "Open", run: () => onShow(b.id) },
                { id: "discard", label: "Discard…", danger: true, run: () => discard(b.id, b.name, b.text) },
              ]);
            }}
          >
            <FileKindIcon kind="other" />
            <span className="shrink-0">{b.name}</span>
            {first ? <span className="truncate text-xs text-muted">{first}</span> : null}
          </div>
        );
      })}
      {menu.node}
    </div>
  );
}
