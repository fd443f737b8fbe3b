import initSqlJs, { type SqlJsConfig, type SqlJsStatic } from 'sql.js';

export type EngineLoader = () => Promise<SqlJsStatic>;

/** The path the page serves the SQLite WebAssembly binary from. */
export const SQL_WASM_URL = '/sql-wasm.wasm';

/**
 * A text decoder that keeps a leading U+FEFF. The engine makes its one decoder of UTF-8 text as it starts;
 * the default decoder would drop a U+FEFF at the start of every text it reads back, so that a site stored
 * as "\ufeffsite" would read back as "site".
 */
class BomKeepingDecoder extends TextDecoder {
  constructor(label?: string, options?: TextDecoderOptions) {
    super(label, { ...options, ignoreBOM: true });
  }
}

/** Starts the engine with `config`; the texts it reads back are exactly those it was given. */
export function loadEngine(config: SqlJsConfig): Promise<SqlJsStatic> {
  const standard = globalThis.TextDecoder;
  globalThis.TextDecoder = BomKeepingDecoder;
  try {
    return initSqlJs(config); // the engine takes its decoder before this returns
  } finally {
    globalThis.TextDecoder = standard;
  }
}

/**
 * Loads the WebAssembly build of SQLite, fetching its binary from the page's own assets first. A fetch cut
 * off (the page reloads while it starts) rejects this load alone, so the open that waits for it fails as an
 * answer; left to the engine, the fetch would abort the engine inside promises nobody can catch.
 */
export const loadBrowserEngine: EngineLoader = async () => {
  const response = await fetch(SQL_WASM_URL);
  if (!response.ok) throw new Error(`the database engine could not be loaded: ${SQL_WASM_URL} answered ${response.status}`);
  return loadEngine({ wasmBinary: await response.arrayBuffer() });
};
