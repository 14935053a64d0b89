/** Whether this page has loaded the terminal store, which it does with its first terminal. */
let loaded = false;

export function noteTerminalStoreLoaded(): void {
  loaded = true;
}

export function terminalStoreLoaded(): boolean {
  return loaded;
}
