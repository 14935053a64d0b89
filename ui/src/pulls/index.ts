/** What the pull-requests area offers other areas: a project's pull-request chip and its pulls. */
export { pullChipState, pullChipText, useProjectPulls, type ProjectPull } from "./projectPulls";
/** The code-host commands, for an area that asks about pull requests in its own screens. */
export { pullsClient } from "./client";
