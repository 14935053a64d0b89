/** The settings app's sections in their fixed order, and which of them this build can show. */
import type { SettingsSection } from "../shell/stores/ui";
import { settingsSectionLoader } from "../shell/settingsSections";

export interface SectionEntry {
  id: SettingsSection;
  label: string;
  icon: string;
}

export const SECTIONS: readonly SectionEntry[] = [
  { id: "general", label: "General", icon: "settings" },
  { id: "defaultApps", label: "Default apps", icon: "app-window" },
  { id: "dock", label: "Dock", icon: "layout-dashboard" },
  { id: "agentControl", label: "Connect agents", icon: "bot" },
  { id: "codeHosting", label: "Code hosting", icon: "git-pull-request" },
  { id: "voice", label: "Dictation", icon: "mic" },
  { id: "projects", label: "Projects", icon: "folder-tree" },
  { id: "browser", label: "Browser & links", icon: "globe" },
  { id: "webapps", label: "Web apps", icon: "app-window" },
  { id: "updates", label: "Updates", icon: "download" },
  { id: "shortcuts", label: "Shortcuts", icon: "keyboard" },
];

/** Sections whose content lives in this app. */
export const OWN_SECTIONS: ReadonlySet<SettingsSection> = new Set(["general", "dock", "projects", "shortcuts"]);

/** The sections that exist in this build: this app's own and those another area registered. */
export function shownSections(): SectionEntry[] {
  return SECTIONS.filter((s) => OWN_SECTIONS.has(s.id) || settingsSectionLoader(s.id) !== undefined);
}

/** The section to show for a wanted id: "general" for an id that is not listed. */
export function sectionToShow(id: string): SettingsSection {
  return shownSections().some((s) => s.id === id) ? (id as SettingsSection) : "general";
}
