// The firmware progress dialog from the store's update state.
import { afterEach, beforeEach, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '@/i18n';
import { useStore, type FwUpdateState } from '@/lib/store';
import { FirmwareProgressDialog } from '@/screens/maintenance/FirmwareProgressDialog';

beforeEach(() => useStore.setState(useStore.getInitialState(), true));
afterEach(() => cleanup());

const show = (fwUpdate: FwUpdateState) => {
  useStore.setState({ fwUpdate });
  return render(
    <I18nextProvider i18n={i18n}>
      <FirmwareProgressDialog />
    </I18nextProvider>,
  );
};

it.each([
  // state, title, a Close button
  [{ phase: 'preparing', progress: 0, error: null }, 'Preparing…', false],
  [{ phase: 'uploading', progress: 0.426, error: null }, 'Uploading 43%', false],
  [{ phase: 'installing', progress: 1, error: null }, 'Installing…', false],
  [{ phase: 'done', progress: 1, error: null }, 'Update sent', true],
  [{ phase: 'error', progress: 0.2, error: 'chunk' }, 'Update failed', true],
] as const)('%j reads %s', (state, title, closable) => {
  show(state as FwUpdateState);
  expect(screen.getByRole('dialog').getAttribute('aria-label')).toBe(title);
  expect(Boolean(screen.queryByRole('button', { name: 'Close' }))).toBe(closable);
  // A press beside the sheet closes only an ended update.
  fireEvent.click(screen.getByTestId('fw-progress'));
  expect(useStore.getState().fwUpdate.phase).toBe(closable ? 'idle' : state.phase);
});

it('draws nothing while idle', () => {
  show({ phase: 'idle', progress: 0, error: null });
  expect(screen.queryByRole('dialog')).toBeNull();
});
