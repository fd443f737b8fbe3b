export interface UpdateInfo {
  version: string;
  /** The running version. */
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

export interface UpdateProgress {
  /** Bytes received so far. */
  downloaded: number;
  /** The package's length as announced by the server, null when unknown. */
  total: number | null;
}

export type UpdaterStatus = 'idle' | 'checking' | 'available' | 'upToDate' | 'downloading' | 'ready' | 'error';
