// The launcher embeds dist/ as it is: one start page, one script module and
// one style sheet with content-hashed names, and the pictures it asks for.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { DIST } from "./harness.mjs";

const files = (dir, base = dir) =>
  fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(path.join(dir, e.name), base) : [path.relative(base, path.join(dir, e.name))],
  );

describe("built page", () => {
  it("holds one start page, one script, one style sheet and the brand pictures", () => {
    const all = files(DIST).sort();
    const script = all.filter((f) => /^assets\/index-[A-Za-z0-9_-]{8}\.js$/.test(f));
    const sheet = all.filter((f) => /^assets\/index-[A-Za-z0-9_-]{8}\.css$/.test(f));
    assert.equal(script.length, 1, `scripts: ${all}`);
    assert.equal(sheet.length, 1, `style sheets: ${all}`);
    assert.deepEqual(all, ["brand/background.png", "brand/logo.png", "favicon.svg", "index.html", ...script, ...sheet].sort());
    const html = fs.readFileSync(path.join(DIST, "index.html"), "utf8");
    assert.match(html, /<html lang="en">/);
    assert.equal(html.match(/id="root"/g)?.length, 1);
    assert.ok(html.includes(`<script type="module" crossorigin src="/${script[0]}">`), html);
    assert.ok(html.includes(`href="/${sheet[0]}"`), html);
    assert.ok(html.includes('href="/favicon.svg"'), html);
  });
});
