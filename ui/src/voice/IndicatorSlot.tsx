/** The indicator's place in the window: empty while no dictation runs, its code loaded with the first one. */
import { lazy, Suspense } from "react";
import { useDictation } from "./state";

const Indicator = lazy(() => import("./Indicator").then((m) => ({ default: m.DictationIndicator })));

export function DictationIndicator() {
  const idle = useDictation((s) => s.phase === "idle");
  if (idle) return null;
  return (
    <Suspense fallback={null}>
      <Indicator />
    </Suspense>
  );
}
