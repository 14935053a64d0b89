/**
 * The settings app's sections that other areas provide. Each area registers the loader of
 * its section's component at start-up; the settings app lists the sections that have one.
 */
import type { ComponentType } from "react";
import type { SettingsSection } from "./stores/ui";

export type SectionLoader = () => Promise<{ default: ComponentType }>;

const loaders = new Map<SettingsSection, SectionLoader>();

/** Registers a section's loader; answers the function that takes it out again. */
export function registerSettingsSection(id: SettingsSection, loader: SectionLoader): () => void {
  loaders.set(id, loader);
  return () => {
    if (loaders.get(id) === loader) loaders.delete(id);
  };
}

export function settingsSectionLoader(id: SettingsSection): SectionLoader | undefined {
  return loaders.get(id);
}
