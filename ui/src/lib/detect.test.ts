import { describe, expect, it } from "vitest";
import { EXTENSIONS, guessByName, isGeneratedPath, languageFromContent, languageFromModeline, languageFromShebang, languageOf, resolveFileLanguage } from "./detect";

describe("language by name", () => {
  it.each([
    ["Dockerfile.dev", "docker"],
    ["dockerfile", "docker"],
    ["x.dockerfile", "docker"],
    ["tsconfig.base.json", "jsonc"],
    ["tsconfig.json", "jsonc"],
    ["src/foo.h.in", "c"],
    ["types.d.ts", "typescript"],
    [".bashrc", "shellscript"],
    ["a/b/main.cpp", "cpp"],
    ["view.m", "objective-c"],
    ["x.JSON", "json"],
    ["notebook.ipynb", "json"],
    ["prod.env", "dotenv"],
    [".env.local", "dotenv"],
    [".env.whatever", "dotenv"],
    ["CMakeLists.txt", "cmake"],
    ["cmakelists.txt", "cmake"],
    ["Makefile", "make"],
    ["Cargo.lock", "toml"],
    ["yarn.lock", "yaml"],
    ["readme.txt", "text"],
    ["icon.svg", "xml"],
    ["main.go", "go"],
    ["lib.rs", "rust"],
    ["App.tsx", "tsx"],
    ["script.py", "python"],
    ["run", null],
    ["", null],
    ["dir/", null],
  ])("%s → %s", (path, lang) => {
    expect(guessByName(path)).toBe(lang);
  });

  it("falls back to text", () => {
    expect(languageOf("notes")).toBe("text");
  });
});

describe("extension table", () => {
  it("holds 198 languages and 825 extensions, none in two languages", () => {
    expect(EXTENSIONS.length).toBe(198);
    const all = EXTENSIONS.flatMap(([, list]) => list.split(" "));
    expect(all.length).toBe(825);
    expect(new Set(all).size).toBe(825);
    expect(all.every((e) => e !== "" && e === e.toLowerCase() && !e.startsWith("."))).toBe(true);
  });

  it.each([
    ["build.gradle", "groovy"],
    ["foo.litcoffee", "coffee"],
    ["shader.rgen", "glsl"],
    ["App.tmLanguage", "xml"],
    ["pkg.ebuild", "shellscript"],
  ])("%s → %s", (path, lang) => {
    expect(guessByName(path)).toBe(lang);
  });
});

describe("language by first line", () => {
  it.each([
    ["#!/usr/bin/env -S node --flag", "javascript"],
    ["#!/usr/bin/env FOO=1 python3", "python"],
    ["#!/usr/bin/env -u HOME bash", "shellscript"],
    ["#!/usr/bin/python3.12", "python"],
    ["#!/usr/local/bin/node18", "javascript"],
    ["#! /bin/sh -e", "shellscript"],
    // Options come before assignments: after one, a hyphen word is taken as the program.
    ["#!/usr/bin/env FOO=1 -S node", null],
    ["#!/usr/bin/env -S FOO=1 BAR_2=x node", "javascript"],
    ["#!/usr/bin/env", null],
    ["# not a shebang", null],
    ["#!/usr/bin/unknownthing", null],
  ])("%s → %s", (line, lang) => {
    expect(languageFromShebang(line)).toBe(lang);
  });
});

describe("language by mode line", () => {
  it.each([
    ["# vim: set ft=yaml:", "yaml"],
    ["// vi: syntax=python", "python"],
    ["/* ex: filetype=sh */", "shellscript"],
    ["# -*- mode: ruby -*-", "ruby"],
    ["; -*- Lisp -*-", "common-lisp"],
    ["# -*- coding: utf-8; mode: Python -*-", "python"],
    // Names the highlighter knows by another name.
    ["# vim: ft=golang", "go"],
    ["// -*- mode: kt -*-", "kotlin"],
    ["// vim: ft=protobuf", "proto"],
    ["<!-- vim: ft=htm -->", "html"],
    ["# vim: ft=tf", "terraform"],
    // Through the interpreter table when the highlighter has no such name.
    ["// -*- mode: js2 -*-", "javascript"],
    ["# vim: ft=nonsense", null],
    ["plain text", null],
    // The markers are matched as plain text, wherever they stand.
    ["#vim:ft=yaml", "yaml"],
    ["x=1 # gvim: ft=python", "python"],
    ["index: shift=ruby", "ruby"],
    ["# vim: set noexpandtab nosyntax=python", "python"],
    ["ft=yaml without a marker", null],
  ])("%s → %s", (line, lang) => {
    expect(languageFromModeline(line)).toBe(lang);
  });
});

describe("language by content", () => {
  it.each([
    ['<?xml version="1.0"?><a/>', "xml"],
    ["\uFEFF  <svg xmlns='x'></svg>", "xml"],
    ["<!DOCTYPE html><p>", "html"],
    ["<html lang=en>", "html"],
    // Plain prefixes, case ignored.
    ["<htmlx>", "html"],
    ["<HTML>", "html"],
    ["  <!doctype HTML>", "html"],
    ["<!DOCTYPE  html>", null],
    ["<!doctype\thtml>", null],
    ["<!doctype svg>", null],
    ['{"a": 1}', "json"],
    ["[1, 2]", "json"],
    ["{not json", null],
    ["hello", null],
  ])("%j → %s", (head, lang) => {
    expect(languageFromContent(head)).toBe(lang);
  });

  it("takes a cut head that starts like an object as JSON", () => {
    const head = ('{"key": "' + "x".repeat(5000)).slice(0, 4096);
    expect(languageFromContent(head)).toBe("json");
    expect(languageFromContent(head.slice(0, 100))).toBeNull();
  });
});

describe("full resolution", () => {
  it.each([
    ["run", { firstLine: "#!/usr/bin/env -S node" }, undefined, "javascript"],
    ["config", { modeLine: "# vim: ft=yaml" }, undefined, "yaml"],
    ["notes", { head: "word" }, undefined, "text"],
    ["data", { head: ("{a" + " ".repeat(5000)).slice(0, 4096) }, undefined, "text"],
    ["data", { head: ('{"a": "' + "x".repeat(5000)).slice(0, 4096) }, undefined, "json"],
    ["data", { firstLine: "<?xml version='1.0'?>" }, undefined, "xml"],
    ["x.py", { firstLine: "#!/bin/bash" }, undefined, "python"],
    ["x.py", {}, "Shell", "shellscript"],
    ["x.py", {}, "klingon", "text"],
  ])("%s %j %s → %s", (path, probe, override, lang) => {
    expect(resolveFileLanguage(path, probe, override)).toBe(lang);
  });
});

describe("generated files", () => {
  it.each([
    ["bundle.min.js", true],
    ["app.css.map", true],
    ["schema.generated.ts", true],
    ["api.pb.go", true],
    ["msg_pb2.py", true],
    ["Cargo.lock", true],
    ["sub/package-lock.json", true],
    ["cargo.toml", false],
    ["main.js", false],
  ])("%s → %s", (path, generated) => {
    expect(isGeneratedPath(path)).toBe(generated);
  });
});
