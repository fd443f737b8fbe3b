export { configureDb, getDb, reopenDb } from './database';
export type { Db, DbHandle, Row, RunResult, SqlRunner } from './handle';
export { ArchiveUnreadableError, NotStoredError, TransactionEndedError } from './errors';
export { runMigrations, SCHEMA_VERSION } from './schema';
export * from './acquisitions';
export * from './campaigns';
export * from './chamberHeights';
export {
  isMigrationDone,
  markMigrationDone,
  readLegacyAcquisitions,
  runLegacyMigration,
  saveMigratedAcquisitions,
  transformLegacyAcquisition,
  type LegacyAcquisition,
} from './legacy';
export { MigrationGate } from './MigrationGate';
