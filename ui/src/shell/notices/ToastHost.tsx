/** The toast area at the bottom right of the window. */
import { useEffect, useRef } from "react";
import { focusables } from "../../lib/focusable";
import { joinClasses } from "../../lib/color";
import { LAYER } from "../../lib/layers";
import { setToastPause, useUi, type Toast } from "../stores/ui";
import { KIND_BAR, KIND_ICON, KIND_SHAPE } from "./kindIcon";

const STATUS_BAR: Record<NonNullable<Toast["status"]>, string> = {
  "needs-input": "bg-warning",
  error: "bg-danger",
  unseen: "bg-info",
  working: "bg-accent",
  quiet: "bg-faint",
};

export function ToastHost() {
  const toasts = useUi((s) => s.toasts);
  const dismiss = useUi((s) => s.dismissToast);
  const area = useRef<HTMLDivElement>(null);
  // Where the keyboard was before it came to a toast: a toast that goes while it holds the
  // keyboard (its action run, dismissed, Escape) gives it back there, so that the keys go on
  // working where the person left off instead of falling to the page.
  const cameFrom = useRef<HTMLElement | null>(null);
  const giveBack = useRef(false);
  const close = (id: number, before?: () => void) => {
    const held = !!area.current?.contains(document.activeElement);
    before?.();
    dismiss(id);
    if (held) giveBack.current = true;
  };
  useEffect(() => {
    if (!giveBack.current) return;
    giveBack.current = false;
    const now = document.activeElement;
    if (now && now !== document.body && now.isConnected && !area.current?.contains(now)) return;
    const modal = [...document.querySelectorAll<HTMLElement>('[role="dialog"][aria-modal="true"]')].at(-1);
    const back = cameFrom.current?.isConnected ? cameFrom.current : modal ? (focusables(modal)[0] ?? modal) : null;
    back?.focus();
  }, [toasts]);

  // After a toast goes, a pause that no longer applies must not hold the others.
  const count = toasts.length;
  useEffect(() => {
    const t = setTimeout(() => {
      const el = area.current;
      if (!el || !el.contains(document.activeElement)) setToastPause("focus", false);
      if (!el || !el.matches(":hover")) setToastPause("hover", false);
    }, 0);
    return () => clearTimeout(t);
  }, [count]);

  return (
    <div
      ref={area}
      role="region"
      aria-label="Notifications"
      aria-live="polite"
      data-testid="toasts"
      // Each toast is an overlay a native page leaves room for.
      data-toasts=""
      onPointerEnter={() => setToastPause("hover", true)}
      onPointerLeave={() => setToastPause("hover", false)}
      onFocus={(e) => {
        setToastPause("focus", true);
        const from = e.relatedTarget as HTMLElement | null;
        if (from && !area.current?.contains(from)) cameFrom.current = from;
      }}
      onBlur={(e) => {
        if (!area.current?.contains(e.relatedTarget as Node | null)) setToastPause("focus", false);
      }}
      style={{ zIndex: LAYER.toasts, width: 380, maxWidth: "calc(100vw - 2rem)" }}
      className="pointer-events-none fixed right-4 bottom-4 flex flex-col gap-2"
    >
      {toasts.map((t) => (
        <div
          key={t.id}
          data-toast={t.kind}
          data-toast-id={t.id}
          role={t.urgent ? "alert" : undefined}
          onKeyDown={(e) => {
            if (e.key !== "Escape") return;
            e.stopPropagation();
            close(t.id, t.onClose);
          }}
          className="kivo-toast-in pointer-events-auto flex overflow-hidden rounded-lg border border-line bg-card text-fg shadow-float"
        >
          <div className={joinClasses("w-1 shrink-0", t.status ? STATUS_BAR[t.status] : KIND_BAR[t.kind])} />
          <div className="flex min-w-0 flex-1 items-start gap-2 px-3 py-2.5">
            <span
              aria-hidden
              className={joinClasses(
                "mt-px inline-flex h-4 w-4 shrink-0 items-center justify-center text-[10px] font-bold",
                t.status ? "rounded-full" : KIND_SHAPE[t.kind],
                t.status ? STATUS_BAR[t.status] : KIND_BAR[t.kind],
                "text-app",
              )}
            >
              {t.status ? "" : KIND_ICON[t.kind]}
            </span>
            <div className="min-w-0 flex-1 select-text">
              {t.title && <div className="truncate font-semibold">{t.title}</div>}
              <div className="break-words text-[13px] leading-snug">{t.message}</div>
            </div>
            {t.action && (
              <button
                type="button"
                onClick={() => {
                  void Promise.resolve(t.action!.run()).finally(() => close(t.id));
                }}
                className="shrink-0 rounded px-2 py-0.5 text-[12px] font-semibold text-accent hover:bg-hover"
              >
                {t.action.label}
              </button>
            )}
            <button
              type="button"
              aria-label="Dismiss"
              title="Dismiss (Esc)"
              onClick={() => close(t.id)}
              className="shrink-0 rounded px-1 text-muted hover:bg-hover hover:text-fg"
            >
              ×
            </button>
          </div>
        </div>
      ))}
    </div>
  );
}
