// Files in and out of the page: the operator picks a file through a hidden file chooser, and bytes leave as a
// download that the web view places.
import { base64ToBytes } from './base64';

/** How long after the window regains focus a chosen file may still be reported. */
export const CHOOSER_FOCUS_GRACE_MS = 500;

/** Offers the bytes (or a file already made of them) to the operator as a downloaded file with this name and content type. */
export function offerDownload(bytes: Uint8Array | Blob, fileName: string, contentType: string): void {
  const blob = bytes instanceof Blob && bytes.type === contentType ? bytes : new Blob([bytes as BlobPart], { type: contentType });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    // The download has taken its copy once the click has been handled.
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
}

/** Decodes standard base64 and offers the bytes as a download. */
export async function saveBinaryFile(base64: string, fileName: string, contentType: string): Promise<true> {
  offerDownload(base64ToBytes(base64), fileName, contentType);
  return true;
}

/**
 * Lets the operator pick one file and gives its bytes, or null when the chooser is cancelled. Browsers do not
 * always report a cancellation, so a window that regains focus without a file chosen within 500 ms counts as one.
 */
export function readFileBytes(accept?: string): Promise<Uint8Array | null> {
  return new Promise((resolve, reject) => {
    const input = document.createElement('input');
    input.type = 'file';
    if (accept) input.accept = accept;
    input.style.display = 'none';
    let ended = false;
    let graceTimer: ReturnType<typeof setTimeout> | undefined;

    const end = () => {
      if (ended) return false;
      ended = true;
      clearTimeout(graceTimer);
      window.removeEventListener('focus', onFocus);
      input.remove();
      return true;
    };
    const onFocus = () => {
      clearTimeout(graceTimer);
      graceTimer = setTimeout(() => {
        if (!input.files?.length && end()) resolve(null);
      }, CHOOSER_FOCUS_GRACE_MS);
    };

    input.addEventListener('change', () => {
      const file = input.files?.[0];
      if (!end()) return;
      if (!file) {
        resolve(null);
        return;
      }
      file.arrayBuffer().then((buffer) => resolve(new Uint8Array(buffer)), reject);
    });
    input.addEventListener('cancel', () => {
      if (end()) resolve(null);
    });
    window.addEventListener('focus', onFocus);
    document.body.appendChild(input);
    input.click();
  });
}
