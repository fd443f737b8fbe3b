// The device screens' dialogs: a dimmed backdrop with a centred sheet, in the screens' dialog layer.
import type { ReactNode } from 'react';
import { Layer } from '@/components/layers';
import { useTheme } from '@/theme';

/** A dimmed backdrop with a centred sheet; `onClose` is the platform's close request (Escape, a backdrop press). */
export function Sheet({ title, children, onClose, testId }: { title: string; children: ReactNode; onClose?: () => void; testId?: string }) {
  const theme = useTheme();
  return (
    <Layer name="screenDialog">
      <div
        data-testid={testId}
        data-sheet=""
        onClick={onClose}
        onKeyDown={(e) => e.key === 'Escape' && onClose?.()}
        style={{ position: 'fixed', inset: 0, display: 'grid', placeItems: 'center', background: 'rgba(0,0,0,0.55)', padding: 24 }}
      >
        <div
          role="dialog"
          aria-label={title}
          onClick={(e) => e.stopPropagation()}
          style={{
            width: '100%',
            maxWidth: 360,
            boxSizing: 'border-box',
            display: 'flex',
            flexDirection: 'column',
            gap: 12,
            padding: 24,
            borderRadius: 16,
            border: `1px solid ${theme.colors.border}`,
            background: theme.colors.surface,
          }}
        >
          <div style={{ fontSize: 16, fontWeight: 700, color: theme.colors.text }}>{title}</div>
          {children}
        </div>
      </div>
    </Layer>
  );
}

