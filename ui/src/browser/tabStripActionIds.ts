/** The tab strip's agent actions (agentTabActions.ts), by id: the catalogue loads them only for a call of one of these. */
export const TAB_STRIP_ACTION_IDS: readonly string[] = ["browser.batch", "browser.closedTabs", "browser.group", "browser.move", "browser.pin", "browser.reopen"];
