import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { catalogues, flatten } from "../src/i18n/i18n";
import { StorageKeys } from "../src/lib/storage";

const STORAGE_KEYS = new Set(Object.values(StorageKeys) as string[]);

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? sources(path) : /\.tsx?$/.test(name) ? [path] : [];
  });
}

// A key the catalogue lacks would show itself to the user: every literal key the code looks up must exist.
describe("catalogue keys used by the code", () => {
  it("all exist", () => {
    const known = flatten(catalogues.en);
    const missing: string[] = [];
    for (const file of sources(join(__dirname, "../src"))) {
      const text = readFileSync(file, "utf8");
      for (const m of text.matchAll(/\b(?:t|translate|rich)\(\s*"([a-zA-Z][\w]*(?:\.[\w]+)+)"/g)) {
        if (!known.has(m[1])) missing.push(`${file.split("/src/")[1]}: ${m[1]}`);
      }
      // Rules hand keys to views as values (a name's problem, a field's message).
      for (const m of text.matchAll(/"((?:config|keys|hosts|diag|logs|terminal)\.[A-Za-z][\w]*(?:\.[\w]+)+)"/g)) {
        if (!known.has(m[1]) && !STORAGE_KEYS.has(m[1])) missing.push(`${file.split("/src/")[1]}: ${m[1]}`);
      }
    }
    expect(missing).toEqual([]);
  });
});
