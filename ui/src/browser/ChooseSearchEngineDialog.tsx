/** The dialog that asks for a search engine before the first search of typed words. */
import { useState } from "react";
import { Dialog } from "../shell/notices/Dialog";
import { Button } from "../lib/primitives";
import { SearchEngineChooser } from "./SearchEngineChooser";
import { choiceComplete, confirmLabel, type EngineChoice } from "./searchEngines";

export function ChooseSearchEngineDialog({ initial, onChoose, onCancel }: { initial: EngineChoice; onChoose: (choice: EngineChoice) => void; onCancel: () => void }) {
  const [choice, setChoice] = useState<EngineChoice>(initial);
  // The user's own Enter asks for it, so it takes the keyboard even where a page had it.
  return (
    <Dialog
      open
      takeFocus
      onClose={onCancel}
      title="Choose your search engine"
      footer={
        <>
          <Button onClick={onCancel}>Cancel</Button>
          <Button variant="primary" disabled={!choiceComplete(choice)} onClick={() => onChoose(choice)}>
            {confirmLabel(choice)}
          </Button>
        </>
      }
    >
      <p className="mb-3 text-[13px] text-muted">Words typed in the address bar search with it. You can change it in Settings › Browser &amp; links.</p>
      <SearchEngineChooser value={choice} onChange={setChoice} />
    </Dialog>
  );
}
