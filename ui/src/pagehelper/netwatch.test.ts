import { describe, expect, it } from "vitest";
import { redactText, redactUrl } from "./netwatch";

const JWT = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";

describe("page-side redaction of network records", () => {
  it.each([
    ["http://h/api?token=abc&x=1", "http://h/api?token=%28redacted%29&x=1"],
    ["http://h/cb?code=1#state=2", "http://h/cb?code=%28redacted%29#state=%28redacted%29"],
    ["https://u:pw@h/p", "https://u:redacted@h/p"],
    ["http://h/#top", "http://h/#top"],
  ])("redactUrl(%s)", (input, want) => {
    expect(redactUrl(input)).toBe(want);
  });

  it.each([
    ['{"user":"a","password":"x"}', '{"user":"a","password":"(redacted)"}'],
    ["user=a&pass=b", "user=a&pass=%28redacted%29"],
    ["code=1", "code=1"],
    [`plain ${JWT} text`, "plain (redacted) text"],
    [`{"list":["${JWT}"]}`, '{"list":["(redacted)"]}'],
  ])("redactText(%s)", (input, want) => {
    expect(redactText(input)).toBe(want);
  });
});
