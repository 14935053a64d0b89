// Commands of a window: the registry, the palette's search, the keyboard
// layer's pure rules and the ground the agents' actions stand on.

export * from "./registry";
export * from "./fuzzy";
export * from "./keys";
export * from "./hooks";
export * from "./actionErrors";
export * from "./menu";
export { CloseIcon, FolderMinusIcon, LayersIcon, PlusIcon } from "./icons";
export { pickProjectForView, projectWorkspaceItems, type ProjectWorkspaceOptions } from "./viewMenus";
