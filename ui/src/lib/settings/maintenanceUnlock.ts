// The Maintenance screen's unlock password: a setting of the build (VITE_SLUICE_MAINTENANCE_PASSWORD), with
// the delivered configuration's 12-character text when the build sets none.

export const DELIVERED_MAINTENANCE_PASSWORD = 'Sluice-M4int';

export function maintenancePassword(): string {
  return (import.meta.env.VITE_SLUICE_MAINTENANCE_PASSWORD as string | undefined) || DELIVERED_MAINTENANCE_PASSWORD;
}

/** Exact equality, letter case included. */
export function isMaintenancePassword(typed: string): boolean {
  return typed === maintenancePassword();
}
