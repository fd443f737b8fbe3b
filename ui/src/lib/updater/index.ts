export { isUpdaterAvailable, checkForUpdate, downloadAndInstallUpdate, relaunchApp, NO_UPDATE_TO_INSTALL } from './bridge';
export { useUpdaterStore, failureText, type UpdaterState } from './store';
export type { UpdateInfo, UpdateProgress, UpdaterStatus } from './types';
export * from './commands';
