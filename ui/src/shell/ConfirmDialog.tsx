import { useEffect, useRef } from 'react';
import { Button } from '@/components';
import { useStore, type ConfirmRequest } from '@/lib/store';
import { useTheme } from '@/theme';
import { Modal } from './modal';

function logFailure(error: unknown) {
  console.error('[confirm] the action failed:', error);
}

/** Runs a request's handler; a throw or a rejection is logged, never left to stop the dialog closing. */
function runHandler(handler: (() => unknown) | undefined) {
  try {
    const result = handler?.();
    if (result && typeof (result as Promise<unknown>).then === 'function') (result as Promise<unknown>).then(undefined, logFailure);
  } catch (error) {
    logFailure(error);
  }
}

/**
 * Closes the dialog for `request` only: a handler that opened another confirmation leaves the new one shown.
 */
function closeIfCurrent(request: ConfirmRequest) {
  const store = useStore.getState();
  if (store.confirm === request) store.dismissConfirm();
}

export function ConfirmDialog() {
  const theme = useTheme();
  const request = useStore((s) => s.confirm);
  // The request already answered, so a second press before the dialog re-renders does nothing.
  const answered = useRef<ConfirmRequest | null>(null);

  const answer = (req: ConfirmRequest, confirmed: boolean) => {
    if (answered.current === req) return;
    answered.current = req;
    runHandler(confirmed ? req.onConfirm : req.onCancel);
    closeIfCurrent(req);
  };

  useEffect(() => {
    if (!request) return;
    // Each showing of a request may be answered once, the same request shown again included.
    answered.current = null;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') answer(request, false);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [request]);

  if (!request) return null;
  return (
    <Modal layer="confirm" backdrop="rgba(0, 0, 0, 0.55)" title={request.title} testId="confirm-dialog">
      <p style={{ margin: 0, fontSize: 14, textAlign: 'center', color: theme.colors.textMuted }}>{request.message}</p>
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8 }}>
        <Button label={request.cancelLabel} variant="ghost" onPress={() => answer(request, false)} />
        <Button
          label={request.confirmLabel}
          variant={request.destructive ? 'destructive' : 'primary'}
          onPress={() => answer(request, true)}
        />
      </div>
    </Modal>
  );
}
