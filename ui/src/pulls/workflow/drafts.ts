/**
 * Unsaved title and description edits, per pull request. A draft that differs from the text
 * it started from is kept in the browser storage, so it survives a reload or a restart; one
 * without changes lives in memory only. Storage errors are ignored: the draft then lives in
 * memory only.
 */
import { create } from "zustand";
import { editPayload, type EditDraft } from "./model";

export const EDIT_DRAFTS_KEY = "kivo.pulls.editDrafts";

const isDraft = (v: unknown): v is EditDraft =>
  !!v && typeof v === "object" && ["title", "body", "baseTitle", "baseBody"].every((k) => typeof (v as Record<string, unknown>)[k] === "string");

export function readStoredDrafts(): Record<string, EditDraft> {
  try {
    const raw: unknown = JSON.parse(localStorage.getItem(EDIT_DRAFTS_KEY) ?? "{}");
    if (!raw || typeof raw !== "object" || Array.isArray(raw)) return {};
    const out: Record<string, EditDraft> = {};
    for (const [k, v] of Object.entries(raw)) if (isDraft(v)) out[k] = { title: v.title, body: v.body, baseTitle: v.baseTitle, baseBody: v.baseBody };
    return out;
  } catch {
    return {};
  }
}

function store(key: string, draft: EditDraft | null): void {
  try {
    const all = readStoredDrafts();
    if (draft) all[key] = draft;
    else delete all[key];
    if (Object.keys(all).length === 0) localStorage.removeItem(EDIT_DRAFTS_KEY);
    else localStorage.setItem(EDIT_DRAFTS_KEY, JSON.stringify(all));
  } catch {
    // Full or refused storage: the draft stays in memory.
  }
}

const hasChanges = (d: EditDraft) => {
  const p = editPayload(d);
  return p.title !== undefined || p.body !== undefined;
};

interface DraftStore {
  drafts: Record<string, EditDraft>;
  open: (detail: { key: string; title: string; body: string }) => void;
  patch: (key: string, fields: Partial<EditDraft>) => void;
  close: (key: string) => void;
}

export const useEditDrafts = create<DraftStore>((set, get) => ({
  drafts: readStoredDrafts(),
  open: (d) => {
    if (get().drafts[d.key]) return;
    set({ drafts: { ...get().drafts, [d.key]: { title: d.title, body: d.body, baseTitle: d.title, baseBody: d.body } } });
  },
  patch: (key, fields) => {
    const cur = get().drafts[key];
    if (!cur) return;
    const next = { ...cur, ...fields };
    set({ drafts: { ...get().drafts, [key]: next } });
    store(key, hasChanges(next) ? next : null);
  },
  close: (key) => {
    const { [key]: _gone, ...rest } = get().drafts;
    set({ drafts: rest });
    store(key, null);
  },
}));
