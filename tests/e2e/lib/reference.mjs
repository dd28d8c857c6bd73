// Locating the reference files (MCP schemas, MLS vectors) that tests read in
// place. A missing file fails the test under CI=true and skips it otherwise.

import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export const sourceDir = process.env.QUV_SOURCE_DIR || path.resolve(here, '..', '..', '..');

// QUV_REFERENCE_DIR from the environment wins over the configured folder,
// which ctest passes as QUV_REFERENCE_DIR_DEFAULT.
export function referenceDir() {
  return process.env.QUV_REFERENCE_DIR || process.env.QUV_REFERENCE_DIR_DEFAULT ||
    path.resolve(sourceDir, '..', 'shared', 'reference');
}

export function isCI() {
  return process.env.CI === 'true';
}

// Returns the absolute path of a reference file, or null when it is missing.
// Missing under CI=true: throws. Missing otherwise: marks the test t as
// skipped (when given) with a message that names the file.
export function needReference(t, relPath) {
  const p = path.join(referenceDir(), relPath);
  if (existsSync(p)) return p;
  const msg = `reference file ${relPath} not found under ${referenceDir()} (set QUV_REFERENCE_DIR)`;
  if (isCI()) throw new Error(msg);
  if (t) t.skip(msg);
  return null;
}
