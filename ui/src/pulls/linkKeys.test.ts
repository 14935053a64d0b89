import { describe, expect, test } from "vitest";
import { keyOfAddress } from "./linkKeys";

const accounts = [
  { kind: "github", host: "github.com" },
  { kind: "gitlab", host: "gitlab.example:8443" },
  { kind: "gitea", host: "codeberg.org" },
  { kind: "bitbucket", host: "bitbucket.org" },
  { kind: "azure", host: "dev.azure.com" },
  { kind: "bitbucket-dc", host: "bb.corp" },
];

describe("a pull request's web address to its key", () => {
  test.each([
    ["GitHub", "https://github.com/o/r/pull/7", { key: "github.com/o/r#7", below: false }],
    ["the host in any case, a trailing slash", "https://GitHub.com/o/r/pull/7/", { key: "github.com/o/r#7", below: false }],
    ["one of its pages", "https://github.com/o/r/pull/7/files", { key: "github.com/o/r#7", below: true }],
    ["a fragment", "https://github.com/o/r/pull/7#issuecomment-1", { key: "github.com/o/r#7", below: true }],
    ["a query", "https://github.com/o/r/pull/7?w=1", { key: "github.com/o/r#7", below: true }],
    ["GitLab with subgroups and a port", "https://gitlab.example:8443/g/sub/p/-/merge_requests/12", { key: "gitlab.example:8443/g/sub/p#12", below: false }],
    ["Gitea", "http://codeberg.org/o/r/pulls/3", { key: "codeberg.org/o/r#3", below: false }],
    ["Bitbucket, the project percent-decoded", "https://bitbucket.org/ws/my%2Drepo/pull-requests/5/overview", { key: "bitbucket.org/ws/my-repo#5", below: true }],
    ["another host", "https://example.com/o/r/pull/7", null],
    ["another kind's page on the host", "https://github.com/o/r/-/merge_requests/7", null],
    ["an issue", "https://github.com/o/r/issues/7", null],
    ["not the web", "ftp://github.com/o/r/pull/7", null],
    ["not an address", "github.com/o/r/pull/7", null],
    ["Azure DevOps never maps", "https://dev.azure.com/org/p/_git/r/pullrequest/4", null],
    ["nor Bitbucket Data Center", "https://bb.corp/projects/P/repos/r/pull-requests/4", null],
    ["a project that would hide the number", "https://bitbucket.org/ws/r%23x/pull-requests/5", null],
    ["a project with a blank", "https://bitbucket.org/ws/my%20repo/pull-requests/5", null],
    ["a path that climbs", "https://bitbucket.org/ws/%2E%2E/pull-requests/5", null],
  ])("%s", (_name, address, want) => expect(keyOfAddress(address, accounts)).toEqual(want));
});
