/** Shows the window's dialog: a modal for the user's own questions, a card for the others. */
import { useEffect, useRef, useState } from "react";
import { Dialog } from "./Dialog";
import { KindIcon } from "./kindIcon";
import { LAYER } from "../../lib/layers";
import { Button, TextInput } from "../../lib/primitives";
import { isQuestion, useUi, type ConfirmDialog, type DialogRecord, type PromptDialog } from "../stores/ui";

export function DialogHost() {
  const dialog = useUi((s) => s.dialog);
  if (!dialog) return null;
  return <DialogView key={identity(dialog)} dialog={dialog} />;
}

const ids = new WeakMap<DialogRecord, number>();
let nextId = 1;
function identity(d: DialogRecord): number {
  let id = ids.get(d);
  if (id === undefined) ids.set(d, (id = nextId++));
  return id;
}

const mac = typeof navigator !== "undefined" && (navigator.platform === "" || /Mac|iPhone|iPad/.test(navigator.platform));

function DialogView({ dialog }: { dialog: DialogRecord }) {
  const acted = useRef(false);
  const [value, setValue] = useState(dialog.kind === "prompt" ? (dialog.value ?? "") : "");
  const [error, setError] = useState<string | null>(null);
  const [checked, setChecked] = useState(dialog.kind === "confirm" && dialog.check?.checked === true);
  const input = useRef<HTMLInputElement>(null);
  const question = isQuestion(dialog);

  useEffect(() => {
    if (dialog.kind !== "prompt" || question || !input.current) return;
    const [start, end] = dialog.select ?? [0, value.length];
    input.current.focus();
    input.current.setSelectionRange(start, end);
    // Only the first render selects; typing must not reselect.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const close = () => useUi.getState().retractDialog(dialog);
  const act = (fn: () => void) => {
    if (acted.current) return;
    acted.current = true;
    close();
    fn();
  };
  const cancel = () => act(() => (dialog as ConfirmDialog | PromptDialog).onCancel?.());
  const confirm = () => {
    if (dialog.kind === "prompt") {
      const problem = dialog.validate?.(value) ?? null;
      if (problem) {
        setError(problem);
        return;
      }
      act(() => dialog.onSubmit?.(value));
    } else act(() => dialog.onConfirm?.(checked));
  };
  const danger = dialog.kind === "confirm" && dialog.danger === true;
  const cancelIsDefault = danger && !(dialog as ConfirmDialog).enterConfirms;
  const alternate = dialog.kind === "confirm" ? dialog.alternate : undefined;

  return (
    <Dialog
      open
      title={dialog.title}
      width={420}
      takeFocus={!question}
      layer={dialog.overScreen ? LAYER.overScreen : undefined}
      // A question arrives unasked, so its mark says at a glance whether answering it destroys something.
      icon={question ? <KindIcon kind={danger ? "warning" : "info"} /> : undefined}
      onClose={cancel}
      footer={
        <>
          {!(dialog.kind === "confirm" && dialog.hideCancel) && (
            <Button size={question ? "sm" : "md"} onClick={cancel} data-default={cancelIsDefault ? "" : undefined} autoFocus={cancelIsDefault && !question}>
              {(dialog.kind === "confirm" && dialog.cancelLabel) || "Cancel"}
            </Button>
          )}
          {alternate && (
            <Button size={question ? "sm" : "md"} onClick={() => act(alternate.run)}>
              {alternate.label}
            </Button>
          )}
          <Button
            size={question ? "sm" : "md"}
            variant={danger ? "danger" : "primary"}
            onClick={confirm}
            data-default={cancelIsDefault ? undefined : ""}
          >
            {dialog.confirmLabel ?? "OK"}
          </Button>
        </>
      }
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          confirm();
        }}
        onKeyDown={(e) => {
          if (e.key !== "Enter" || dialog.kind === "prompt") return;
          e.preventDefault();
          if (cancelIsDefault) cancel();
          else confirm();
        }}
      >
        {dialog.kind === "confirm" && <p className="m-0 whitespace-pre-line text-[13px] leading-relaxed text-muted">{dialog.message}</p>}
        {dialog.kind === "confirm" && dialog.check && (
          <label className="mt-3 flex items-center gap-2 text-[13px]">
            <input type="checkbox" data-dialog-check="" checked={checked} onChange={(e) => setChecked(e.target.checked)} />
            <span>{dialog.check.label}</span>
          </label>
        )}
        {dialog.kind === "prompt" && (
          <label className="flex flex-col gap-1.5">
            {dialog.label && <span className="text-[12px] text-muted">{dialog.label}</span>}
            <TextInput
              ref={input}
              value={value}
              onChange={(e) => {
                setValue(e.target.value);
                setError(null);
              }}
            />
            {error && <span className="text-[12px] text-danger">{error}</span>}
          </label>
        )}
        {question && <p className="mt-2 mb-0 text-[11px] text-faint">{mac ? "⌥⌘A" : "Alt+Ctrl+A"}: answer with the keyboard</p>}
      </form>
    </Dialog>
  );
}
