import type { ReactNode } from 'react';
import { Icon } from '@/components';
import { Layer } from '@/components/layers';
import { useTheme } from '@/theme';
import { BACKDROP_COLOR } from '../save/DialogFrame';

/** A sheet over the screen, closed by pressing outside it. */
export function Sheet({ label, onClose, children }: { label: string; onClose: () => void; children: ReactNode }) {
  const theme = useTheme();
  return (
    <Layer name="screenDialog">
      <div
        data-testid="archive-sheet"
        onClick={(e) => {
          if (e.target === e.currentTarget) onClose();
        }}
        style={{ position: 'fixed', inset: 0, display: 'flex', alignItems: 'flex-end', justifyContent: 'center', background: BACKDROP_COLOR }}
      >
        <div
          role="dialog"
          aria-modal="true"
          aria-label={label}
          style={{
            width: 'min(480px, 100%)',
            maxHeight: '70vh',
            overflowY: 'auto',
            boxSizing: 'border-box',
            padding: 12,
            borderRadius: `${theme.borderRadius.lg}px ${theme.borderRadius.lg}px 0 0`,
            background: theme.colors.surface,
            color: theme.colors.text,
          }}
        >
          {children}
        </div>
      </div>
    </Layer>
  );
}

export interface PickerOption {
  key: string;
  label: string;
}

/** A list whose first row is the "all" choice (null), then the options; the current one carries a check. */
export function PickerSheet({
  label,
  allLabel,
  options,
  current,
  onPick,
  onClose,
}: {
  label: string;
  allLabel: string;
  options: readonly PickerOption[];
  current: string | null;
  onPick: (key: string | null) => void;
  onClose: () => void;
}) {
  const theme = useTheme();
  const row = (key: string | null, text: string) => (
    <button
      key={key ?? ''}
      type="button"
      role="option"
      aria-selected={current === key}
      onClick={() => onPick(key)}
      style={{
        display: 'flex',
        alignItems: 'center',
        width: '100%',
        gap: 8,
        padding: '12px 8px',
        border: 'none',
        borderBottom: `1px solid ${theme.colors.border}`,
        background: 'transparent',
        color: theme.colors.text,
        fontSize: 14,
        textAlign: 'left',
        cursor: 'pointer',
      }}
    >
      <span style={{ flex: 1 }}>{text}</span>
      {current === key ? <Icon name="check" size={16} color={theme.accent} /> : null}
    </button>
  );
  return (
    <Sheet label={label} onClose={onClose}>
      <div role="listbox" aria-label={label}>
        {row(null, allLabel)}
        {options.map((o) => row(o.key, o.label))}
      </div>
    </Sheet>
  );
}
