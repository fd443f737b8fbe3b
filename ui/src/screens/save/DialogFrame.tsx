// The dialog's frame: a centred card on wide windows, a sheet from the bottom on narrow ones, over a dimmed
// backdrop that closes it when pressed.
import type { ReactNode } from 'react';
import { Layer } from '@/components/layers';
import { useBreakpoint, useTheme } from '@/theme';

const KEYFRAMES = `
@keyframes sluice-save-fade { from { opacity: 0; } to { opacity: 1; } }
@keyframes sluice-save-slide { from { transform: translateY(100%); } to { transform: translateY(0); } }`;

export const BACKDROP_COLOR = 'rgba(0, 0, 0, 0.55)';

export function DialogFrame({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  const theme = useTheme();
  const breakpoint = useBreakpoint();
  const wide = breakpoint !== 'xs' && breakpoint !== 'sm';
  return (
    <Layer name="screenDialog">
      <div
        data-testid="save-backdrop"
        onClick={(e) => {
          if (e.target === e.currentTarget) onClose();
        }}
        style={{
          position: 'fixed',
          inset: 0,
          display: 'flex',
          alignItems: wide ? 'center' : 'flex-end',
          justifyContent: 'center',
          background: BACKDROP_COLOR,
          animation: 'sluice-save-fade 180ms ease-out',
        }}
      >
        <style>{KEYFRAMES}</style>
        <div
          role="dialog"
          aria-modal="true"
          aria-label={title}
          data-layout={wide ? 'dialog' : 'sheet'}
          style={{
            boxSizing: 'border-box',
            width: wide ? 480 : '100%',
            maxWidth: wide ? '90vw' : '100%',
            maxHeight: wide ? '90vh' : '85vh',
            overflowY: 'auto',
            padding: 20,
            borderRadius: wide ? theme.borderRadius.lg : `${theme.borderRadius.lg}px ${theme.borderRadius.lg}px 0 0`,
            background: theme.colors.surface,
            color: theme.colors.text,
            boxShadow: '0 12px 32px rgba(0, 0, 0, 0.3)',
            display: 'flex',
            flexDirection: 'column',
            gap: 12,
            animation: wide ? 'sluice-save-fade 200ms ease-out' : 'sluice-save-slide 240ms ease-out',
          }}
        >
          {children}
        </div>
      </div>
    </Layer>
  );
}
