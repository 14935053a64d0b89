/**
 * More rows of "Browser & links": the search keyword editor, clearing a profile's history,
 * the browser profile of each workspace, and resetting the clean session.
 */
import { useEffect, useRef, useState } from "react";
import { Button, TextInput } from "../lib/primitives";
import { useContextMenu } from "../lib/ContextMenu";
import { SettingsRow } from "../lib/SettingsRow";
import { useSettings } from "../shell/stores/settings";
import { errorText, toastSlot } from "../shell/stores/ui";
import { setWorkspaceBrowserProfile, useWorkspaces } from "../workspaces";
import { CLEAR_RANGES, deleteHistory } from "./HistoryPanel";
import { isBlankRow, isDefaultList, keywordProblem, keywordsToSave, sameKeywords, storedKeywordRows } from "./keywordList";
import { browserApi } from "./api";
import { Select } from "./settingsParts";
import { useBrowser } from "./store";
import { DEFAULT_KEYWORDS, saveKeywords, type Keyword } from "./suggest";

const EMPTY: Keyword = { keyword: "", name: "", url: "" };

// Each row says one thing at a time: a later answer of the same row takes the earlier one's
// place (the Undo of an earlier removal would take back the later one with it).
const keywordNotice = toastSlot();
const historyNotice = toastSlot();
const cleanNotice = toastSlot();

