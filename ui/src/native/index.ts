/**
 * The interface's one client of the native back end. Other areas import from
 * here only, never from ./shell directly.
 */
export { inDesktopShell, invokeCommand, loadedCore as loadedShellCore } from "./invoke";
export { backend, currentWindowLabel, ensureBackend, setPreviewFactory, setPreviewLoader } from "./backend";
export { CommandError, isDatalessError, toCommandError } from "./errors";
export { broadcast, onBroadcast, type BroadcastHandler } from "./broadcast";
export {
  NOT_AVAILABLE_TEXT,
  deriveCaps,
  osFromPlatform,
  platformCaps,
  subscribePlatformCaps,
  usePlatformCaps,
  type PlatformCaps,
  type PlatformOs,
} from "./caps";
export { askEarly, takeEarly, type EarlyCommand } from "./early";
export { systemTempDir } from "./tempDir";
export { COMMAND_AREA, COMMAND_ARGS, COMMAND_TABLE, isCommandName, type CommandArea, type CommandName } from "./commands";
export { loadCore as loadShellCore, loadEvent as loadShellEvents, loadWindow as loadShellWindow } from "./modules";
export type * from "./types";
