import { describe, expect, it, test } from "vitest";
import { ATLASSIAN_TOKEN_PAGE, azureOrg, checkLine, detailLine, mutedText, tokenPage, displayName, errorMessage, healthBadge, oauthRedirectUri, oauthServer, probeLabel, probedHost, unsentMessage, validOAuthPort, type Account, type ForgeKind } from "./model";

const base: Account = { id: "gl-00000001", kind: "gitlab", host: "gitlab.com", login: "alice", authMethod: "pat", readOnly: false, scopes: [], health: "ok" };

describe("code hosting settings", () => {
  it("names accounts by server path, organisation or host", () => {
    expect(displayName({ host: "bbdc.test", basePath: "/bitbucket", org: "x" })).toBe("bbdc.test/bitbucket");
    expect(displayName({ host: "dev.azure.com", org: "contoso" })).toBe("dev.azure.com/contoso");
    expect(displayName({ host: "gitlab.com" })).toBe("gitlab.com");
    // An organisation that is present names the account even when it is empty.
    expect(displayName({ host: "dev.azure.com", org: "" })).toBe("dev.azure.com/");
  });

  it("describes the sign-in under the name", () => {
    expect(detailLine(base)).toBe("@alice · token");
    expect(detailLine({ ...base, authUser: "a@b.c", readOnly: true, scopes: ["read_api", "read_user"] })).toBe("@alice (a@b.c) · token · read-only · read_api, read_user");
    expect(detailLine({ ...base, authMethod: "ghCli" })).toBe("@alice · GitHub CLI");
  });

  it("badges health", () => {
    expect([healthBadge("ok"), healthBadge("reauth"), healthBadge("unknown"), healthBadge("")]).toEqual(["Connected", "Re-auth needed", "Unknown", "Unknown"]);
  });

  test.each([
    [{ health: "ok", login: "alice" }, "gitlab.com: connected as alice"],
    [{ health: "reauth", login: "alice" }, "gitlab.com: sign-in needs to be renewed"],
    // A host that did not answer leaves the sign-in as it was: no call to renew it.
    [{ health: "unknown", login: "alice" }, "gitlab.com: the sign-in could not be checked now; try again later"],
    [null, "gitlab.com: sign-in needs to be renewed"],
  ])("says what a check found (%o)", (checked, line) => {
    expect(checkLine("gitlab.com", checked)).toBe(line);
  });

  it("counts unsent comments in the disconnect question", () => {
    expect(unsentMessage(1)).toBe("1 unsent review comment saved on this computer for this account is deleted too. Send or copy it first to keep it.");
    expect(unsentMessage(3)).toBe("3 unsent review comments saved on this computer for this account are deleted too. Send or copy them first to keep them.");
    expect(unsentMessage(null)).toBe("Unsent review comments saved on this computer for this account are deleted too.");
  });

  it.each([
    ["Fabrikam", "fabrikam"],
    ["https://dev.azure.com/Contoso/Project", "contoso"],
    ["contoso.visualstudio.com", "contoso"],
    ["https://git.example.com/fabrikam", null],
    // Only the name, its cloud address or its older address: no account name before "@", and
    // no scheme but https.
    ["https://alice@dev.azure.com/Contoso/Project/_git/repo", null],
    ["alice@contoso", null],
    ["ssh://dev.azure.com/contoso", null],
    ["ftp://contoso.visualstudio.com", null],
    ["dev.azure.com/contoso//", "contoso"],
    ["  https://dev.azure.com/contoso/project/_git/repo  ", "contoso"],
    ["contoso:1", null],
    ["my-org-1", "my-org-1"],
    ["a".repeat(50), "a".repeat(50)],
    // Only a leading "https://" as written is dropped; another spelling stays in the text,
    // whose ":" then makes it no organisation.
    ["HTTPS://dev.azure.com/Contoso", null],
    ["Https://contoso.visualstudio.com", null],
    ["https://contoso.visualstudio.com/Project", "contoso"],
    ["CONTOSO.visualstudio.com/", "contoso"],
    ["http://dev.azure.com/contoso", null],
    ["a.b.visualstudio.com", null],
    ["dev.azure.com/", null],
    [".visualstudio.com", null],
    ["-bad", null],
    ["a".repeat(51), null],
  ])("reads the Azure organisation in %s", (typed, want) => {
    expect(azureOrg(typed)).toBe(want);
  });

  it("drops the kind's prefix of an error", () => {
    expect(errorMessage("auth:the token was not accepted")).toBe("the token was not accepted");
    expect(errorMessage(new Error("bad:the token looks malformed"))).toBe("the token looks malformed");
  });
});

