/**
 * kivo itself for agents: a desktop notification, a link opened in the
 * user's browser, start-up figures, a picture of the window, the keyboard
 * shortcuts, the recent notices and the update download.
 */
import { backend, currentWindowLabel, inDesktopShell, invokeCommand } from "../../../native";
import { ACTION_CODES, ActionError } from "../../../shell/commands/actionErrors";
import { COMMANDS, GIT_COMMANDS, PALETTE_EXTRA_COMMANDS, CANVAS_COMMANDS } from "../../../shell/commands/registry";
import { perfRecord } from "../../../shell/perfRecord";
import { shownToasts } from "../../../shell/stores/ui";
import { updates } from "../../../updates";
import type { ActionDescriptor } from "../../registry";

/** A notification's title and body are cut to what a notification bubble shows. */
const TITLE_MAX = 120;
const BODY_MAX = 1_000;
const NO_ARGS = { type: "object", properties: {}, additionalProperties: false };
const cut = (text: string, max: number) => ([...text].length > max ? `${[...text].slice(0, max - 1).join("")}…` : text);

export function appActions(): ActionDescriptor[] {
  const group = "App";
  return [
    {
      id: "app.notify",
      title: "Show a desktop notification",
      group,
      description: "Shows the user a desktop notification, e.g. when a long task is done.",
      params: {
        type: "object",
        properties: { title: { type: "string", description: "Short title" }, body: { type: "string" } },
        required: ["title"],
        additionalProperties: false,
      },
      summary: (args) => `notify you: ${String(args.title)}`,
      run: async (args) => {
        const title = cut(String(args.title).trim(), TITLE_MAX);
        if (!title) throw new ActionError("title must not be empty", ACTION_CODES.INVALID_PARAMS);
        const body = cut(typeof args.body === "string" ? args.body.trim() : "", BODY_MAX);
        await backend.notify(title, body, { key: `agent-${Date.now()}` });
        return { shown: true, title };
      },
    },
    {
      id: "app.openUrl",
      title: "Open a link in the default browser",
      group,
      description: "Opens an http(s) or mailto link in the user's default browser, outside kivo.",
      params: { type: "object", properties: { url: { type: "string" } }, required: ["url"], additionalProperties: false },
      summary: (args) => `open ${String(args.url)} in your browser`,
      run: async (args) => {
        let url: URL;
        try {
          url = new URL(String(args.url).trim());
        } catch {
          throw new ActionError("url must be an absolute http(s) or mailto link", ACTION_CODES.INVALID_PARAMS);
        }
        if (!["http:", "https:", "mailto:"].includes(url.protocol)) throw new ActionError("only http(s) and mailto links open outside kivo", ACTION_CODES.INVALID_PARAMS);
        await backend.openUrl(url.href);
        return { opened: url.href };
      },
    },
    {
      id: "app.perf",
      title: "Start-up and project timings",
      group,
      description: "kivo's start-up figures (setupMs, uptimeMs), this window's page marks and how long its projects took to open.",
      readOnly: true,
      params: NO_ARGS,
      run: async () => {
        const page = perfRecord();
        let shell: unknown = null;
        if (inDesktopShell) {
          try {
            shell = await invokeCommand("app_perf");
          } catch {
            shell = null;
          }
        }
        return { shell, marks: page.marks, projectOpens: page.projectOpens };
      },
    },
    {
      id: "app.screenshot",
      title: "Screenshot of the kivo window",
      group,
      description:
        "PNG of this window as the user sees it, or of window `label` (app.windows): not available on Linux in this version of kivo (the window is looked up, then the call is refused) — read what kivo shows with state.snapshot, and its notices with app.toasts, instead.",
      readOnly: true,
      tool: true,
      params: { type: "object", properties: { label: { type: "string" } }, additionalProperties: false },
      returns: "{mimeType, data (base64 PNG), width, height}",
      run: async (args) => {
        if (!inDesktopShell) throw new ActionError("screenshots need the desktop app", ACTION_CODES.NOT_AVAILABLE_NOW);
        const label = typeof args.label === "string" && args.label.trim() ? args.label.trim() : currentWindowLabel();
        return await invokeCommand("window_snapshot", { label, rect: null, width: null });
      },
    },
    {
      id: "app.shortcuts",
      title: "Keyboard shortcuts",
      group,
      description: "kivo's keyboard shortcuts: each command with its keys, grouped as the palette groups them.",
      readOnly: true,
      params: NO_ARGS,
      run: () => {
        const seen = new Set<string>();
        const out: { id: string; title: string; group: string; keys: string }[] = [];
        for (const c of [...COMMANDS, ...GIT_COMMANDS, ...PALETTE_EXTRA_COMMANDS, ...CANVAS_COMMANDS]) {
          if (!c.shortcut || seen.has(c.id)) continue;
          seen.add(c.id);
          out.push({ id: c.id, title: c.title, group: c.group, keys: c.shortcut });
        }
        return { shortcuts: out };
      },
    },
    {
      id: "app.toasts",
      title: "Recent notices",
      group,
      description: "The notices kivo showed in this window lately (newest last): kind, title, message, its button's label.",
      readOnly: true,
      params: { type: "object", properties: { limit: { type: "integer", minimum: 1, maximum: 50 } }, additionalProperties: false },
      run: (args) => {
        const limit = typeof args.limit === "number" ? args.limit : 20;
        return { toasts: shownToasts.slice(-limit).map((t) => ({ at: t.at, kind: t.kind, title: t.title ?? null, message: t.message, action: t.action ?? null })) };
      },
    },
    {
      id: "app.updateDownload",
      title: "Download the kivo update",
      group,
      description: "Starts downloading the kivo update that app.updates reports as available. Installing it (a restart) is the user's.",
      params: NO_ARGS,
      summary: () => "download the kivo update",
      run: async () => {
        if (!inDesktopShell) throw new ActionError("updates need the desktop app", ACTION_CODES.NOT_AVAILABLE_NOW);
        const status = await updates.status().catch(() => null);
        if (!status || status.phase !== "available") {
          throw new ActionError(`no update to download (phase ${status?.phase ?? "unknown"}; app.updates {check: true} looks for one)`, ACTION_CODES.NOT_AVAILABLE_NOW);
        }
        await updates.download();
        return { downloading: true };
      },
    },
  ];
}
