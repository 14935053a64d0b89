/**
 * The dictation models for agents: the catalogue with the model dictation uses, a download
 * (which every window's Settings › Dictation shows as it goes), its cancellation and the
 * removal of a model's files. Dictating itself stays the user's: it listens to the microphone.
 */
import { ACTION_CODES, ActionError } from "../shell/commands/actionErrors";
import { useSettings } from "../shell/stores/settings";
import type { ActionDescriptor, Args } from "../agents";
import { voice, type Catalog, type DownloadProgress } from "./client";
import { modelInUse, voicePrefsOf } from "./settings";

/** How long a download is given to fail at once (unknown model, already running, host down) before the answer says it runs. */
const START_SETTLE_MS = 1500;

const MODEL_PARAM = { model: { type: "string", description: "A model id from voice.models" } };
const modelParams = { type: "object", properties: MODEL_PARAM, required: ["model"], additionalProperties: false };

const running = new Map<string, DownloadProgress>();
let listening: Promise<unknown> | null = null;
function follow(): void {
  listening ??= voice
    .onDownload((p) => {
      if (p.state === "downloading" || p.state === "verifying") running.set(p.id, p);
      else running.delete(p.id);
    })
    // A failed start is forgotten, so that the actions registered next follow again.
    .catch(() => {
      listening = null;
    });
}

function failure(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === "string" ? e : JSON.stringify(e);
}

/**
 * The model an action names. Download and removal look an id up in the back end, which refuses
 * one outside its catalogue in its own words ("unknown model: …"), so such an id goes there as
 * given; cancelling one changes nothing there, so the catalogue's ids are named here instead.
 */
async function modelOf(args: Args, backEndRefusesUnknown = false): Promise<{ catalog: Catalog; id: string; known: boolean }> {
  if (typeof args.model !== "string" || (!backEndRefusesUnknown && !args.model.trim()))
    throw new ActionError("model is required (voice.models lists them)", ACTION_CODES.INVALID_PARAMS);
  const catalog = await voice.catalog();
  const id = args.model.trim();
  if (catalog.models.some((m) => m.id === id)) return { catalog, id, known: true };
  if (backEndRefusesUnknown) return { catalog, id: args.model, known: false };
  throw new ActionError(`no model ${id}: one of ${catalog.models.map((m) => m.id).join(", ")}`, ACTION_CODES.INVALID_PARAMS);
}

function entryOf(catalog: Catalog, id: string) {
  const m = catalog.models.find((x) => x.id === id)!;
  return { model: id, label: m.label, installed: m.installed, bytes: m.bytes, partial: m.partial };
}

export function voiceActions(): ActionDescriptor[] {
  follow();
  const group = "Settings";
  return [
    {
      id: "voice.models",
      title: "List the dictation models",
      group,
      description:
        "The speech models of local dictation: id, label, size, whether installed, a partial download's size, the one recommended for this computer, and `inUse`, the model dictation uses (the chosen one if installed, else the recommended one if installed, else the first installed).",
      readOnly: true,
      params: { type: "object", properties: {}, additionalProperties: false },
      returns: "{models, dir, recommended, gpu, chosen, inUse, engine}",
      run: async () => {
        const catalog = await voice.catalog();
        const prefs = voicePrefsOf(useSettings.getState().settings.voice);
        return {
          ...catalog,
          models: catalog.models.map((m) => ({ ...m, downloading: running.has(m.id) ? running.get(m.id)!.received : null })),
          chosen: prefs.model || null,
          inUse: modelInUse(catalog, prefs.model),
          engine: prefs.engine,
        };
      },
    },
    {
      id: "voice.modelDownload",
      title: "Download a dictation model",
      group,
      description:
        "Starts downloading a model from the model host (resuming a partial download); the file is checked with SHA-256 before it is used. Answers once it is done or after a moment with `state` \"downloading\"; voice.models then shows its progress, and Settings › Dictation shows it to the user.",
      params: modelParams,
      returns: "{model, label, state, installed, bytes, partial}",
      summary: (args) => `download the dictation model ${String(args.model)}`,
      run: async (args) => {
        const { catalog, id, known } = await modelOf(args, true);
        if (known && catalog.models.find((m) => m.id === id)!.installed) return { ...entryOf(catalog, id), state: "done" };
        const download = voice.download(id).then(
          () => ({ ok: true as const }),
          (e: unknown) => ({ ok: false as const, error: failure(e) }),
        );
        const early = await Promise.race([download, new Promise<null>((resolve) => setTimeout(() => resolve(null), START_SETTLE_MS))]);
        if (early && !early.ok) throw new ActionError(early.error, ACTION_CODES.FAILED);
        const now = await voice.catalog();
        return { ...entryOf(now, id), state: early ? "done" : "downloading" };
      },
    },
    {
      id: "voice.modelCancel",
      title: "Cancel a model download",
      group,
      description: "Stops a running download of a model; what arrived stays, so the next download resumes from it.",
      params: modelParams,
      returns: "{model, cancelled}",
      summary: (args) => `stop the download of ${String(args.model)}`,
      run: async (args) => {
        const { id } = await modelOf(args);
        const was = running.has(id);
        await voice.cancelDownload(id);
        return { model: id, cancelled: was };
      },
    },
    {
      id: "voice.modelDelete",
      title: "Delete a dictation model",
      group,
      description: "Removes a model's files (the model, its partial download and its check mark); it can be downloaded again.",
      destructive: true,
      params: modelParams,
      returns: "{model, deleted, inUse}",
      summary: (args) => `delete the dictation model ${String(args.model)}`,
      run: async (args) => {
        const { id } = await modelOf(args, true);
        await voice.remove(id).catch((e: unknown) => {
          throw new ActionError(failure(e), ACTION_CODES.FAILED);
        });
        const prefs = voicePrefsOf(useSettings.getState().settings.voice);
        const catalog = await voice.catalog();
        return { model: id, deleted: true, inUse: modelInUse(catalog, prefs.model) };
      },
    },
  ];
}