describe("probed servers", () => {
  it("names the flavour and version and stores the API base's host", () => {
    expect(probeLabel("gitea", { apiBase: "https://git.example.com/api/v1", version: "8.0.1+gitea-1.22", deviceFlow: false, flavor: "forgejo" })).toBe("Forgejo 8.0.1");
    expect(probeLabel("bitbucket-dc", { apiBase: "https://bb.example.com/bitbucket/rest/api/latest", version: "8.19.1", deviceFlow: false })).toBe("Bitbucket Data Center 8.19.1");
    expect(probeLabel("gitlab", { apiBase: "http://localhost:8080/api/v4", deviceFlow: false })).toBeNull();
  });

  it.each<[ForgeKind, string, string]>([
    ["bitbucket-dc", "https://bb.example.com/bitbucket/rest/api/latest", "bb.example.com/bitbucket"],
    ["bitbucket-dc", "https://bb.example.com/rest/api/latest", "bb.example.com"],
    ["gitlab", "http://localhost:8080/api/v4", "localhost:8080"],
    ["gitea", "https://git.example.com/api/v1", "git.example.com"],
    ["github", "https://ghe.example.com/api/v3", "ghe.example.com"],
    ["github", "http://127.0.0.1:8443/api/v3", "127.0.0.1:8443"],
    // GitHub's own API hosts store the host the API base was made from: the back end makes
    // "https://api.github.com/api/v3" of a stored "api.github.com".
    ["github", "https://api.github.com", "github.com"],
    ["github", "https://api.acme.ghe.com", "acme.ghe.com"],
    ["github", "https://api.github.com/", "github.com"],
    // Not a GitHub API host: the API base's host as it stands.
    ["gitlab", "https://api.gitlab.example/api/v4", "api.gitlab.example"],
    ["gitea", "https://api.example.com/api/v1", "api.example.com"],
    ["github", "https://api.example.com/api/v3", "api.example.com"],
  ])("stores %s's probed %s as %s", (kind, apiBase, host) => {
    expect(probedHost(kind, { apiBase, deviceFlow: false })).toBe(host);
  });
});

describe("the OAuth form", () => {
  it("normalises the server and checks the fixed port", () => {
    expect(oauthServer("  HTTPS://Git.Example.com/ ")).toBe("git.example.com");
    expect(oauthServer("")).toBe("gitea.com");
    expect(validOAuthPort("80")).toBe(false);
    expect(validOAuthPort("70000")).toBe(false);
    expect(validOAuthPort("1024")).toBe(true);
    expect(oauthRedirectUri("53682")).toBe("http://127.0.0.1:53682/callback");
    expect(oauthRedirectUri(null)).toBe("http://127.0.0.1/callback");
  });
});

describe("the token page a kind's help links to", () => {
  test.each([
    ["gitea", "", "https://gitea.com/user/settings/applications"],
    ["gitea", "https://Git.Example.com/", "https://git.example.com/user/settings/applications"],
    ["gitea", "me@evil.example", null],
    ["azure", "Fabrikam", "https://dev.azure.com/fabrikam/_usersSettings/tokens"],
    ["azure", "https://evil.example/x", null],
    ["bitbucket", "", ATLASSIAN_TOKEN_PAGE],
    ["bitbucket-dc", "bitbucket.corp.example", null],
    ["bitbucket-dc", "http://Bitbucket.Corp.Example:7990/bitbucket/", null],
    ["bitbucket-dc", "", null],
    ["bitbucket-dc", "me@evil.example", null],
    ["bitbucket-dc", "bb.example/../evil", null],
    ["bitbucket-dc", "bb.example/x?y=1", null],
    ["bitbucket-dc", "javascript:alert(1)", null],
    ["azure-server", "https://ado.corp.example/tfs/DefaultCollection", null],
    ["azure-server", "ado.corp.example/My Collection", null],
    ["azure-server", "evil.example\\@ado.corp", null],
    ["github", "", null],
  ] as const)("%s with %j", (kind, typed, page) => {
    expect(tokenPage(kind, typed)).toBe(page);
  });

  test("the muted count reads as a sentence", () => {
    expect([mutedText(1), mutedText(3)]).toEqual(["1 muted pull request", "3 muted pull requests"]);
  });
});
