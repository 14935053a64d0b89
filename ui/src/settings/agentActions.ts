/**
 * kivo's preferences for agents: read one or all, change those an agent may
 * change. The change goes through the same settings store as the Settings
 * pages, so every window follows it and it is saved the same way.
 */
import type { ActionDescriptor, Args } from "../agents";
import { ACTION_CODES, ActionError } from "../shell/commands/actionErrors";
import { useStage } from "../shell/stage";
import { mergeSettings, toStored, useSettings } from "../shell/stores/settings";
import { useUi, type SettingsSection } from "../shell/stores/ui";

/** The settings an agent may change, and what each one holds. */
export const AGENT_SETTINGS: Record<string, string> = {
  theme: '"system", "light" or "dark"',
  editor: 'the editor files open in ("auto" or a command)',
  snapToGrid: "boolean: board cards snap to the grid",
  zoom: "{pinchSpeed, wheel (zoom | pan), step}",
  stage: "{newWindowMode (scroll | fit), modifier (ctrl+alt | off | alt), centerFocused}",
  terminalNotifications: '"all", "needs-input" or "off"',
  terminalNotifyOnSilence: "boolean",
  pullsNotifications: '"all", "needs-input" or "off"',
  pullsDetails: "boolean",
  pullsFilesView: '"tree" or "list"',
  viewerModes: "{kind: source | split | preview}",
  dock: "{order, hidden}: the dock's apps",
  updates: "{autoDownload, channel (beta | stable)}",
};

/** Settings only the user changes, with the reason an agent is told. */
export const USER_ONLY_SETTINGS: Record<string, string> = {
  pullsAllowMerge: "lets kivo merge pull requests",
  pullsMuted: "is the user's own list of muted pull requests",
  recentProjects: "is the user's own history of projects",
};

const readable = () => [...Object.keys(AGENT_SETTINGS), ...Object.keys(USER_ONLY_SETTINGS)];

function settingsKey(args: Args): string {
  const key = typeof args.key === "string" ? args.key.trim() : "";
  if (!key) throw new ActionError("key is required", ACTION_CODES.INVALID_PARAMS);
  if (!readable().includes(key)) throw new ActionError(`no setting ${key} (settings.get with no key lists them: ${readable().join(", ")})`, ACTION_CODES.INVALID_PARAMS);
  return key;
}

export function settingsActions(): ActionDescriptor[] {
  const group = "Settings";
  return [
    {
      id: "settings.get",
      title: "Read a setting",
      group,
      description: "The value of one of kivo's settings (`key`), or, without a key, every setting an agent may read with whether it may change it.",
      readOnly: true,
      params: { type: "object", properties: { key: { type: "string" } }, additionalProperties: false },
      run: (args) => {
        const s = useSettings.getState().settings as Record<string, unknown>;
        if (args.key !== undefined) {
          const key = settingsKey(args);
          return { key, value: s[key] ?? null, agentMayChange: key in AGENT_SETTINGS };
        }
        return {
          settings: Object.fromEntries(readable().map((k) => [k, s[k] ?? null])),
          agentMayChange: Object.keys(AGENT_SETTINGS),
        };
      },
    },
    {
      id: "settings.set",
      title: "Change a setting",
      group,
      description: `Changes one of kivo's settings for the user, as the Settings pages do. Agents may change: ${Object.entries(AGENT_SETTINGS)
        .map(([k, v]) => `${k} (${v})`)
        .join("; ")}. An object value replaces the members it names.`,
      params: { type: "object", properties: { key: { type: "string" }, value: {} }, required: ["key", "value"], additionalProperties: false },
      refuse: (args) => {
        const key = typeof args.key === "string" ? args.key.trim() : "";
        const why = USER_ONLY_SETTINGS[key];
        return why ? `\`${key}\` is a setting only the user changes: it ${why}; tell the user what you need (Settings)` : undefined;
      },
      summary: (args) => `set ${String(args.key)} to ${JSON.stringify(args.value)}`.slice(0, 200),
      run: (args) => {
        const key = settingsKey(args);
        if (!(key in AGENT_SETTINGS)) throw new ActionError(`\`${key}\` is a setting only the user changes`, ACTION_CODES.DENIED);
        const current = useSettings.getState().settings as Record<string, unknown>;
        const before = current[key];
        let value = args.value;
        const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
        if (isObj(before) && isObj(value)) value = { ...before, ...value };
        // The stored form is read back as the store reads it: a value it would not keep is refused.
        const normal = (mergeSettings(toStored({ ...current, [key]: value })) as Record<string, unknown>)[key];
        if (JSON.stringify(normal) !== JSON.stringify(value)) {
          throw new ActionError(`${key} cannot be ${JSON.stringify(args.value)}: it is ${AGENT_SETTINGS[key]}`, ACTION_CODES.INVALID_PARAMS);
        }
        useSettings.getState().update({ [key]: normal });
        return { key, value: normal, was: before ?? null };
      },
    },
  ];
}

/** The command line's section names, mapped to the settings app's sections. */
export const SETTINGS_SECTIONS: Record<string, SettingsSection> = {
  general: "general",
  agents: "agentControl",
  agentcontrol: "agentControl",
  defaultapps: "defaultApps",
  dock: "dock",
  codehosting: "codeHosting",
  voice: "voice",
  dictation: "voice",
  projects: "projects",
  browser: "browser",
  webapps: "webapps",
  updates: "updates",
  shortcuts: "shortcuts",
};

function sectionOf(value: unknown): SettingsSection {
  if (value === undefined) return "general";
  const key = String(value).toLowerCase().replace(/[^a-z]/g, "");
  const section = SETTINGS_SECTIONS[key];
  if (!section) {
    throw new ActionError(`no Settings section \`${String(value)}\`: ${Object.keys(SETTINGS_SECTIONS).join(", ")}`, ACTION_CODES.INVALID_PARAMS);
  }
  return section;
}

/** Shows a page of Settings to the user. */
export function settingsOpenAction(): ActionDescriptor {
  return {
    id: "settings.open",
    title: "Show a page of Settings",
    group: "Settings",
    description: "Shows kivo's Settings to the user at a section (agents: Connect agents). Changes no setting.",
    reveals: true,
    params: { type: "object", properties: { section: { type: "string", description: `A section: ${Object.keys(SETTINGS_SECTIONS).join(", ")}` } }, additionalProperties: false },
    summary: (args) => `show Settings${typeof args.section === "string" ? ` › ${args.section}` : ""} to you`,
    run: (args) => {
      const section = sectionOf(args.section);
      useUi.getState().setSettingsSection(section);
      useStage.getState().openApp("settings");
      return { shown: true, section };
    },
  };
}
