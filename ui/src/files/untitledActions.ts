/**
 * The untitled-buffer actions agents call: texts with no path yet, kept across restarts
 * until saved or discarded, as ⌘N makes them. Saving one into a project runs what the
 * buffer's Save sheet runs, so the buffer goes and the file shows where the buffer was.
 */
import { backend } from "../native";
import { ACTION_CODES, ActionError, ROOT_ARG_DESCRIPTION, relPathInProject } from "../shell/commands/actionErrors";
import { useProjects } from "../shell/stores/projects";
import { errorText } from "../shell/stores/ui";
import { createUntitled, loadUntitled, removeUntitled, setUntitledLang, setUntitledText, showUntitled, useUntitled, viewsShowingUntitled, type UntitledBuffer } from "./untitled";
import type { ActionDescriptor, Args } from "../agents";
import { projectRoot, textForUndo } from "./agentActions";
import { createProjectFile } from "./newFile";
import { openFileIn } from "./views";

const ID = { type: "string", description: "The buffer's id (untitled.list lists them)" };

function failed(failure: unknown): never {
  if (failure instanceof ActionError) throw failure;
  throw new ActionError(errorText(failure), ACTION_CODES.FAILED);
}

async function bufferOf(id: string, value: unknown): Promise<UntitledBuffer> {
  await loadUntitled();
  const key = typeof value === "string" ? value : "";
  const s = useUntitled.getState();
  const buffer = s.buffers[key] ?? Object.values(s.buffers).find((b) => b.name === key);
  if (!buffer) {
    const known = s.order.map((i) => `${i} (${s.buffers[i]?.name ?? ""})`).join(", ") || "none";
    throw new ActionError(`${id}: no untitled buffer ${JSON.stringify(key)} (buffers: ${known})`, ACTION_CODES.INVALID_PARAMS);
  }
  return buffer;
}

function action(descriptor: ActionDescriptor): ActionDescriptor {
  const run = descriptor.run;
  return {
    group: "Files",
    ...descriptor,
    params: { type: "object", properties: {}, additionalProperties: false, ...(descriptor.params ?? {}) },
    run: async (args, context) => {
      try {
        return await run(args, context);
      } catch (failure) {
        failed(failure);
      }
    },
  };
}

const describeBuffer = (b: UntitledBuffer) => ({ id: b.id, name: b.name, lang: b.lang, chars: [...b.text].length });

