/** The modal dialog frame; a passive dialog is a question card that does not take the keyboard. */
import { useContext, useEffect, useId, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { dialogMayTakeFocusNow } from "../stores/ui";
import { focusables } from "../../lib/focusable";
import { LAYER } from "../../lib/layers";
import { invokeCommand } from "../../native";
import { nativePageHasKeyboard } from "../stage/focusModel";
import { DialogLayer } from "./dialogLayer";

export interface DialogProps {
  open: boolean;
  onClose: () => void;
  title?: string;
  label?: string;
  children?: ReactNode;
  footer?: ReactNode;
  /** Drawn beside the title and message of a question card; a modal dialog shows none. */
  icon?: ReactNode;
  width?: number;
  takeFocus?: boolean;
  onEscape?: () => boolean | void;
  /** The layer it lies in (the in-window dialogs' when not given). */
  layer?: number;
}

/** What holds the keyboard: the button of the menu it is in, else the element itself. */
function keyboardHolder(): HTMLElement | null {
  if (typeof document === "undefined") return null;
  const active = document.activeElement as HTMLElement | null;
  const menu = active?.closest('[role="menu"]');
  const invoker = menu ? document.querySelector<HTMLElement>('[aria-expanded="true"][aria-haspopup]') : null;
  return invoker ?? (active && active !== document.body ? active : null);
}

export function Dialog(props: DialogProps) {
  if (!props.open) return null;
  return <DialogFrame {...props} />;
}

function DialogFrame({ onClose, title, label, children, footer, icon, width = 440, takeFocus, onEscape, layer: zIndex = LAYER.dialog }: DialogProps) {
  const ref = useRef<HTMLDivElement>(null);
  const { lift } = useContext(DialogLayer);
  const titleId = useId();
  const from = useRef<HTMLElement | null>(null);
  // Whether the dialog may take the keyboard is settled as it opens. Asked again at every
  // render, the answer followed wherever the keyboard had gone since (the user's click no
  // longer recent once a slow answer re-rendered the dialog, the menu that opened it handing
  // the keyboard back to its button), and the frame was built anew in the other form, its
  // fields remounted empty.
  const [mayTakeFocus] = useState(dialogMayTakeFocusNow);
  const passive = takeFocus === false || (takeFocus === undefined && !mayTakeFocus);
  const handlers = useRef({ onClose, onEscape });
  handlers.current = { onClose, onEscape };

  // Where the keyboard goes back to, read as the dialog is first drawn: by the time the effects
  // run, a field or button of its own may hold the keyboard already (autoFocus: a search field,
  // a danger question's Cancel), and the menu row that asked for it is gone.
  const [opener] = useState(keyboardHolder);

  useEffect(() => {
    const box = ref.current!;
    const now = keyboardHolder();
    from.current = [opener, now].find((el) => el && el.isConnected && !box.contains(el)) ?? null;
    // A question card does not take the keyboard; when the user moves into it later, the
    // keyboard goes back to where it was just before, not to where it was as the card appeared.
    const onFocusIn = (e: FocusEvent) => {
      const left = e.relatedTarget;
      if (left instanceof HTMLElement && left.isConnected && !box.contains(left)) from.current = left;
    };
    if (passive) {
      if (box.contains(document.activeElement)) from.current?.focus();
      box.addEventListener("focusin", onFocusIn);
    } else if (!box.contains(document.activeElement)) {
      // A page's native view keeps the X keyboard until it is hidden under the dialog; the
      // window's own view takes it now, so the first key after the dialog opens reaches it.
      if (nativePageHasKeyboard()) void invokeCommand("browser_focus_chrome").catch(() => undefined);
      // A footer's last button that is disabled (a sheet still loading) cannot take the
      // keyboard: the dialog itself does, or it would stay on the control behind the backdrop.
      const last = [...box.querySelectorAll<HTMLButtonElement>("[data-dialog-footer] button")].at(-1);
      const target =
        box.querySelector<HTMLElement>("[autofocus], [data-autofocus]") ??
        focusables(box.querySelector("[data-dialog-body]") ?? box)[0] ??
        (last && !last.disabled ? last : null) ??
        box;
      target.focus();
    }
    return () => {
      box.removeEventListener("focusin", onFocusIn);
      const now = document.activeElement;
      if ((!now || now === document.body || box.contains(now) || !now.isConnected) && from.current?.isConnected) from.current.focus();
    };
  }, [passive, opener]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const box = ref.current;
      if (!box) return;
      if (passive && !box.contains(document.activeElement)) return;
      // A notice over the dialog answers its own Escape: it dismisses that notice, not the dialog.
      const notices = document.querySelector<HTMLElement>("[data-toasts]");
      if (e.key === "Escape") {
        if (notices?.contains(document.activeElement)) return;
        if (document.querySelector('[role="menu"][data-overlay]')) return;
        e.preventDefault();
        e.stopPropagation();
        if (handlers.current.onEscape?.() === true) return;
        handlers.current.onClose();
        return;
      }
      // Shift+Tab reaches the page as the key "Unidentified" (X sends ISO_Left_Tab), on the Tab key.
      if (e.key !== "Tab" && e.code !== "Tab") return;
      e.preventDefault();
      e.stopPropagation();
      // Only the dialog's own controls: from anywhere else (a notice the pointer pressed, the
      // page behind) Tab comes back to its first control and Shift+Tab to its last.
      const list = focusables(box);
      if (list.length === 0) {
        box.focus();
        return;
      }
      const i = list.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (i <= 0 ? list.length - 1 : i - 1) : i < 0 || i === list.length - 1 ? 0 : i + 1;
      list[next]!.focus();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [passive]);

  const box = (
    <div
      ref={ref}
      role={passive ? "alertdialog" : "dialog"}
      aria-modal={passive ? undefined : true}
      aria-labelledby={title ? titleId : undefined}
      aria-label={title ? undefined : label}
      tabIndex={-1}
      {...(passive ? { "data-question-card": "" } : {})}
      style={{ width, maxWidth: "calc(100vw - 32px)", maxHeight: "76vh" }}
      className="animate-in flex flex-col overflow-hidden rounded-xl border border-line bg-card text-fg shadow-pop outline-none"
      onPointerDown={(e) => e.stopPropagation()}
    >
      {passive && icon ? (
        <div className="flex min-h-0 flex-1 items-start">
          <div className="shrink-0 pt-[18px] pl-4">{icon}</div>
          <div className="flex min-h-0 min-w-0 flex-1 flex-col">
            {title && (
              <h2 id={titleId} className="m-0 pt-4 pr-4 pb-2 pl-2.5 text-[14px] font-semibold">
                {title}
              </h2>
            )}
            <div data-dialog-body="" className={`min-h-0 flex-1 overflow-y-auto pr-4 pb-3 pl-2.5 select-text ${title ? "" : "pt-4"}`}>
              {children}
            </div>
          </div>
        </div>
      ) : (
        <>
          {title && (
            <h2 id={titleId} className="m-0 px-4 pt-4 pb-2 text-[14px] font-semibold">
              {title}
            </h2>
          )}
          <div data-dialog-body="" className="min-h-0 flex-1 overflow-y-auto px-4 pb-3 select-text">
            {children}
          </div>
        </>
      )}
      {footer && (
        <div data-dialog-footer="" className="flex justify-end gap-2 border-t border-line px-4 py-3">
          {footer}
        </div>
      )}
    </div>
  );
  if (passive) {
    return <div className="pointer-events-none fixed inset-x-0 top-3 flex justify-center [&>*]:pointer-events-auto" style={{ zIndex }}>{box}</div>;
  }
  const layer = (
    <div className="fixed inset-0 flex justify-center bg-black/50" style={{ paddingTop: "12vh", zIndex }} onPointerDown={() => handlers.current.onClose()}>
      <div className="h-fit">{box}</div>
    </div>
  );
  // A modal covers the window, not the view that opened it (see DialogLayer); React still
  // passes its events up through the view that opened it.
  return lift ? createPortal(layer, document.body) : layer;
}
