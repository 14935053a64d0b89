/** The web apps' registry ids: "web:" and the app's id. */
export const WEB_PREFIX = "web:";

export const regId = (id: string) => WEB_PREFIX + id;
export const appIdOf = (registryId: string) => (registryId.startsWith(WEB_PREFIX) ? registryId.slice(WEB_PREFIX.length) : null);
