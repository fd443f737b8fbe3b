// The modal frame the shell's dialogs share: a darkened backdrop and a centred card that fades in.
import { useId, type ReactNode } from 'react';
import { useTheme } from '@/theme';
import { Layer, type LayerName } from '@/components/layers';

const KEYFRAMES = '@keyframes sluice-modal-in { from { opacity: 0; } to { opacity: 1; } }';

export function Modal({
  layer,
  backdrop,
  title,
  testId,
  children,
}: {
  layer: LayerName;
  backdrop: string;
  title: string;
  testId: string;
  children: ReactNode;
}) {
  const theme = useTheme();
  const titleId = useId();
  return (
    <Layer name={layer}>
      <div
        data-testid={testId}
        style={{
          position: 'fixed',
          inset: 0,
          display: 'grid',
          placeItems: 'center',
          background: backdrop,
          animation: 'sluice-modal-in 180ms ease-out',
        }}
      >
        <style>{KEYFRAMES}</style>
        <div
          role="dialog"
          aria-modal="true"
          aria-labelledby={titleId}
          style={{
            width: 'min(420px, calc(100vw - 32px))',
            boxSizing: 'border-box',
            padding: 20,
            borderRadius: theme.borderRadius.lg,
            background: theme.colors.surface,
            color: theme.colors.text,
            boxShadow: '0 12px 32px rgba(0, 0, 0, 0.3)',
            display: 'flex',
            flexDirection: 'column',
            gap: 12,
          }}
        >
          <h2 id={titleId} style={{ margin: 0, fontSize: 16, fontWeight: 700, textAlign: 'center' }}>
            {title}
          </h2>
          {children}
        </div>
      </div>
    </Layer>
  );
}