export function untitledActions(): ActionDescriptor[] {
  return [
    action({
      id: "untitled.create",
      title: "New untitled buffer",
      description: "Opens a new untitled buffer (no path yet; kept across restarts until saved or discarded) with `text` and language `lang`, shown in a files view unless `open` is false. Save it into a project with untitled.save.",
      params: {
        properties: {
          text: { type: "string", description: "Its text (default empty)" },
          lang: { type: "string", description: "Its language for highlighting, e.g. markdown, python, json (default: guessed from the text)" },
          open: { type: "boolean", description: "Show it in a files view (default true)" },
        },
      },
      reveals: (args) => args.open !== false,
      returns: "{id, name, view}",
      summary: (args) => `open a new untitled buffer${args.open !== false ? " and show it to you" : ""}`,
      target: (_args, result) => {
        const r = result as Args | undefined;
        return typeof r?.id === "string" ? { kind: "view", id: String(r.id), label: String(r.name ?? r.id), app: "files" } : null;
      },
      run: async (args, context) => {
        await loadUntitled();
        const b = createUntitled({ text: typeof args.text === "string" ? args.text : "", lang: typeof args.lang === "string" ? args.lang : null });
        context.undoable?.({ label: `Discard ${b.name}`, run: () => removeUntitled(b.id) });
        const view = args.open === false ? null : showUntitled(b.id);
        return { id: b.id, name: b.name, view };
      },
    }),
    action({
      id: "untitled.list",
      title: "List untitled buffers",
      description: "The untitled buffers of this kivo: id, name, language and length in characters.",
      readOnly: true,
      returns: "{buffers: [{id, name, lang, chars}]}",
      run: async () => {
        await loadUntitled();
        const s = useUntitled.getState();
        return { buffers: s.order.map((id) => s.buffers[id]).filter((b): b is UntitledBuffer => !!b).map(describeBuffer) };
      },
    }),
    action({
      id: "untitled.read",
      title: "Read an untitled buffer",
      description: "The text and language of an untitled buffer.",
      readOnly: true,
      params: { properties: { id: ID }, required: ["id"] },
      returns: "{id, name, lang, text}",
      run: async (args) => {
        const b = await bufferOf("untitled.read", args.id);
        return { id: b.id, name: b.name, lang: b.lang, text: b.text };
      },
    }),
    action({
      id: "untitled.write",
      title: "Write an untitled buffer",
      description: "Replaces the text of an untitled buffer (and, with `lang`, its language). The user can undo it from the Activity panel.",
      params: { properties: { id: ID, text: { type: "string", description: "Its new text" }, lang: { type: "string", description: "Its language" } }, required: ["id", "text"] },
      summary: (args) => `write the untitled buffer ${String(args.id)}`,
      run: async (args, context) => {
        const b = await bufferOf("untitled.write", args.id);
        const before = { text: b.text, lang: b.lang };
        setUntitledText(b.id, String(args.text));
        if (typeof args.lang === "string") setUntitledLang(b.id, args.lang);
        context.undoable?.({
          label: `Restore ${b.name}`,
          run: () => {
            if (!useUntitled.getState().buffers[b.id]) throw new Error(`${b.name} is gone`);
            setUntitledText(b.id, before.text);
            setUntitledLang(b.id, before.lang);
          },
        });
        return describeBuffer(useUntitled.getState().buffers[b.id]!);
      },
    }),
    action({
      id: "untitled.save",
      title: "Save an untitled buffer as a file",
      description: "Saves an untitled buffer as a new file of a project (paths relative to the project root), as its Save sheet does: the buffer goes and the views that showed it show the file. Refuses a path that exists unless `replace` is true. The user can undo it from the Activity panel.",
      params: {
        properties: {
          id: ID,
          path: { type: "string", description: "The new file, relative to the project root" },
          root: { type: "string", description: ROOT_ARG_DESCRIPTION },
          replace: { type: "boolean", description: "Write over an existing file (default false)" },
        },
        required: ["id", "path"],
      },
      destructive: (args) => (args.replace === true ? "may write over an existing file" : false),
      summary: (args) => `save the untitled buffer ${String(args.id)} as ${String(args.path)}`,
      target: (args, result) => {
        const r = result as Args | undefined;
        const path = String(r?.path ?? args.path);
        return { kind: "file", id: path, label: path, app: "files", ...(typeof r?.root === "string" ? { root: r.root } : {}) };
      },
      run: async (args, context) => {
        const b = await bufferOf("untitled.save", args.id);
        const root = projectRoot(args, context);
        const path = relPathInProject(root, typeof args.path === "string" ? args.path : "");
        if (path === "") throw new ActionError(`untitled.save: path ${JSON.stringify(args.path)} names the project's root ${root}, not a file in it`, ACTION_CODES.INVALID_PARAMS);
        const exists = await backend.exists(root, path);
        let before: string | null = null;
        if (exists) {
          if (args.replace !== true) throw new ActionError(`${path} exists: pass replace: true to write over it`, ACTION_CODES.FAILED);
          // Undo restores only a previous text it could keep whole: UTF-8 of at most 5 MiB.
          before = (await textForUndo(root, path)).text;
          await backend.writeText(root, path, b.text);
        } else await createProjectFile(root, path, b.text);
        const views = viewsShowingUntitled(b.id);
        await removeUntitled(b.id);
        for (const view of views) openFileIn(view, { kind: "file", root, path, canvas: null });
        await useProjects.getState().refresh(root);
        if (!exists || before !== null) context.undoable?.({ label: exists ? `Restore ${path}` : `Remove ${path}`, keep: { kind: "write", root, path, before, written: b.text } });
        return { root, path, bytes: new TextEncoder().encode(b.text).length };
      },
    }),
    action({
      id: "untitled.discard",
      title: "Discard an untitled buffer",
      description: "Deletes an untitled buffer and its text.",
      params: { properties: { id: ID }, required: ["id"] },
      destructive: (args) => {
        const b = useUntitled.getState().buffers[String(args.id)];
        return b && b.text !== "" ? "deletes its text" : false;
      },
      summary: (args) => `discard the untitled buffer ${String(args.id)}`,
      run: async (args) => {
        const b = await bufferOf("untitled.discard", args.id);
        await removeUntitled(b.id);
        return { id: b.id, discarded: true };
      },
    }),
  ];
}
