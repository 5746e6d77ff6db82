/** One thing the health check found. */
export interface Finding {
  kind: 'missing-strict' | 'var' | 'duplicate-function';
  /** The function's name for `duplicate-function`, otherwise null. */
  name: string | null;
  /** The source line (from 1) that causes the finding. */
  line: number;
}

/** The health check of one file. */
export interface FileReport {
  /** `-` for code passed to `minify`. */
  source: string;
  /** `-` for code returned by `minify`. */
  target: string;
  bytesIn: number;
  bytesOut: number;
  /** Why the file failed, or null. */
  error: string | null;
  /** Null when the source could not be read. */
  findings: Finding[] | null;
}

/** The health check as `brevex --report=json` prints it. */
export interface Report {
  files: FileReport[];
}

/** A source map, revision 3. */
export interface SourceMap {
  version: 3;
  file?: string;
  sources: string[];
  sourcesContent?: (string | null)[];
  names: string[];
  mappings: string;
}

export interface MinifyOptions {
  /** Also return the source map of the result. */
  sourceMap?: boolean;
}

export interface MinifyResult {
  code: string;
  /** With `sourceMap`, `bytesOut` also counts the line that held the map. */
  report: Report;
  /** Present when `sourceMap` was asked for. */
  map?: SourceMap;
}

export interface MinifyFileOptions {
  /**
   * `true` writes `TARGET.map` beside the target; `'inline'` puts the map in
   * the target as a data URL.
   */
  sourceMap?: boolean | 'inline';
}

/** The error a failed call rejects with. */
export interface BrevexError extends Error {
  /** brevex's exit status: 1 for a file that could not be read or written. */
  status: number | null;
  /** The signal that ended brevex, if one did. */
  signal: string | null;
  /** What brevex wrote to standard error. */
  stderr: string;
  /** The health check, when brevex printed one. */
  report?: Report;
}

/** Minifies JavaScript held in memory. */
export function minify(code: string | Uint8Array, options?: MinifyOptions): Promise<MinifyResult>;

/**
 * Minifies the file `source` into `target`, as `brevex source target` does,
 * and resolves to the health check. Rejects with a {@link BrevexError}.
 */
export function minifyFile(source: string, target: string, options?: MinifyFileOptions): Promise<Report>;
