import 'fake-indexeddb/auto';
import { configure } from '@testing-library/react';

// Waits for the screen stay bounded, with room for a loaded machine (building a workbook, opening SQLite).
configure({ asyncUtilTimeout: 5000 });
