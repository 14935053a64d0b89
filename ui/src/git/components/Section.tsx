/** A foldable section of the source-control view: title, count, header actions and body. */
import type { ReactNode } from "react";
import { usePanel, type SectionId } from "../stores";

export function Section({ id, title, count, actions, children }: { id: SectionId; title: string; count?: number; actions?: ReactNode; children: ReactNode }) {
  const open = usePanel((s) => s.open[id]);
  const setOpen = usePanel((s) => s.setOpen);
  return (
    <section data-section={id} className="border-b border-black/10">
      <header className="flex items-center gap-1 px-2 py-1 text-xs font-semibold uppercase">
        <button type="button" aria-expanded={open} onClick={() => setOpen(id, !open)} className="flex-1 truncate text-left">
          {title}
          {count ? <span className="ml-1 rounded bg-black/10 px-1">{count}</span> : null}
        </button>
        {open && actions}
      </header>
      {open && <div className="pb-1">{children}</div>}
    </section>
  );
}

/** A small button in a section header. */
export function HeaderButton({ label, onClick, disabled, title }: { label: string; onClick: (e: React.MouseEvent<HTMLButtonElement>) => void; disabled?: boolean; title?: string }) {
  return (
    <button type="button" className="shrink-0 rounded px-1 text-xs font-normal normal-case hover:bg-black/10 disabled:opacity-40" disabled={disabled} title={title ?? label} onClick={onClick}>
      {label}
    </button>
  );
}

/** A row action shown while the pointer is over the row, or while the row has the keyboard. */
export function HoverButton({ label, onClick, disabled, children }: { label: string; onClick: (e: React.MouseEvent<HTMLButtonElement>) => void; disabled?: boolean; children?: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled}
      className="shrink-0 rounded px-1 text-xs opacity-0 group-hover:opacity-100 group-focus-ring:opacity-100 focus-ring:opacity-100 hover:bg-black/10 group-hover:disabled:opacity-40 group-focus-ring:disabled:opacity-40"
      onClick={(e) => {
        e.stopPropagation();
        onClick(e);
      }}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      {children ?? label}
    </button>
  );
}

export function Empty({ children }: { children: ReactNode }) {
  return <p className="px-3 text-sm text-muted">{children}</p>;
}
