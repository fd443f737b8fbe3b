// The host's updater and process service commands, and the shapes they speak. Kept in one place so the page
// follows the host's updater if its answers change (README.md describes them).

export const UPDATER_CHECK = 'plugin:updater|check';
export const UPDATER_DOWNLOAD_AND_INSTALL = 'plugin:updater|download_and_install';
export const PROCESS_RESTART = 'plugin:process|restart';

/** The event on which the host reports the progress of a download. */
export const UPDATER_PROGRESS_EVENT = 'updater://progress';

/** What "check" answers when the server offers a newer version; null when it does not. */
export interface HostUpdate {
  /** The host's handle of this update; installing names it. */
  rid: number;
  version: string;
  currentVersion: string;
  /** The manifest's release notes. */
  body?: string | null;
  date?: string | null;
}

/** One progress report of "download_and_install", tagged with the handle of the update it belongs to. */
export type HostProgressEvent =
  | { rid: number; event: 'Started'; data: { contentLength?: number | null } }
  | { rid: number; event: 'Progress'; data: { chunkLength: number } }
  | { rid: number; event: 'Finished' };
