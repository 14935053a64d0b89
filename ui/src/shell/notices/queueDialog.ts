/** A first-in first-out queue of dialog openers, so that two prompts never stack. */
import { useUi } from "../stores/ui";

interface Opener {
  show: () => void;
  onClosed?: () => void;
}

const queue: Opener[] = [];
let showing = false;
let waiting = false;

function watchUntilClear(then: () => void): void {
  const off = useUi.subscribe((s) => {
    if (s.dialog) return;
    off();
    setTimeout(then, 0);
  });
}

function run(): void {
  if (showing || waiting || queue.length === 0) return;
  if (useUi.getState().dialog) {
    waiting = true;
    watchUntilClear(() => {
      waiting = false;
      run();
    });
    return;
  }
  const next = queue.shift()!;
  showing = true;
  const finish = () => {
    showing = false;
    next.onClosed?.();
    run();
  };
  try {
    next.show();
  } catch {
    // An opener that fails counts as closed.
  }
  if (!useUi.getState().dialog) finish();
  else watchUntilClear(finish);
}

export function queueDialog(show: () => void, onClosed?: () => void): void {
  queue.push(onClosed ? { show, onClosed } : { show });
  run();
}

export function resetDialogQueue(): void {
  queue.length = 0;
  showing = false;
  waiting = false;
}
