// The page's side of the self-updater: asks the host to check, download and install, and to restart.
import { hostInvoke, hostListen, isDesktopHost } from '../bridge/host';
import {
  PROCESS_RESTART,
  UPDATER_CHECK,
  UPDATER_DOWNLOAD_AND_INSTALL,
  UPDATER_PROGRESS_EVENT,
  type HostProgressEvent,
  type HostUpdate,
} from './commands';
import type { UpdateInfo, UpdateProgress } from './types';

export const NO_UPDATE_TO_INSTALL = 'No update available to install';

/** The host's handle of the update the last check found; null before one was found or after a check found none. */
let lastFound: number | null = null;

/** The running download's event handler; the progress listener is installed once and feeds it. */
let running: { rid: number; onEvent: (e: HostProgressEvent) => void } | null = null;
let progressListener: Promise<unknown> | null = null;

function listenForProgress(): Promise<unknown> {
  progressListener ??= hostListen<HostProgressEvent>(UPDATER_PROGRESS_EVENT, ({ payload }) => {
    if (running && payload?.rid === running.rid) running.onEvent(payload);
  }).catch((err: unknown) => {
    progressListener = null;
    throw err;
  });
  return progressListener;
}

export function isUpdaterAvailable(): boolean {
  return isDesktopHost();
}

/** Asks the host whether a newer version is offered; null when none is (or outside the desktop host). */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  if (!isUpdaterAvailable()) return null;
  const update = await hostInvoke<HostUpdate | null>(UPDATER_CHECK, {});
  if (!update) {
    lastFound = null;
    return null;
  }
  lastFound = update.rid;
  return {
    version: update.version,
    currentVersion: update.currentVersion,
    notes: update.body ?? null,
    date: update.date ?? null,
  };
}

/**
 * Downloads and installs the update the last check found, reporting progress as it goes. Resolves when the
 * host's installer returned to the page; rejects with the host's text.
 */
export async function downloadAndInstallUpdate(onProgress?: (progress: UpdateProgress) => void): Promise<void> {
  const rid = lastFound;
  if (rid === null) throw new Error(NO_UPDATE_TO_INSTALL);
  await listenForProgress();
  let downloaded = 0;
  let total: number | null = null;
  const report = () => onProgress?.({ downloaded, total });
  running = {
    rid,
    onEvent: (e) => {
      if (e.event === 'Started') {
        total = e.data?.contentLength ?? null;
      } else if (e.event === 'Progress') {
        downloaded += e.data.chunkLength;
      }
      report();
    },
  };
  try {
    await hostInvoke(UPDATER_DOWNLOAD_AND_INSTALL, { rid });
  } finally {
    running = null;
  }
}

/** Asks the host to restart the application. */
export async function relaunchApp(): Promise<void> {
  await hostInvoke(PROCESS_RESTART, {});
}
