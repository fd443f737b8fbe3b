import initSqlJs, { type SqlJsStatic } from 'sql.js';

export type EngineLoader = () => Promise<SqlJsStatic>;

/** The path the page serves the SQLite WebAssembly binary from. */
export const SQL_WASM_URL = '/sql-wasm.wasm';

/** Loads the WebAssembly build of SQLite, fetching its binary from the page's own assets. */
export const loadBrowserEngine: EngineLoader = () => initSqlJs({ locateFile: () => SQL_WASM_URL });
