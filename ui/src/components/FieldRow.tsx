import type { ReactNode } from 'react';

/** Two children side by side with equal widths. */
export function FieldRow({ a, b }: { a?: ReactNode; b?: ReactNode }) {
  return (
    <div style={{ display: 'flex', gap: 12 }}>
      <div style={{ flex: 1, minWidth: 0 }}>{a}</div>
      <div style={{ flex: 1, minWidth: 0 }}>{b}</div>
    </div>
  );
}
