import { useEffect, useRef, useState } from 'react';
import { useStore, type Snackbar as SnackbarMessage, type SnackbarKind } from '@/lib/store';
import { useTheme, type Theme } from '@/theme';
import { BOTTOM_BAR_HEIGHT } from './BottomBar';
import { Layer } from '@/components/layers';

export const SNACKBAR_SHOW_MS = 3500;
export const SNACKBAR_FADE_MS = 220;

export function snackbarColor(theme: Theme, kind: SnackbarKind): string {
  if (kind === 'err') return theme.colors.err;
  if (kind === 'ok') return theme.colors.ok;
  return theme.colors.info;
}

const KEYFRAMES = `
@keyframes sluice-snack-in { from { opacity: 0; transform: translateY(12px); } to { opacity: 1; transform: translateY(0); } }
@keyframes sluice-snack-out { from { opacity: 1; transform: translateY(0); } to { opacity: 0; transform: translateY(12px); } }`;

/**
 * Shows the store's message for 3500 ms. Each new message object (the same text included) replaces the one on
 * screen and restarts its time; the message ends only by its timer or a tap, never by the store field alone.
 */
export function Snackbar() {
  const theme = useTheme();
  const snackbar = useStore((s) => s.snackbar);
  const [shown, setShown] = useState<{ message: SnackbarMessage; serial: number } | null>(null);
  const [leaving, setLeaving] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const serial = useRef(0);

  const hide = (message: SnackbarMessage) => {
    clearTimeout(timer.current);
    setLeaving(true);
    timer.current = setTimeout(() => {
      setShown(null);
      setLeaving(false);
      // A message that arrived meanwhile is not cleared with this one.
      if (useStore.getState().snackbar === message) useStore.getState().dismissSnackbar();
    }, SNACKBAR_FADE_MS);
  };

  useEffect(() => {
    if (!snackbar) return;
    clearTimeout(timer.current);
    serial.current += 1;
    setShown({ message: snackbar, serial: serial.current });
    setLeaving(false);
    timer.current = setTimeout(() => hide(snackbar), SNACKBAR_SHOW_MS);
  }, [snackbar]);

  useEffect(() => () => clearTimeout(timer.current), []);

  if (!shown) return null;
  const { message } = shown;
  return (
    <Layer name="snackbar">
      <style>{KEYFRAMES}</style>
      <div
        key={shown.serial}
        role="status"
        aria-live="polite"
        data-testid="snackbar"
        data-kind={message.kind}
        onClick={() => {
          if (!leaving) hide(message);
        }}
        style={{
          position: 'fixed',
          left: 16,
          right: 16,
          bottom: `calc(${BOTTOM_BAR_HEIGHT + 12}px + env(safe-area-inset-bottom, 0px))`,
          padding: '10px 14px',
          borderRadius: 10,
          background: snackbarColor(theme, message.kind),
          color: '#fff',
          fontSize: 13,
          lineHeight: '18px',
          maxHeight: 36,
          overflow: 'hidden',
          display: '-webkit-box',
          WebkitLineClamp: 2,
          WebkitBoxOrient: 'vertical',
          boxShadow: '0 4px 14px rgba(0, 0, 0, 0.2)',
          cursor: 'pointer',
          animation: `${leaving ? 'sluice-snack-out' : 'sluice-snack-in'} ${SNACKBAR_FADE_MS}ms ease-out forwards`,
        }}
      >
        {message.message}
      </div>
    </Layer>
  );
}
