import { vi } from 'vitest';

/**
 * Stands in for the operator at the file chooser: each time the page opens one, `answer` decides what happens
 * (pick a file, cancel, or just return to the window). Gives the inputs opened, to check they are removed.
 */
export function operatorAtChooser(answer: (input: HTMLInputElement) => void) {
  const opened: HTMLInputElement[] = [];
  vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(function (this: HTMLInputElement) {
    if (this.type !== 'file') return;
    opened.push(this);
    answer(this);
  });
  return opened;
}

export function pick(input: HTMLInputElement, bytes: Uint8Array, name = 'backup.sluicedb') {
  const file = new File([bytes as BlobPart], name);
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  input.dispatchEvent(new Event('change'));
}

/** Catches the downloads the page offers: name, type and bytes of each. */
export function catchDownloads() {
  const blobs = new Map<string, Blob>();
  let serial = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    const url = `blob:test/${serial++}`;
    blobs.set(url, blob as Blob);
    return url;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
  const downloads: Array<{ name: string; type: string; bytes: () => Promise<Uint8Array> }> = [];
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    const blob = blobs.get(this.href)!;
    downloads.push({ name: this.download, type: blob.type, bytes: async () => new Uint8Array(await blob.arrayBuffer()) });
  });
  return downloads;
}