export function KeywordRows() {
  const browser = useSettings((st) => (st.settings as { browser?: unknown }).browser);
  const stored = storedKeywordRows(browser);
  const storedText = JSON.stringify(stored);
  const [rows, setRows] = useState<Keyword[]>(stored);
  const [focusRow, setFocusRow] = useState<number | null>(null);
  // The new row takes the keyboard once, as it appears; a row drawn later at that place (an
  // Undo bringing a removed row back) leaves the keyboard where the person has it.
  useEffect(() => {
    if (focusRow !== null) setFocusRow(null);
  }, [focusRow]);
  const box = useRef<HTMLDivElement>(null);
  // Where the keyboard goes once a row is removed: the row that took its place, else the one
  // before, else "Add"; the removed button is gone, and the keys would otherwise fall to the page.
  const [refocus, setRefocus] = useState<number | null>(null);
  useEffect(() => {
    if (refocus === null) return;
    setRefocus(null);
    const removes = box.current?.querySelectorAll<HTMLButtonElement>("[data-keyword-remove]");
    const target = removes?.[Math.min(refocus, removes.length - 1)] ?? box.current?.querySelector<HTMLButtonElement>("[data-keywords-add]");
    target?.focus();
  }, [refocus]);
  // Another window's change, or our own write coming back, shows the stored list.
  useEffect(() => setRows((now) => (sameKeywords(now, stored) || sameKeywords(keywordsToSave(now) ?? [], stored) ? now : stored)), [storedText]); // eslint-disable-line react-hooks/exhaustive-deps

  const write = (next: readonly Keyword[]) => {
    const list = keywordsToSave(next);
    if (list && !sameKeywords(list, storedKeywordRows((useSettings.getState().settings as { browser?: unknown }).browser))) saveKeywords(list);
  };
  const edit = (i: number, change: Partial<Keyword>) => setRows((now) => now.map((k, j) => (j === i ? { ...k, ...change } : k)));
  const remove = (i: number) => {
    const before = storedKeywordRows((useSettings.getState().settings as { browser?: unknown }).browser);
    const gone = rows[i]!;
    const next = rows.filter((_, j) => j !== i);
    setRows(next);
    const fromKeys = typeof document !== "undefined" && box.current?.contains(document.activeElement);
    if (fromKeys) setRefocus(i);
    write(next);
    const word = gone.keyword.trim();
    if (word)
      keywordNotice(`Removed “${word}”`, "info", {
        label: "Undo",
        run: () => {
          setRows(before);
          saveKeywords(before);
        },
      });
  };
  const restore = () => {
    const list = DEFAULT_KEYWORDS.map((k) => ({ ...k }));
    setRows(list);
    write(list);
  };
  const add = () => {
    setRows((now) => [...now, { ...EMPTY }]);
    setFocusRow(rows.length);
  };

  return (
    <div data-settings-keywords="" ref={box}>
      <SettingsRow
        id="search-keywords"
        title="Search keywords"
        hint={
          <>
            Type a keyword and words in the address bar — <code className="rounded bg-hover px-1">gh kivo</code> searches GitHub. Tab after a keyword starts its search. %s in the address is replaced by your words. Agents use the same keywords.
          </>
        }
      >
        {!isDefaultList(rows) && (
          <Button size="sm" onClick={restore}>
            Defaults
          </Button>
        )}
        <Button size="sm" data-keywords-add="" onClick={add}>
          Add
        </Button>
      </SettingsRow>
      <div role="list" aria-label="Search keywords" className="flex flex-col gap-1 pb-2">
        {rows.length === 0 && <div className="text-xs text-muted">No keywords. Add one, or bring back the defaults.</div>}
        {rows.map((k, i) => {
          const problem = isBlankRow(k) ? null : keywordProblem(k, rows);
          return (
            <div key={i} role="listitem" data-keyword-row={i} className="flex flex-col gap-0.5">
              <div className="grid grid-cols-[5rem_8rem_minmax(0,1fr)_auto] items-center gap-1.5">
                <TextInput
                  aria-label="Keyword"
                  placeholder="gh"
                  value={k.keyword}
                  autoFocus={focusRow === i}
                  onChange={(e) => edit(i, { keyword: e.currentTarget.value })}
                  onBlur={() => write(rows)}
                />
                <TextInput aria-label="Name" placeholder="GitHub" value={k.name} onChange={(e) => edit(i, { name: e.currentTarget.value })} onBlur={() => write(rows)} />
                <TextInput
                  aria-label="Search address"
                  placeholder="https://github.com/search?q=%s"
                  value={k.url}
                  aria-invalid={problem !== null}
                  onChange={(e) => edit(i, { url: e.currentTarget.value })}
                  onBlur={() => write(rows)}
                  onKeyDown={(e) => e.key === "Enter" && write(rows)}
                />
                <Button size="sm" data-keyword-remove="" aria-label={`Remove ${k.keyword.trim() || "keyword"}`} onClick={() => remove(i)}>
                  ×
                </Button>
              </div>
              {problem && (
                <div data-keyword-problem="" className="text-xs text-danger">
                  {problem} — not saved yet
                </div>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function ClearHistoryRow() {
  const profiles = useBrowser((s) => s.profiles);
  const def = useBrowser((s) => s.defaultProfile);
  const [chosen, setChosen] = useState<string | null>(null);
  const menu = useContextMenu();
  const profile = chosen && profiles.some((p) => p.id === chosen) ? chosen : def;
  const open = (e: React.MouseEvent<HTMLButtonElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    menu.openAt(
      r.left,
      r.bottom,
      CLEAR_RANGES.map((range) => ({
        id: range.id,
        label: range.label,
        danger: range.id === "all",
        run: () => void deleteHistory(profile, range.removal(Date.now()), range.id === "all" ? "all history" : range.label.toLowerCase(), historyNotice).catch((f: unknown) => historyNotice(errorText(f), "error")),
      })),
      e.currentTarget,
    );
  };
  return (
    <SettingsRow id="history-clear" title="Clear browsing history" hint="Deletes visits of a profile from a time range. Undo brings them back.">
      {profiles.length > 1 && <Select label="History of profile" value={profile ?? ""} options={profiles.map((p) => ({ value: p.id, label: p.name }))} onChange={setChosen} />}
      <Button size="sm" aria-haspopup="menu" onClick={open}>
        Clear history…
      </Button>
      {menu.node}
    </SettingsRow>
  );
}

export function WorkspaceProfileRows() {
  const order = useWorkspaces((s) => s.order);
  const defs = useWorkspaces((s) => s.defs);
  const profiles = useBrowser((s) => s.profiles);
  const def = useBrowser((s) => s.defaultProfile);
  const shown = order.filter((id) => defs[id]);
  if (shown.length === 0) return null;
  const defName = profiles.find((p) => p.id === def)?.name ?? "Default";
  const options = [{ value: "", label: `Default (${defName})` }, ...profiles.map((p) => ({ value: p.id, label: p.name }))];
  return (
    <div data-settings-workspace-profiles="">
      <h3 className="mt-4 mb-1 text-[13px] font-semibold text-fg">Profile per workspace</h3>
      <p className="mb-1 text-xs text-muted">One company, one set of accounts: a workspace's new tabs and links open in its profile.</p>
      {shown.map((id) => {
        const ws = defs[id]!;
        const stored = ws.browserProfile && profiles.some((p) => p.id === ws.browserProfile) ? ws.browserProfile : "";
        return (
          <SettingsRow key={id} id={`workspace-profile-${id}`} title={ws.name}>
            <Select label={`Browser profile of ${ws.name}`} value={stored} options={options} onChange={(v) => void setWorkspaceBrowserProfile(id, v || null)} />
          </SettingsRow>
        );
      })}
    </div>
  );
}

export function CleanTabsRow() {
  const reset = () => browserApi().clear({ kind: "clean" }).catch((f: unknown) => cleanNotice(errorText(f), "error"));
  return (
    <SettingsRow
      id="clean-tabs"
      title="Clean tabs"
      hint="Every clean tab starts with no cookies, storage or cache and writes nothing to disk — for testing from scratch. Open one from More › New clean tab, right-click +, the address bar's session menu or a link's menu."
    >
      <Button size="sm" onClick={() => void reset()}>
        Reset clean tabs
      </Button>
    </SettingsRow>
  );
}
