// Mail data never reaches markup outside the body renderer: no view writes HTML from a string.
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { expect, it } from "vitest";

const sourceRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const full = path.join(folder, name);
    if (statSync(full).isDirectory()) return sources(full);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [full] : [];
  });
}

it("no interface source writes HTML from a string", () => {
  const offenders = sources(sourceRoot).filter((file) =>
    /\binnerHTML\b|\bouterHTML\b|dangerouslySetInnerHTML|insertAdjacentHTML|document\.write\b/.test(readFileSync(file, "utf8")),
  );
  expect(offenders.map((file) => path.relative(sourceRoot, file))).toEqual([]);
});
