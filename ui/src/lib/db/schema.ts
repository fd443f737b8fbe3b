import type { SqlRunner, Transactional } from './handle';

export const SCHEMA_VERSION = 4;

/** Columns added after the first version; each is added whenever `table_info` does not list it. */
const LATE_COLUMNS = ['geo_stats', 'campaign_id', 'etrex_fix'] as const;
type LateColumn = (typeof LATE_COLUMNS)[number];

const CREATE_V1 = [
  `CREATE TABLE IF NOT EXISTS acquisitions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp INTEGER NOT NULL,
    site TEXT NOT NULL,
    sampling_point TEXT NOT NULL,
    note TEXT NOT NULL DEFAULT '',
    latitude REAL NOT NULL DEFAULT 0,
    longitude REAL NOT NULL DEFAULT 0,
    elevation REAL NOT NULL DEFAULT 0,
    device_name TEXT NOT NULL DEFAULT '',
    ac_height REAL NOT NULL DEFAULT 0,
    dimensions TEXT NOT NULL DEFAULT '[]',
    data TEXT NOT NULL DEFAULT '{}',
    gps_points TEXT NOT NULL DEFAULT '[]',
    regressions TEXT NOT NULL DEFAULT '{}',
    range_start TEXT NOT NULL DEFAULT '{}',
    range_end TEXT NOT NULL DEFAULT '{}',
    ac_temperatures TEXT NOT NULL DEFAULT '[]',
    ac_pressures TEXT NOT NULL DEFAULT '[]'
  )`,
  'CREATE INDEX IF NOT EXISTS idx_acq_timestamp ON acquisitions (timestamp)',
  'CREATE INDEX IF NOT EXISTS idx_acq_site ON acquisitions (site)',
  'CREATE INDEX IF NOT EXISTS idx_acq_site_ts ON acquisitions (site, timestamp)',
  `CREATE TABLE IF NOT EXISTS hcs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    label TEXT NOT NULL,
    value REAL NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS campaigns (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    operator TEXT NOT NULL DEFAULT '',
    site TEXT NOT NULL DEFAULT '',
    notes TEXT NOT NULL DEFAULT '',
    start_date INTEGER NOT NULL,
    end_date INTEGER,
    status TEXT NOT NULL DEFAULT 'draft',
    params TEXT NOT NULL DEFAULT '{}',
    points TEXT NOT NULL DEFAULT '[]'
  )`,
];

async function acquisitionColumns(db: SqlRunner): Promise<Set<string>> {
  const rows = await db.getAllAsync<{ name: string }>('PRAGMA table_info(acquisitions)');
  return new Set(rows.map((r) => r.name));
}

async function addColumnIfMissing(db: SqlRunner, column: LateColumn): Promise<boolean> {
  if ((await acquisitionColumns(db)).has(column)) return false;
  await db.runAsync(`ALTER TABLE acquisitions ADD COLUMN ${column} TEXT DEFAULT NULL`);
  return true;
}

/** Migration n brings a database from version n-1 to n. */
const MIGRATIONS: ReadonlyArray<(db: SqlRunner) => Promise<void>> = [
  async (db) => {
    for (const sql of CREATE_V1) await db.runAsync(sql);
  },
  async (db) => {
    await addColumnIfMissing(db, 'geo_stats');
  },
  async (db) => {
    await addColumnIfMissing(db, 'campaign_id');
    await db.runAsync('CREATE INDEX IF NOT EXISTS idx_acq_campaign ON acquisitions (campaign_id)');
  },
  async (db) => {
    await addColumnIfMissing(db, 'etrex_fix');
  },
];

export interface MigrationReport {
  fromVersion: number;
  /** the migration numbers that ran, in order */
  applied: number[];
  /** late columns added by the final check */
  addedColumns: LateColumn[];
}

async function userVersion(db: SqlRunner): Promise<number> {
  const row = await db.getFirstAsync<{ user_version: number }>('PRAGMA user_version');
  return Number(row?.user_version ?? 0);
}

/**
 * Brings the schema up to `SCHEMA_VERSION`, then makes sure every late column exists whatever the version
 * says. All of it runs in one transaction, saved once; a database already up to date is left untouched.
 */
export async function runMigrations(db: Transactional): Promise<MigrationReport> {
  const fromVersion = await userVersion(db);
  const report: MigrationReport = { fromVersion, applied: [], addedColumns: [] };
  const columns = fromVersion >= SCHEMA_VERSION ? await acquisitionColumns(db) : new Set<string>();
  const upToDate = fromVersion >= SCHEMA_VERSION && LATE_COLUMNS.every((c) => columns.has(c));
  if (upToDate) return report;

  await db.withTransactionAsync(async (tx) => {
    for (let v = fromVersion + 1; v <= SCHEMA_VERSION; v++) {
      await MIGRATIONS[v - 1](tx);
      report.applied.push(v);
    }
    if (fromVersion < SCHEMA_VERSION) await tx.runAsync(`PRAGMA user_version = ${SCHEMA_VERSION}`);
    for (const column of LATE_COLUMNS) {
      if (await addColumnIfMissing(tx, column)) report.addedColumns.push(column);
    }
  });
  return report;
}
