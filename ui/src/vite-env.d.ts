/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The firmware server's base URL (https). */
  readonly VITE_SLUICE_FIRMWARE_URL?: string;
  /** The Maintenance screen's unlock password. */
  readonly VITE_SLUICE_MAINTENANCE_PASSWORD?: string;
}
