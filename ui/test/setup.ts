import 'fake-indexeddb/auto';
import { Blob as NodeBlob } from 'node:buffer';
import { configure } from '@testing-library/react';

// The database image is stored as a Blob. Fake IndexedDB copies values with Node's structured clone, which
// knows Node's own Blob only: the page environment's Blob would be stored as an empty object.
globalThis.Blob = NodeBlob as unknown as typeof Blob;

// Waits for the screen stay bounded, with room for a loaded machine (building a workbook, opening SQLite).
configure({ asyncUtilTimeout: 5000 });
