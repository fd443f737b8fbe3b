// A remembered device in localStorage: one JSON object with a text identifier and a text name. Remembering is a
// convenience: storage that cannot be read or written leaves the device unremembered, never an error.

export type SavedDevice<K extends string> = { [P in K]: string } & { name: string };

/** The device stored under `key`, or null when there is none or it is not an object with text `idField` and `name`. */
export function readSavedDevice<K extends string>(key: string, idField: K): SavedDevice<K> | null {
  try {
    const text = localStorage.getItem(key);
    if (text === null) return null;
    const value: unknown = JSON.parse(text);
    if (typeof value !== 'object' || value === null) return null;
    const fields = value as Record<string, unknown>;
    const id = fields[idField];
    const name = fields.name;
    return typeof id === 'string' && typeof name === 'string' ? ({ [idField]: id, name } as SavedDevice<K>) : null;
  } catch {
    return null;
  }
}

export function writeSavedDevice(key: string, device: object): void {
  try {
    localStorage.setItem(key, JSON.stringify(device));
  } catch {
    // Not remembered: the device is chosen again next time.
  }
}

export function removeSavedDevice(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing more to undo.
  }
}
